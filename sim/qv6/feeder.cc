// Documents and events: the feeder, the event thread that runs each
// document's steps and delivers the events, and the entry points of
// scanning, document results, transport and printing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "sim/qv6/state.h"

namespace vexa::sim::qv6::internal {
namespace {

// A late part (and the parts after it) comes this much later.
uint32_t Late(const SimDocument& d, unsigned parts) { return (d.faults.lateParts & parts) ? kTickLate : 0; }

// Each side at its own gray levels and colour; "Color" 5 on the front is
// the gray front with a UV capture beside it.
int32_t Bits(const Sim& s) {
  if (s.cfg.color > 0 && s.cfg.color != 5) return 24;
  return s.cfg.gray_levels == 256 ? 8 : 4;
}
int32_t RearBits(const Sim& s) {
  if (s.cfg.rear_color > 0) return 24;
  return s.cfg.rear_gray_levels == 256 ? 8 : 4;
}

// The rear of a document: a front-only document still gets a blank rear
// (the scanner captures the back of the paper); only a withheld rear
// (missingpart=rear) gives none.
void RearDibInto(const Sim& s, int32_t dpi, std::vector<uint8_t>* out) {
  SimDocument d = s.cur;
  if (!d.hasRear) {
    d.hasRear = true;
    d.endorsement = false;
  }
  MakeDibInto(d, false, false, dpi, RearBits(s), out);
}
std::vector<uint8_t> RearDib(const Sim& s, int32_t dpi) {
  std::vector<uint8_t> out;
  RearDibInto(s, dpi, &out);
  return out;
}

// The model drops a jam or double-feed error by itself at the next enable
// (the QV610 and QV615 have no error clear in their scan road): the error
// word loses those bits and a jammed document is run out.
bool DropsErrorsAtEnable(const Sim& s) { return s.model == 610 || s.model == 615; }

// The document in the current step, single-document models.
Captures* Cur(Sim& s) { return s.captures.empty() ? nullptr : s.captures.back().get(); }

// The HN3600 document the feeder took last; null once it is acknowledged.
HnDoc* LastDoc(Sim& s) {
  auto it = s.docs.find(s.last_doc_id);
  return it != s.docs.end() ? it->second.get() : nullptr;
}

// The HN3600 reports a fault of the document the feeder took last.
void QueueDocFault(Sim& s, uint32_t fault) {
  if (IsHn(s)) Queue(s, QV6_EV_DOC_FAULT, s.last_doc_id, fault);
}

// One side's image step of a document.
struct ImageStep {
  bool AppliedConfig::*enabled;      // the side is scanned
  unsigned part;                     // the document's part (missing parts give no image)
  uint32_t ready_bit;                // status bit
  bool Sim::*ready;                  // single-document models: the image may be read
  int32_t event;                     // single-document models: the event
  std::vector<uint8_t> HnDoc::*dib;  // HN3600: the document's image
  int32_t doc_event;                 // HN3600: the document event, with the image
};
constexpr ImageStep kFrontStep{&AppliedConfig::front_enabled, docgen::kPartFront, kFrontReady, &Sim::front_ready,
                               QV6_EV_FRONT_IMAGE, &HnDoc::front, QV6_EV_DOC_IMAGE_FRONT};
constexpr ImageStep kRearStep{&AppliedConfig::rear_enabled, docgen::kPartRear, kRearReady, &Sim::rear_ready,
                              QV6_EV_REAR_IMAGE, &HnDoc::rear, QV6_EV_DOC_IMAGE_REAR};

// The image of one side is ready: status, then its event.
void RunImageStep(Sim& s, const ImageStep& side) {
  if (!(s.cfg.*side.enabled) || (s.cur.faults.missingParts & side.part)) return;
  s.status |= side.ready_bit;
  s.cur_parts |= side.part;
  QueueStatus(s);
  if (IsHn(s)) {
    if (HnDoc* d = LastDoc(s)) {
      HnMarkDelivered(s, *d, side.part);
      Queue(s, side.doc_event, d->id, reinterpret_cast<uintptr_t>((d->*side.dib).data()));
    }
  } else {
    s.*side.ready = true;
    Queue(s, side.event);
  }
}

// Runs the step that is due. Called on the event thread with the lock held.
void RunStep(Sim& s) {
  const uint32_t now = Now();
  switch (s.step) {
    case Step::kNone:
      return;
    case Step::kStart: {
      if (s.feeder.empty() || !s.enabled) {
        s.step = Step::kNone;
        QueueStatus(s);
        return;
      }
      s.cur = s.feeder.front();
      if (s.cur.faults.coverOpen) {
        // The cover opens before this document: it stays in the feeder.
        s.feeder.front().faults.coverOpen = false;
        s.status |= kInterlock | kStatError;
        s.cover_open = true;
        s.cover_open_tick = now;
        StopScanning(s);
        s.step = Step::kNone;
        QueueStatus(s);
        return;
      }
      // A PK15 in scan mode 2 keeps the document: it comes back to the
      // feeder after its pass and is fed again by the next scan.
      s.cur_kept = s.model == 15 && s.cfg.scan_mode == 2;
      if (!s.cur_kept) s.feeder.pop_front();
      s.cur_deck_index = s.cur_kept ? s.next_deck_index : s.next_deck_index++;
      s.cur_parts = 0;
      s.feed_start = now;
      s.status &= ~(kEjectDone | kMicrReady | kFrontReady | kRearReady | kEarlyMicrReady);
      s.status |= kInTrack | kPhotoSync;
      if (!IsHn(s)) {
        // Nothing of the last document is ready any more.
        s.micr_ready = s.front_ready = s.rear_ready = s.code_line_passed = false;
        s.micr_text = DeviceCodeLine(s.cur);
      }
      // The document is in the track at once; its captures are made in the
      // next step, after this status has gone out.
      QueueStatus(s);
      s.step = Step::kCapture;
      s.step_tick = now;
      return;
    }
    case Step::kCapture: {
      AttachPrint(s);
      const int32_t dpi = s.cfg.resolution_dpi;
      const bool has_rear = s.cfg.rear_enabled;
      if (IsHn(s)) {
        auto d = std::make_unique<HnDoc>();
        d->id = s.next_doc_id;
        s.last_doc_id = d->id;
        s.next_doc_id = static_cast<uint8_t>(s.next_doc_id + 1);
        d->doc = s.cur;
        d->micr = DeviceCodeLine(s.cur);
        if (s.cfg.front_enabled) d->front = MakeDib(s.cur, true, false, dpi, Bits(s));
        if (has_rear && !(s.cur.faults.missingParts & docgen::kPartRear)) d->rear = RearDib(s, dpi);
        d->samples = MakeWaveform(s.cur, s.model, dpi);
        d->record.pSamples = d->samples.data();
        d->record.size = static_cast<uint32_t>(d->samples.size());  // samples
        HnRecordFed(s, *d, s.cur_deck_index);
        s.docs[d->id] = std::move(d);
      } else {
        // Each document's captures in buffers of their own; the buffers of
        // the one that stops being valid now are used again.
        std::unique_ptr<Captures> c;
        if (s.captures.size() >= kCapturesKept) {
          c = std::move(s.captures.front());
          s.captures.pop_front();
          c->front.clear();
          c->rear.clear();
          c->uv.clear();
          c->record = MicrSamples{};
        } else {
          c = std::make_unique<Captures>();
        }
        if (s.cfg.front_enabled) MakeDibInto(s.cur, true, false, dpi, Bits(s), &c->front);
        if (s.cfg.rear_enabled && !(s.cur.faults.missingParts & docgen::kPartRear)) RearDibInto(s, dpi, &c->rear);
        if (s.cfg.color == 5 && (OptionWord(s) & 0x2)) MakeDibInto(s.cur, true, true, dpi, 8, &c->uv);
        if (s.model == 15 && s.cfg.micr_gain > 0 && s.cfg.micr_gain != 100) {
          // The PK15's MICR gain (x0.01) scales the magnetic signal it reads.
          SimDocument gained = s.cur;
          gained.wave.amplitude *= s.cfg.micr_gain / 100.0;
          MakeWaveformInto(gained, s.model, dpi, &c->samples);
        } else {
          MakeWaveformInto(s.cur, s.model, dpi, &c->samples);
        }
        c->record.pSamples = c->samples.data();
        c->record.size = static_cast<uint32_t>(c->samples.size() * 2);  // bytes
        s.captures.push_back(std::move(c));
        while (s.captures.size() > kCapturesKept) s.captures.pop_front();
        const double inches = docgen::DocumentInches(s.cur).first;
        if (inches > kMaxSingleInches) {
          if (s.cfg.special_mode == 2 && (s.model == 640 || s.model == 655)) {
            // A long document passes front only; its front comes once it
            // has left the track.
            s.step = Step::kLongExit;
            s.step_tick = s.feed_start + kTickExit + static_cast<uint32_t>(inches * kTickPerLongInch);
            return;
          }
          // Too long for a single document: it stops in the track.
          s.error |= kErrTooLongDoc;
          s.status |= kStatError;
          s.stuck = true;
          StopScanning(s);
          s.step = Step::kNone;
          QueueStatus(s);
          return;
        }
      }
      s.step = Step::kMicr;
      s.step_tick = s.feed_start + kTickMicr + Late(s.cur, docgen::kPartCodeLine);
      return;
    }
    case Step::kMicr: {
      // The raw samples come for every document with a code line; the
      // device's own reading (event 3) only with "MICR Enable".
      const bool code_line = !(s.cur.faults.missingParts & docgen::kPartCodeLine) && !s.cur.codeLine.empty();
      const bool micr = code_line && (s.cfg.micr_enabled || IsHn(s));
      if (code_line) {
        s.status |= kMicrReady;
        s.cur_parts |= docgen::kPartCodeLine;
        if (IsHn(s)) s.status |= kEarlyMicrReady;
      }
      if (s.cur.faults.doubleFeed && s.cfg.double_feed != 0) s.error |= kErrDoubleFeed;
      if (s.cur.faults.jam) {
        s.error |= kErrJam;
        s.status |= kStatError | kPhotoJam;
        s.stuck = true;
        StopScanning(s);
        s.step = Step::kNone;
        QueueStatus(s);
        QueueDocFault(s, kErrJam);
        return;
      }
      QueueStatus(s);
      if (IsHn(s)) {
        if (HnDoc* d = LastDoc(s); d && micr) {
          HnMarkDelivered(s, *d, docgen::kPartCodeLine);
          Queue(s, QV6_EV_DOC_MICR, d->id, reinterpret_cast<uintptr_t>(&d->record));
          Queue(s, QV6_EV_DOC_EARLY_MICR, d->id, reinterpret_cast<uintptr_t>(d->micr.c_str()));
        }
      } else if (code_line) {
        s.code_line_passed = true;
        if (micr) {
          s.micr_ready = true;
          Queue(s, QV6_EV_MICR);
        }
        if (Captures* c = Cur(s)) Queue(s, QV6_EV_MICR_RAW, 0, reinterpret_cast<uintptr_t>(&c->record));
      }
      // Double-feed detection: 2 reports and goes on; any other non-zero
      // value stops.
      if (s.cur.faults.doubleFeed && s.cfg.double_feed != 0 && s.cfg.double_feed != 2) {
        // Stop on the double feed: the documents run out without images.
        s.status |= kStatError;
        StopScanning(s);
        QueueDocFault(s, kErrDoubleFeed);
        s.step = Step::kExit;
        s.step_tick = now + 1;
        return;
      }
      s.step = Step::kFront;
      s.step_tick = s.feed_start + kTickFront + Late(s.cur, docgen::kPartFront | docgen::kPartCodeLine);
      return;
    }
    case Step::kFront:
      RunImageStep(s, kFrontStep);
      s.step = Step::kRear;
      s.step_tick = s.feed_start + kTickRear + Late(s.cur, docgen::kPartRear | docgen::kPartFront | docgen::kPartCodeLine);
      return;
    case Step::kRear:
      RunImageStep(s, kRearStep);
      if (s.cur.faults.doubleFeed && s.cfg.double_feed == 2) QueueDocFault(s, kErrDoubleFeed);
      s.step = Step::kExit;
      s.step_tick = std::max(now, s.feed_start + kTickExit + Late(s.cur, docgen::kPartRear | docgen::kPartFront | docgen::kPartCodeLine));
      return;
    case Step::kLongExit:
      s.status &= ~(kInTrack | kPhotoSync);
      QueueStatus(s);
      if (s.cfg.front_enabled && !(s.cur.faults.missingParts & docgen::kPartFront)) {
        s.status |= kFrontReady;
        s.cur_parts |= docgen::kPartFront;
        s.front_ready = true;
        QueueStatus(s);
        Queue(s, QV6_EV_FRONT_IMAGE);
      }
      s.step = Step::kExit;
      s.step_tick = now + 1;
      return;
    case Step::kExit:
      s.status &= ~(kInTrack | kPhotoSync | kMicrReady | kFrontReady | kRearReady | kEarlyMicrReady);
      // A kept document was not taken from the feeder.
      if (!s.cur_kept) {
        ++s.fed;
        s.fed_records.push_back({s.cur_deck_index, s.cur_parts, s.pocket, s.cur_printed, s.cur_print});
      }
      if (s.credits > 0) --s.credits;
      if (s.cur.faults.feederEmptyAfter && !s.cur_kept) {
        // The feeder runs empty: the next enable feeds nothing, the one
        // after it brings the rest of the deck back.
        while (!s.feeder.empty()) {
          s.held_back.push_back(s.feeder.front());
          s.feeder.pop_front();
        }
        s.empty_enables = 1;
      }
      s.step = Step::kNone;
      QueueStatus(s);
      MaybeStartFeed(s, kTickGap);
      return;
  }
}

}  // namespace

void Queue(Sim& s, int32_t event, uint8_t doc_id, uintptr_t value) {
  s.queue.push_back({event, doc_id, value});
  s.wake.notify_all();
}
void QueueStatus(Sim& s) {
  UpdateBits(s);
  Queue(s, QV6_EV_STATUS_CHANGED, 0, s.status);
}

void UpdateCover(Sim& s) {
  if (!s.cover_open || Now() - s.cover_open_tick < kTickCoverClose) return;
  s.cover_open = false;
  s.status &= ~(kInterlock | kStatError);
  QueueStatus(s);
}

void UpdatePass(Sim& s) {
  if (!s.pass_active) return;
  // Counted in status reads, so that a poller sees the document whatever
  // its pace: in the track at the second and third read, gone at the fourth.
  const uint32_t n = ++s.pass_start;
  const bool in_track = n >= 2 && n <= 3;
  const bool was = (s.status & kInTrack) != 0;
  if (in_track) s.status |= kInTrack;
  else s.status &= ~kInTrack;
  if (n >= 4) s.pass_active = false;
  if (in_track != was) QueueStatus(s);
}

// A PK15 in scan mode 3 (kiosk pass) or 4 (document pass) passes the
// document through without a capture.
bool PassMode(const Sim& s) { return s.model == 15 && (s.cfg.scan_mode == 3 || s.cfg.scan_mode == 4); }

void MaybeStartFeed(Sim& s, uint32_t delay) {
  if (PassMode(s)) return;
  if (HnPipelined(s)) {
    if (!s.stuck && s.open && s.connected && !(s.status & (kStatError | kInterlock))) HnSchedulePick(s, delay);
    return;
  }
  if (s.step != Step::kNone || !s.enabled || !s.open || !s.connected || s.stuck) return;
  if (s.feeder.empty() || (s.status & (kStatError | kInterlock))) return;
  if (IsHn(s)) {
    if (s.docs.size() >= s.hn_feed.in_flight) return;
    if (s.cfg.single_doc && s.credits <= 0) return;
  } else if (s.credits <= 0) {
    return;
  }
  s.step = Step::kStart;
  s.step_tick = Now() + delay;
  s.wake.notify_all();
}

void StopScanning(Sim& s) {
  s.enabled = false;
  s.credits = 0;
}

void EventThread() {
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  while (!s.stop) {
    if (!s.queue.empty()) {
      Event e = s.queue.front();
      s.queue.pop_front();
      uintptr_t h = s.handle;
      QV6EventFunc cb = nullptr;
      QV6DocEventFunc dcb = nullptr;
      if (!s.open) continue;
      if (e.event >= 0 && e.event <= kLastEvent) cb = s.ev[e.event];
      else if (e.event >= kFirstDocEvent && e.event <= kLastDocEvent) dcb = s.doc_ev[e.event];
      if (!cb && !dcb) continue;
      s.delivering = true;
      lock.unlock();
      if (cb) cb(h, e.value);
      else dcb(static_cast<uint32_t>(e.event), e.doc_id, e.value);
      lock.lock();
      s.delivering = false;
      s.done.notify_all();
      continue;
    }
    if (!s.hn_steps.empty()) {
      // The pipelined HN3600's documents in the track.
      if (HnRunDue(s)) continue;
      s.wake.wait_for(lock, std::chrono::microseconds(50));
      continue;
    }
    if (s.step != Step::kNone) {
      if (static_cast<int32_t>(Now() - s.step_tick) >= 0) {
        RunStep(s);
        continue;
      }
      // Steps are some tens of ticks apart, which on a fast test clock is
      // some tens of microseconds: look again soon.
      s.wake.wait_for(lock, std::chrono::microseconds(50));
      continue;
    }
    s.done.notify_all();
    s.wake.wait(lock);
  }
  s.delivering = false;
  s.done.notify_all();
}

namespace {

// Joins the event thread with the lock released.
void JoinThread(Sim& s, std::unique_lock<std::mutex>& lock) {
  std::thread t = std::move(s.thread);
  lock.unlock();
  t.join();
  lock.lock();
}

}  // namespace

void StopThread(Sim& s, std::unique_lock<std::mutex>& lock) {
  s.stop = true;
  s.wake.notify_all();
  if (!s.thread.joinable()) return;
  if (OnEventThread(s)) {
    // Closed from inside a callback: the thread ends when it returns; it is
    // joined by the next open or reset.
    return;
  }
  JoinThread(s, lock);
  s.thread_id = std::thread::id();
}

void JoinOldThread(Sim& s, std::unique_lock<std::mutex>& lock) {
  if (s.thread.joinable() && !OnEventThread(s)) {
    s.stop = true;
    s.wake.notify_all();
    JoinThread(s, lock);
  }
}

void WaitNoDelivery(Sim& s, std::unique_lock<std::mutex>& lock) {
  if (OnEventThread(s)) return;
  s.done.wait(lock, [&] { return !s.delivering; });
}

}  // namespace vexa::sim::qv6::internal

using namespace vexa::sim::qv6::internal;

// ------------------------------------------------------------------ events

namespace {

// Puts callback in slot `event` of a callback table that takes events first
// to last; false (nothing changed) for another event. After the removal of a
// callback (NULL) the removed one is not running when this returns.
template <typename Callback>
bool Register(DeviceCall& c, Callback* table, int32_t first, int32_t last, int32_t event, Callback callback) {
  if (event < first || event > last) return false;
  table[event] = callback;
  if (!callback) WaitNoDelivery(c.sim, c.lock);
  return true;
}

}  // namespace

int32_t QV6SetEventFunctions(uintptr_t h, int32_t event, QV6EventFunc callback) {
  DeviceCall c(Needs::kHandle, 21, "QV6SetEventFunctions", h, A({event, P(reinterpret_cast<const void*>(callback))}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (!Register(c, s.ev, 0, kLastEvent, event, callback)) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  if (callback && event == QV6_EV_CONNECTED && s.connected) Queue(s, QV6_EV_CONNECTED);
  return c.Ok(1);
}

int32_t QV6SetDocEventFunction(uintptr_t h, int32_t event, QV6DocEventFunc callback) {
  DeviceCall c(Needs::kHandle, 65, "QV6SetDocEventFunction", h, A({event, P(reinterpret_cast<const void*>(callback))}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (!Register(c, c.sim.doc_ev, kFirstDocEvent, kLastDocEvent, event, callback))
    return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  return c.Ok(1);
}

// ---------------------------------------------------------------- scanning

int32_t QV6EnableScan(uintptr_t h) {
  {
    Sim& s = S();
    uint32_t delay = 0;
    {
      std::lock_guard<std::mutex> g(s.mu);
      delay = s.enable_delay;
    }
    if (delay) s.sleep.load()(delay);
  }
  DeviceCall c(8, "QV6EnableScan", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (s.enable_never_shown) return c.Ok(1);
  UpdateCover(s);
  if (s.feeder.empty() && !s.held_back.empty()) {
    if (s.empty_enables > 0) {
      --s.empty_enables;
    } else {
      s.feeder.assign(s.held_back.begin(), s.held_back.end());
      s.held_back.clear();
    }
  }
  if (DropsErrorsAtEnable(s) && (s.error & (kErrDoubleFeed | kErrJam))) {
    s.error &= ~(kErrDoubleFeed | kErrJam);
    s.status &= ~(kStatError | kPhotoJam);
    if (s.stuck) {
      s.stuck = false;
      s.status &= ~(kInTrack | kPhotoSync);
    }
  }
  if (!s.enabled) HnRefeed(s);
  s.enabled = true;
  if (s.credits < 1) s.credits = 1;
  s.status &= ~kEjectDone;
  if (PassMode(s) && !s.pass_active) {
    s.pass_active = true;
    s.pass_start = 0;
  }
  QueueStatus(s);
  MaybeStartFeed(s, kTickGap);
  return c.Ok(1);
}

int32_t QV6DisableScan(uintptr_t h) {
  DeviceCall c(9, "QV6DisableScan", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  StopScanning(s);
  if (s.step == Step::kStart) s.step = Step::kNone;  // not yet taken from the feeder
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6EnableEarlyScan(uintptr_t h) {
  DeviceCall c(30, "QV6EnableEarlyScan", h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (!s.enabled) return c.Fail(QV6_ERR_BUSY, 0);
  if (!s.feeder.empty() && s.credits < 2) ++s.credits;
  QueueStatus(s);
  MaybeStartFeed(s, kTickGap);
  return c.Ok(1);
}

// ------------------------------------- results of the single-document models

namespace {

// A bitmap of the current document, once its step has made it ready.
void* Image(DeviceCall& c, bool ready, std::vector<uint8_t>& dib) {
  if (!ready || dib.empty()) return c.FailPtr(QV6_ERR_NO_DATA);
  return c.OkPtr(dib.data());
}

}  // namespace

void* QV6GetFrontImage(uintptr_t h) {
  DeviceCall c(12, "QV6GetFrontImage", h);
  if (c.refusal) return c.FailPtr(c.refusal);
  Sim& s = c.sim;
  static std::vector<uint8_t> none;
  Captures* cur = Cur(s);
  return Image(c, s.front_ready, cur ? (s.uv_selected ? cur->uv : cur->front) : none);
}

void* QV6GetRearImage(uintptr_t h) {
  DeviceCall c(13, "QV6GetRearImage", h);
  if (c.refusal) return c.FailPtr(c.refusal);
  static std::vector<uint8_t> none;
  Captures* cur = Cur(c.sim);
  return Image(c, c.sim.rear_ready, cur ? cur->rear : none);
}

const char* QV6GetMICR(uintptr_t h) {
  DeviceCall c(14, "QV6GetMICR", h);
  if (c.refusal) return c.FailPtr<const char>(c.refusal);
  Sim& s = c.sim;
  // The device's reading with "MICR Enable"; a dual-MICR QV640 also reads
  // on board while QV6SetMICRDecode(1) is on.
  const bool on_board = s.dual_micr && s.micr_decode && (s.model == 640 || s.model == 655) && s.code_line_passed;
  if (!s.micr_ready && !on_board) return c.FailPtr<const char>(QV6_ERR_NO_DATA);
  return c.OkPtr(s.micr_text.c_str());
}

// ------------------------------------------------------ HN3600 documents

namespace {

// QV6GetDocId and QV6GetEarlyDocId: both give the id of the last document
// fed.
int32_t LastDocId(int32_t ordinal, const char* name, uintptr_t h, uint32_t* doc_id) {
  DeviceCall c(ordinal, name, h);
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (!doc_id) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  *doc_id = c.sim.last_doc_id;
  return c.Ok(1);
}

}  // namespace

int32_t QV6GetDocId(uintptr_t h, uint32_t* doc_id) { return LastDocId(56, "QV6GetDocId", h, doc_id); }
int32_t QV6GetEarlyDocId(uintptr_t h, uint32_t* doc_id) { return LastDocId(57, "QV6GetEarlyDocId", h, doc_id); }

const char* QV6GetDocMICR(uintptr_t h, uint8_t doc_id) {
  DeviceCall c(61, "QV6GetDocMICR", h, A({doc_id}));
  if (c.refusal) return c.FailPtr<const char>(c.refusal);
  Sim& s = c.sim;
  auto it = s.docs.find(doc_id);
  if (it == s.docs.end()) return c.FailPtr<const char>(QV6_ERR_UNKNOWN_DOC);
  return c.OkPtr(it->second->micr.c_str());
}

MicrSamples* QV6GetDocMICRSamples(uintptr_t h, uint8_t doc_id) {
  DeviceCall c(63, "QV6GetDocMICRSamples", h, A({doc_id}));
  if (c.refusal) return c.FailPtr<MicrSamples>(c.refusal);
  Sim& s = c.sim;
  auto it = s.docs.find(doc_id);
  if (it == s.docs.end() || it->second->samples.empty()) return c.FailPtr<MicrSamples>(QV6_ERR_UNKNOWN_DOC);
  return c.OkPtr(&it->second->record);
}

int32_t QV6ReleaseDocMICRSamples(uintptr_t h, uint8_t doc_id) {
  DeviceCall c(64, "QV6ReleaseDocMICRSamples", h, A({doc_id}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  HnNoteRelease(s, doc_id);
  auto it = s.docs.find(doc_id);
  if (it == s.docs.end()) return c.Fail(QV6_ERR_UNKNOWN_DOC, 0);
  // The record stays readable (size 0) so that a late reader sees no samples.
  it->second->samples.clear();
  it->second->samples.shrink_to_fit();
  it->second->record = MicrSamples{nullptr, 0};
  return c.Ok(1);
}

int32_t QV6AckDocument(uintptr_t h, uint8_t doc_id) {
  DeviceCall c(58, "QV6AckDocument", h, A({doc_id}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  HnNoteAck(s, doc_id);
  if (!s.docs.erase(doc_id)) return c.Fail(QV6_ERR_UNKNOWN_DOC, 0);
  HnUpdatePartBits(s);
  QueueStatus(s);
  MaybeStartFeed(s, kTickGap);
  return c.Ok(1);
}

// ----------------------------------------------------- transport and printing

int32_t QV6EjectDocument(uintptr_t h, int32_t direction) {
  DeviceCall c(18, "QV6EjectDocument", h, A({direction}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  Sim& s = c.sim;
  if (s.stuck) {
    s.stuck = false;
    s.status &= ~(kInTrack | kPhotoSync | kPhotoJam);
    HnRunOut(s);
  }
  if (s.left_doc) {
    // The document left in the track at the open was no jam: once it is out,
    // nothing is wrong.
    s.left_doc = false;
    s.status &= ~kStatError;
  }
  if (s.eject_jam && !s.eject_leaves_jam) s.status &= ~kPhotoJam;  // the jam left before runs out
  s.eject_jam = s.eject_leaves_jam;
  if (s.eject_jam) s.status |= kPhotoJam;
  if (!s.eject_never_done) s.status |= kEjectDone;
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6SetDocPocket(uintptr_t h, int32_t pocket, uint8_t doc_id) {
  DeviceCall c(55, "QV6SetDocPocket", h, A({pocket, doc_id}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (!IsHn(c.sim)) return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  HnNotePocket(c.sim, doc_id, pocket);
  return c.Ok(1);
}

int32_t QV6SetFranker(uintptr_t h, uint16_t a, uint16_t b, uint16_t cc) {
  DeviceCall c(41, "QV6SetFranker", h, A({a, b, cc}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  return c.Ok(1);
}

namespace {

// A bitmap to print is there and at most 4096 by 4096.
bool PrintableBitmap(const uint8_t* bits, int32_t width, int32_t height) {
  return bits && width > 0 && height > 0 && width <= 4096 && height <= 4096;
}

// No bitmap and no size: the call clears the print image.
bool ClearingBitmap(const uint8_t* bits, int32_t width, int32_t height) {
  return !bits && width == 0 && height == 0;
}

using vexa::sim::qv6::PrintedImage;

// The print image a call sets: a copy of its rows (1 bit, bottom-up,
// padded to 4 bytes) and the dots that reach the paper.
PrintedImage KeepPrint(const Sim& s, int32_t ordinal, const uint8_t* bits, int32_t width, int32_t height,
                       int32_t offset, int32_t flags) {
  PrintedImage p;
  p.ordinal = ordinal;
  p.width = width;
  p.height = height;
  p.offset = offset;
  p.flags = flags;
  const size_t stride = static_cast<size_t>((width + 31) / 32) * 4;
  p.rows.assign(bits, bits + stride * static_cast<size_t>(height));
  const uint8_t ink_bit = (s.model == 710 || s.model == 724) ? 1 : 0;
  p.dots.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = p.rows.data() + stride * static_cast<size_t>(height - 1 - r);
    for (int32_t col = 0; col < width; ++col)
      p.dots[static_cast<size_t>(r) * width + col] = ((row[col / 8] >> (7 - col % 8)) & 1) == ink_bit;
  }
  p.left_inches = std::clamp(offset, 0, kMaxPrintOffset) / vexa::docgen::kPrintDotsPerInch;
  p.top_inches = kPrintTopInches;
  return p;
}

}  // namespace

// The print image of the document about to be captured: the HN3600's set
// for its id (used once), the others' set for the next documents.
void vexa::sim::qv6::internal::AttachPrint(Sim& s) {
  s.cur_printed = false;
  s.cur_print = PrintedImage{};
  if (IsHn(s)) {
    auto it = s.print_by_id.find(s.next_doc_id);
    if (it != s.print_by_id.end()) {
      s.cur_print = std::move(it->second);
      s.print_by_id.erase(it);
      s.cur_printed = true;
    }
  } else if (s.print_set) {
    s.cur_print = s.next_print;
    s.cur_printed = true;
  }
  s.cur.printDots.clear();
  s.cur.printWidth = s.cur.printHeight = 0;
  if (!s.cur_printed) return;
  s.cur.printDots = s.cur_print.dots;
  s.cur.printWidth = s.cur_print.width;
  s.cur.printHeight = s.cur_print.height;
  s.cur.printLeftInches = s.cur_print.left_inches;
  s.cur.printTopInches = s.cur_print.top_inches;
}

int32_t QV6SetBMPToPrint(uintptr_t h, const uint8_t* bits, int32_t width, int32_t height, int32_t offset,
                         int32_t flags) {
  DeviceCall c(19, "QV6SetBMPToPrint", h, A({width, height, offset, flags}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (ClearingBitmap(bits, width, height)) {
    c.sim.print_set = false;
    return c.Ok(1);
  }
  if (!PrintableBitmap(bits, width, height)) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  c.sim.next_print = KeepPrint(c.sim, 19, bits, width, height, offset, flags);
  c.sim.print_set = true;
  return c.Ok(1);
}

int32_t QV6SetTextToPrint(uintptr_t h, const char* text, int32_t length) {
  DeviceCall c(20, "QV6SetTextToPrint", h, A({length}), text, length > 0 ? static_cast<size_t>(length) : 0);
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (!text || length < 0) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  // The device's own text printing is not simulated; an empty text clears
  // the print image.
  if (length == 0) c.sim.print_set = false;
  return c.Ok(1);
}

int32_t QV6SetBMPToPrintEx2(uintptr_t h, uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height,
                            int32_t offset_x, int32_t offset_y, int32_t flags) {
  DeviceCall c(59, "QV6SetBMPToPrintEx2", h, A({doc_id, width, height, offset_x, offset_y, flags}));
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (ClearingBitmap(bits, width, height)) {
    c.sim.print_by_id.erase(doc_id);
    return c.Ok(1);
  }
  if (!PrintableBitmap(bits, width, height)) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  c.sim.print_by_id[doc_id] = KeepPrint(c.sim, 59, bits, width, height, offset_x, flags);
  return c.Ok(1);
}

int32_t QV6PrintTextEx(uintptr_t h, const char* text, const char* font, int32_t size, int32_t, int32_t,
                       int32_t x, int32_t y, const uint8_t* dib, int32_t offset_x, int32_t offset_y, int32_t) {
  DeviceCall c(69, "QV6PrintTextEx", h, A({size, x, y, offset_x, offset_y}), text);
  if (c.refusal) return c.Fail(c.refusal, 0);
  if (!text || !font) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  if (!dib) {
    if (!text[0]) c.sim.print_set = false;
    return c.Ok(1);
  }
  // A packed 1-bit DIB: 40-byte information header, colour table, rows.
  uint32_t header = 0, colours = 0;
  int32_t width = 0, height = 0;
  uint16_t bit_count = 0;
  std::memcpy(&header, dib, 4);
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  std::memcpy(&bit_count, dib + 14, 2);
  std::memcpy(&colours, dib + 32, 4);
  if (header != 40 || bit_count != 1 || colours > 2 || !PrintableBitmap(dib, width, height))
    return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  c.sim.next_print = KeepPrint(c.sim, 69, dib + 40 + 4 * (colours ? colours : 2), width, height, offset_x, 0);
  c.sim.print_set = true;
  return c.Ok(1);
}
