// The simulated QV910's document engine: the deck in the feeder, feeding on
// the event thread, each document's parts rendered by sim/docgen and
// delivered as timed events, and the staged faults of the deck.
//
// A fed document's steps, in ticks after its feed: code line (events 7 and
// 4; only the registered one is delivered) at 20, front (5) at 30, rear (6)
// at 35 and the completion (10) queued right behind the last part. The next
// document is fed feed_gap ticks after the completion, so one document is
// in the track at a time. Rendering happens at the feed and its real time
// runs on the device clock too.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/docgen/deck.h"
#include "sim/docgen/dib.h"
#include "sim/docgen/waveform.h"
#include "sim/qv9/state.h"

namespace vexa::sim::qv9 {
namespace {

constexpr uint32_t kCodeLineAt = 20, kFrontAt = 30, kRearAt = 35, kCompleteAt = 35;
constexpr uint32_t kLateBy = 2000;
constexpr size_t kKeptDocuments = 32;

int64_t Applied(const SimState& s, int32_t number, int64_t fallback) {
  auto it = s.applied.find(number);
  return it == s.applied.end() ? fallback : it->second;
}

// A packed DIB of a rendered capture; the device gives 8 and 24 bits only.
std::vector<uint8_t> PackDib(const docgen::Image& img) {
  if (img.bits() != 8 && img.bits() != 24) return {};
  return docgen::EncodePackedDib(img);
}

// A plain light 8-bit bitmap of the given size (the narrow-front control).
std::vector<uint8_t> PlainDib(int32_t width, int32_t height, int32_t dpi) {
  docgen::Image img;
  img.bytes.assign(sizeof(ImageRecord) + static_cast<size_t>(width) * height, 200);
  ImageRecord* r = img.record();
  r->width = static_cast<uint16_t>(width);
  r->height = static_cast<uint16_t>(height);
  r->bits = 8;
  r->resolution = static_cast<uint16_t>(dpi);
  return PackDib(img);
}

// What the configuration asks a document to be captured as.
struct Capture {
  int32_t dpi = 200;
  bool colour_front = false, colour_rear = false, uv = false, tape = false;
  int32_t front_width = 0;
};

Capture CaptureOf(const SimState& s) {
  Capture c;
  const int64_t res = Applied(s, 108, 200);
  c.dpi = res == 300 ? 300 : res == 600 ? 600 : 200;
  const int64_t front = Applied(s, 104, 1);
  c.colour_front = front == 2;
  c.uv = front == 3;
  c.colour_rear = Applied(s, 105, 1) == 2;
  c.tape = Applied(s, 112, 0) == 1;
  c.front_width = s.front_width;
  return c;
}

// Documents rendered once per deck document and capture: a document fed
// again (a deck set again) is copied, not rendered again.
constexpr size_t kCachedRenderings = 48;

std::string RenderKey(const docgen::DocumentSpec& d, const Capture& c) {
  return std::to_string(d.seed) + "|" + d.codeLine + "|" + std::to_string(static_cast<int>(d.size)) + "|" +
         std::to_string(static_cast<int>(d.font)) + "|" + std::to_string(d.lengthInches) + "|" +
         std::to_string(c.dpi) + std::to_string(c.colour_front) + std::to_string(c.colour_rear) +
         std::to_string(c.uv) + std::to_string(c.tape) + "|" + std::to_string(c.front_width) + "|" +
         std::to_string(static_cast<int>(d.feed));
}

std::shared_ptr<SimDoc> Render(const docgen::DocumentSpec& deck_doc, const Capture& c, int32_t id) {
  auto d = std::make_shared<SimDoc>();
  d->id = id;
  d->docSpec = deck_doc;
  docgen::DocumentSpec spec_front = deck_doc;
  spec_front.dpi = c.dpi;
  spec_front.depth = c.colour_front ? docgen::Depth::kColor24 : docgen::Depth::kGray8;
  if (c.front_width > 0) {
    d->front = PlainDib(c.front_width, 300, c.dpi);
  } else {
    d->front = PackDib(docgen::Render(spec_front, docgen::Side::kFront));
  }
  if (!c.tape) {
    docgen::DocumentSpec spec_rear = spec_front;
    spec_rear.depth = c.colour_rear ? docgen::Depth::kColor24 : docgen::Depth::kGray8;
    // Both cameras capture every document: a front-only document shows
    // its blank back.
    spec_rear.hasRear = true;
    d->rear = PackDib(docgen::Render(spec_rear, docgen::Side::kRear));
  }
  if (c.uv) {
    docgen::DocumentSpec spec_uv = spec_front;
    spec_uv.depth = docgen::Depth::kUltraviolet;
    d->uv = PackDib(docgen::Render(spec_uv, docgen::Side::kFront));
  }
  docgen::DocumentSpec spec_wave = deck_doc;
  spec_wave.dpi = 200;
  const docgen::Waveform w = docgen::SynthesiseWaveform(spec_wave, docgen::ScannerModel::kQV910);
  for (int ch = 0; ch < 2; ++ch) {
    d->samples[ch] = w.samples;
    d->micr[ch].pSamples = d->samples[ch].data();
    d->micr[ch].size = static_cast<uint32_t>(d->samples[ch].size());
    d->line[ch] = docgen::MagneticCodeLine(deck_doc);
  }
  return d;
}

int32_t NextId(int32_t id) { return id >= 255 ? 1 : id + 1; }

}  // namespace

void ScheduleStep(SimState& s, uint32_t due, Step step, int32_t id) {
  s.steps.push_back({due, step, id});
  std::stable_sort(s.steps.begin(), s.steps.end(),
                   [](const TimedStep& a, const TimedStep& b) { return static_cast<int32_t>(a.due - b.due) < 0; });
}

void LoadDeckFromEnvironment(SimState& s) {
  if (!s.deck_from_environment) return;
  s.deck_from_environment = false;
  const char* path = std::getenv("VEXA_SIM_DECK");
  docgen::Deck deck;
  docgen::DeckError error;
  if (path && *path && docgen::LoadDeckFile(path, &deck, &error)) {
    s.deck = deck.documents;
  } else {
    s.deck = docgen::DefaultDeck().documents;
  }
  s.next_doc = 0;
}

bool FeederHasDocuments(const SimState& s) { return !s.feeder_paused && s.next_doc < s.deck.size(); }

void StartFeeding(SimState& s, int32_t count) {
  s.feeding = true;
  s.feed_left = count;
  s.next_feed_tick = Now(s) + s.feed_gap;
}

void StopFeeding(SimState& s) {
  s.feeding = false;
  s.feed_left = 0;
  s.feeder_paused = false;  // the operator refills an emptied feeder while the scanner is idle
}

SimDoc* FindDoc(SimState& s, int32_t doc_id) {
  auto it = s.docs.find(doc_id);
  return it == s.docs.end() ? nullptr : it->second.get();
}

void AckImage(SimState& s, int32_t doc_id, int32_t side) {
  SimDoc* d = FindDoc(s, doc_id);
  if (d == nullptr || side < 0 || side > 2) return;
  d->image_acked[side] = true;
  if (!(d->image_acked[0] && d->image_acked[1])) return;
  // The host is done with the document: the library forgets it. Parts not
  // delivered yet are dropped, and its completion (the paper still leaves
  // the track) raises no event.
  s.docs.erase(doc_id);
  for (auto it = s.steps.begin(); it != s.steps.end();) {
    if (it->doc_id != doc_id || it->step == Step::kEndCleaning || it->step == Step::kEndEject) {
      ++it;
    } else if (it->step == Step::kComplete) {
      it->step = Step::kCompleteSilently;
      ++it;
    } else {
      it = s.steps.erase(it);
    }
  }
  for (auto it = s.queue.begin(); it != s.queue.end();) {
    const bool part = it->event == vexa::EV_MICR_CODELINE || it->event == vexa::EV_MICRSAMPLES_READY ||
                      it->event == vexa::EV_FRONT_IMAGE || it->event == vexa::EV_REAR_IMAGE ||
                      it->event == vexa::EV_DOC_COMPLETED;
    if (it->doc_id == doc_id && part) {
      if (it->event == vexa::EV_DOC_COMPLETED) CompleteDocument(s, doc_id);
      it = s.queue.erase(it);
    } else {
      ++it;
    }
  }
}

void ClearJam(SimState& s) {
  if (s.jammed_id == 0) return;
  s.jammed_id = 0;
  if (s.in_track > 0) --s.in_track;
}

void FeedStep(SimState& s, std::unique_lock<std::mutex>& lock) {
  if (!s.feeding || s.feed_left <= 0 || s.in_track > 0 || s.gerr != 0 || s.cleaning) return;
  if (static_cast<int32_t>(Now(s) - s.next_feed_tick) < 0) return;
  if (!FeederHasDocuments(s)) return;
  const docgen::DocumentSpec deck_doc = s.deck[s.next_doc++];
  --s.feed_left;
  const int32_t id = s.next_id;
  s.next_id = NextId(s.next_id);
  if (deck_doc.faults.coverOpen) {
    // The cover opens instead of the feed: nothing moves until the errors
    // are cleared and scanning is enabled again.
    s.gerr |= kGErrInterlock;
    s.feeding = false;
    return;
  }
  s.in_track = 1;
  s.last_in_track = id;
  ++s.fed_total;
  const Capture c = CaptureOf(s);
  const std::string key = RenderKey(deck_doc, c);
  std::shared_ptr<SimDoc> d;
  auto cached = s.render_cache.find(key);
  if (cached != s.render_cache.end()) {
    d = std::make_shared<SimDoc>(*cached->second);  // a private copy: the back end writes into its bitmaps
  } else {
    // Rendering takes a while: the entry points stay usable meanwhile.
    lock.unlock();
    std::shared_ptr<SimDoc> fresh = Render(deck_doc, c, id);
    lock.lock();
    if (s.render_cache.size() >= kCachedRenderings) s.render_cache.clear();
    s.render_cache[key] = fresh;
    d = std::make_shared<SimDoc>(*fresh);
  }
  d->id = id;
  for (int ch = 0; ch < 2; ++ch) d->micr[ch].pSamples = d->samples[ch].data();
  s.docs[id] = d;
  while (s.docs.size() > kKeptDocuments) s.docs.erase(s.docs.begin());
  const uint32_t t = Now(s);
  const docgen::DeviceFaults& f = deck_doc.faults;
  if (f.doubleFeed) {
    s.part_id[2] = id;
    s.part_bits[2] = 0x20;
    s.feeding = false;
  }
  if (f.feederEmptyAfter) s.feeder_paused = true;
  auto due = [&](uint32_t at, unsigned part) { return t + at + ((f.lateParts & part) ? kLateBy : 0); };
  if (!(f.missingParts & docgen::kPartCodeLine)) ScheduleStep(s, due(kCodeLineAt, docgen::kPartCodeLine), Step::kCodeLine, id);
  if (!(f.missingParts & docgen::kPartFront)) ScheduleStep(s, due(kFrontAt, docgen::kPartFront), Step::kFront, id);
  if (f.jam) {
    ScheduleStep(s, t + kRearAt, Step::kJam, id);
    s.feeding = false;
    return;
  }
  if (!c.tape && !(f.missingParts & docgen::kPartRear)) ScheduleStep(s, due(kRearAt, docgen::kPartRear), Step::kRear, id);
  // The completion follows the last part in the same delivery round, so
  // that it is never later than the back end's wait for it allows.
  uint32_t last = t + kCompleteAt;
  for (const TimedStep& st : s.steps)
    if (st.doc_id == id && static_cast<int32_t>(st.due - last) > 0) last = st.due;
  ScheduleStep(s, last, Step::kComplete, id);
}

void CompleteDocument(SimState& s, int32_t doc_id) {
  s.doc_id_done = doc_id;
  if (s.in_track > 0) --s.in_track;
  ++s.docs_scanned;
  s.next_feed_tick = Now(s) + s.feed_gap;
}

void RunDueSteps(SimState& s) {
  const uint32_t now = Now(s);
  while (!s.steps.empty() && static_cast<int32_t>(now - s.steps.front().due) >= 0) {
    const TimedStep st = s.steps.front();
    s.steps.erase(s.steps.begin());
    switch (st.step) {
      case Step::kCodeLine:
        Queue(s, vexa::EV_MICRSAMPLES_READY, st.doc_id);
        Queue(s, vexa::EV_MICR_CODELINE, st.doc_id);
        break;
      case Step::kFront: Queue(s, vexa::EV_FRONT_IMAGE, st.doc_id); break;
      case Step::kRear: Queue(s, vexa::EV_REAR_IMAGE, st.doc_id); break;
      case Step::kJam:
        s.part_id[1] = st.doc_id;
        s.part_bits[1] = 0x1;
        s.gerr |= kGErrJam;
        s.jammed_id = st.doc_id;
        break;
      case Step::kComplete:
        // The document leaves the track when its event is delivered
        // (CompleteDocument), so the sensors show it until then.
        if (!s.withhold_completion) Queue(s, vexa::EV_DOC_COMPLETED, st.doc_id);
        break;
      case Step::kCompleteSilently:
        if (!s.withhold_completion) CompleteDocument(s, st.doc_id);
        break;
      case Step::kEndCleaning:
        s.cleaning = false;
        s.docs_at_service = s.clean_done ? s.docs_scanned : s.docs_scanned - 1;
        break;
      case Step::kEndEject: s.ejecting = false; break;
    }
  }
}

}  // namespace vexa::sim::qv9
