// Documents per second through VEXAScanMemoryGray(7, ..., 3) in batch mode
// (parameter 160 at 1) on two simulated scanners, in one binary at clock
// speed 10 (--clock=N for another): the HN3600, which keeps several
// documents in its track and returns the oldest one per call (a pick every
// 40 ticks), beside a QV630, which scans one document at a time
// (funcGetImage). Both scan the same deck, the built-in deck's eleven E13B
// checks and one spare behind them, so that neither meets its empty feeder
// while timed; each timed run opens its scanner with VEXAInit in a child
// process of its own (neither inherits the other's process-wide state), and
// the opening, the call for the spare and VEXAExit stay outside the time.
//
// Before anything is timed both scan the deck once and must agree: every
// document returned with 0, in deck order, with records of the same sizes
// and the same code lines. After the timed runs the last results are
// compared again. At the end the program prints
// "ratio hn3600/single = X.XX": the QV630's median time for the deck over
// the HN3600's, which is the ratio of their documents per second.
//
// On a fast clock the paper's travel costs little and the code-line work
// decides: the HN3600 runs two decoders per document (and a second pass
// when they disagree), one worker at a time, where the QV630 runs one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace {

namespace fs = std::filesystem;
using vexa::bench::Refuse;

constexpr size_t kRecordRoom = 8u << 20;
// Device ticks per real millisecond; --clock=N on the command line sets
// another (1 is the scanners' real pace).
constexpr int kClockSpeed = 10;
constexpr uint32_t kPitch = 40;

// What one document came back as.
struct Returned {
  int32_t status = 0;
  int16_t front_width = 0, front_height = 0, rear_width = 0, rear_height = 0;
  std::string line;
  bool operator==(const Returned&) const = default;
};

struct Run {
  std::vector<Returned> docs;
  int32_t last = 0;     // the call after the deck (the spare document)
  double seconds = -1;  // from the first call to the last document
};

std::vector<uint8_t>& FrontRoom() {
  static std::vector<uint8_t> v(kRecordRoom);
  return v;
}
std::vector<uint8_t>& RearRoom() {
  static std::vector<uint8_t> v(kRecordRoom);
  return v;
}

// The built-in deck's E13B checks (the code line is read as E13B, the
// default of parameter 2).
std::vector<vexa::sim::qv6::SimDocument> Deck() {
  std::vector<vexa::sim::qv6::SimDocument> deck;
  for (const auto& d : vexa::sim::qv6::DefaultDeck())
    if (d.font == vexa::docgen::Font::kE13b) deck.push_back(d);
  return deck;
}

fs::path& Folder() {
  static fs::path folder;
  return folder;
}

// Opens the model on the deck, scans it in batch mode, closes.
Run ScanDeckHere(int32_t model) {
  namespace sim = vexa::sim::qv6;
  const auto deck = Deck();
  if (!sim::WriteUsbTree((Folder() / "usb").string(), model)) Refuse("cannot write the USB tree");
  // A powered-off scanner of that model each time.
  sim::Reset();
  sim::FollowPlatformClock();
  sim::SetModel(model);
  sim::HnFeed feed;
  if (model == 3600) feed.pitch = kPitch;
  sim::SetHnFeed(feed);
  // One more document behind the deck, so that neither scanner meets its
  // empty feeder inside the timed calls.
  std::vector<sim::SimDocument> fed = deck;
  fed.push_back(deck.front());
  sim::SetDeck(fed);
  Run run;
  VEXASetParamString(135, "NOINI");
  if (const int32_t r = VEXAInit(); r < 0) {
    run.last = r;
    return run;
  }
  VEXASetParam(160, 1);
  VEXASetParam(7, 1);
  auto* front = reinterpret_cast<ImageRecord*>(FrontRoom().data());
  auto* rear = reinterpret_cast<ImageRecord*>(RearRoom().data());
  auto scan = [&] {
    char line[VEXA_CODE_LINE_SIZE] = {};
    int32_t front_size = 0, rear_size = 0, length = 0;
    Returned d;
    d.status = VEXAScanMemoryGray(7, front, &front_size, rear, &rear_size, line, &length, 3);
    if (d.status >= 0) {
      d.front_width = front->width;
      d.front_height = front->height;
      d.rear_width = rear->width;
      d.rear_height = rear->height;
      d.line.assign(line, static_cast<size_t>(length > 0 ? length : 0));
    }
    return d;
  };
  run.seconds = vexa::bench::Seconds([&] {
    for (size_t i = 0; i < deck.size(); ++i) {
      run.docs.push_back(scan());
      if (run.docs.back().status < 0) break;
    }
  });
  run.last = scan().status;
  VEXAExit();
  return run;
}

// The simulated library renders each check once per capture setting and
// copies the renderings at every later feed. The timed runs are children
// of this process and would each render the deck afresh (some 100 ms a
// check, on both sides alike), so that both would time the generator
// rather than the scanners. Here the deck goes once through the simulated
// HN3600 library itself, at both gray depths, so that every child copies
// the fronts and rears (the renderings do not depend on the model; each
// model's waveforms stay the children's, a small part). The library's
// thread is stopped again before any fork.
void RenderDeckOnce() {
  namespace sim = vexa::sim::qv6;
  const auto deck = Deck();
  for (const char* levels : {"16", "256"}) {
    sim::Reset();
    sim::SetModel(3600);
    sim::SetPowerOnAtOpen(false);
    sim::SetDeck(deck);
    const uintptr_t h = QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0) == 1 ? QV6OpenConnection(1, 0, 0) : 0;
    const std::string cfg =
        std::string("[Scanner]\nFRONT_IMG GrayLevels=") + levels + "\nREAR_IMG GrayLevels=" + levels + "\n";
    if (h && QV6InitDeviceFromMem(h, cfg.c_str(), "Scanner", 0) == 1) {
      for (size_t fed = 0, i = 0; i < deck.size() && fed < deck.size(); ++i) {
        if (QV6EnableScan(h) != 1 || !sim::WaitIdle(60000)) break;
        const auto records = sim::HnFedDocuments();
        for (size_t k = fed; k < records.size(); ++k) QV6AckDocument(h, records[k].id);
        fed = records.size();
      }
    }
    if (h) QV6CloseConnection(h);
  }
  sim::Reset();
}

// ScanDeckHere in a child process of its own, so that neither model's run
// inherits the other's process-wide state (the library's model and
// parameters, the simulated device's); the child hands its results back
// through a pipe, one document a line.
Run ScanDeck(int32_t model) {
  Run run;
  int fd[2];
  if (pipe(fd) != 0) return run;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(fd[0]);
    close(fd[1]);
    return run;
  }
  if (child == 0) {
    close(fd[0]);
    const Run r = ScanDeckHere(model);
    std::string out = std::to_string(r.seconds) + " " + std::to_string(r.last) + "\n";
    for (const Returned& d : r.docs)
      out += std::to_string(d.status) + " " + std::to_string(d.front_width) + " " + std::to_string(d.front_height) +
             " " + std::to_string(d.rear_width) + " " + std::to_string(d.rear_height) + " " + d.line + "\n";
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = write(fd[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fd[1]);
    _exit(0);
  }
  close(fd[1]);
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<size_t>(n));
  close(fd[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return run;
  std::istringstream lines(in);
  std::string line;
  if (!std::getline(lines, line) || std::sscanf(line.c_str(), "%lf %d", &run.seconds, &run.last) != 2) return Run{};
  while (std::getline(lines, line)) {
    Returned d;
    int status, fw, fh, rw, rh, used = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %n", &status, &fw, &fh, &rw, &rh, &used) < 5) return Run{};
    d.status = status;
    d.front_width = static_cast<int16_t>(fw);
    d.front_height = static_cast<int16_t>(fh);
    d.rear_width = static_cast<int16_t>(rw);
    d.rear_height = static_cast<int16_t>(rh);
    d.line = line.substr(static_cast<size_t>(used));
    run.docs.push_back(d);
  }
  return run;
}

// Every document of the deck returned with 0.
bool Good(const Run& r, size_t n) {
  if (r.docs.size() != n) return false;
  for (const Returned& d : r.docs)
    if (d.status != 0 || d.front_width <= 0 || d.rear_width <= 0) return false;
  return true;
}

Run& Checked() {
  static Run r;
  return r;
}

vexa::bench::Side DeckSide(int32_t model) {
  auto last = std::make_shared<Run>();
  return {[model, last] {
            *last = ScanDeck(model);
            return Good(*last, Checked().docs.size()) ? last->seconds : -1.0;
          },
          [last] { return last->docs == Checked().docs; }};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / ("hn3600_bench." + std::to_string(getpid()));
  Folder() = folder;
  fs::create_directories(folder / "tmp");
  setenv("VEXA_USB_ROOT", (folder / "usb").c_str(), 1);
  setenv("VEXA_WINDIR", folder.c_str(), 1);
  setenv("TMPDIR", (folder.string() + "/tmp/").c_str(), 1);
  setenv("VEXA_SIM_MODEL", "", 1);
  setenv("VEXA_SIM_DECK", "", 1);
  int clock = kClockSpeed;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--clock=", 8) == 0) {
      clock = std::atoi(argv[i] + 8);
      if (clock < 1 || clock > 1000) Refuse("--clock takes 1 to 1000");
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  std::printf("clock speed %d\n", clock);
  vexa::platform::SetClockSpeed(clock);
  vexa::sim::qv6::FollowPlatformClock();

  RenderDeckOnce();
  // Both scanners give the same documents before either is timed.
  const size_t n = Deck().size();
  const Run single = ScanDeck(630), hn = ScanDeck(3600);
  if (!Good(hn, n)) {
    std::string seen;
    for (const Returned& d : hn.docs) seen += " " + std::to_string(d.status);
    Refuse("the HN3600 did not return the deck:" + seen);
  }
  if (!Good(single, n)) {
    std::string seen;
    for (const Returned& d : single.docs) seen += " " + std::to_string(d.status);
    Refuse("the QV630 did not return the deck:" + seen + ", then " + std::to_string(single.last));
  }
  for (size_t i = 0; i < n; ++i) {
    const Returned &a = hn.docs[i], &b = single.docs[i];
    if (a.front_width != b.front_width || a.front_height != b.front_height || a.rear_width != b.rear_width ||
        a.rear_height != b.rear_height)
      Refuse("document " + std::to_string(i) + ": the record sizes differ");
    if (a.line != b.line) Refuse("document " + std::to_string(i) + ": code lines differ: " + a.line + " / " + b.line);
  }
  Checked() = hn;

  vexa::bench::RegisterPair("eleven checks in batch mode: HN3600, QV630", DeckSide(3600), DeckSide(630),
                            benchmark::kMillisecond);
  vexa::bench::RunDefaults defaults;
  defaults.repetitions = 5;
  defaults.minTime = 0.01;
  const int rc = vexa::bench::RunPairs(argc, argv, defaults, vexa::bench::Sense::kSecondOverFirst,
                                       "the deck's time per side", "HN3600", "QV630");
  for (const auto& c : vexa::bench::internal::Cases()) {
    if (c->a.empty() || c->b.empty()) continue;
    const double a = vexa::bench::internal::Quantile(c->a, 0.5), b = vexa::bench::internal::Quantile(c->b, 0.5);
    std::printf("ratio hn3600/single = %.2f\n", a > 0 ? b / a : 0.0);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
