// The HN3600's pipelined feeding: documents picked at a pitch shorter than
// their passage, several in the track at once, each delivering its parts
// by document id; the record of every document fed and of the back end's
// breaches of the document contract (release and acknowledgement).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "sim/qv6/state.h"

namespace vexa::sim::qv6::internal {
namespace {

// Ticks from a pick to each step of the document's passage.
constexpr uint32_t kHnTickMicr = 30, kHnTickFront = 50, kHnTickRear = 75, kHnTickExit = 80;
// An out-of-step document's code line comes after both images.
constexpr uint32_t kHnTickLateMicr = 78;

void Push(Sim& s, uint32_t tick, HnStepKind kind, uint8_t id) { s.hn_steps.push_back({tick, s.hn_seq++, kind, id}); }

// A small generator seeded from the feed settings (deterministic runs).
uint32_t NextRandom(Sim& s) {
  s.hn_rng = s.hn_rng * 1103515245u + 12345u;
  return (s.hn_rng >> 16) & 0x7FFF;
}

HnDoc* Doc(Sim& s, uint8_t id) {
  auto it = s.docs.find(id);
  return it != s.docs.end() ? it->second.get() : nullptr;
}

HnFedRecord* Record(Sim& s, HnDoc& d) {
  return d.record_index < s.hn_records.size() ? &s.hn_records[d.record_index] : nullptr;
}

// The latest record of a document id.
HnFedRecord* LatestRecord(Sim& s, uint8_t id, size_t* index) {
  for (size_t i = s.hn_records.size(); i-- > 0;) {
    if (s.hn_records[i].id == id) {
      *index = i;
      return &s.hn_records[i];
    }
  }
  return nullptr;
}

void Deliver(Sim& s, HnDoc& d, unsigned part, uint32_t bit, int32_t event, uintptr_t value) {
  HnMarkDelivered(s, d, part);
  s.status |= bit;
  QueueStatus(s);
  Queue(s, event, d.id, value);
}

void Pick(Sim& s, uint32_t now) {
  s.hn_pick_pending = false;
  if (!s.enabled || !s.open || !s.connected || s.feeder.empty() || s.docs.size() >= s.hn_feed.in_flight ||
      (s.status & (kStatError | kInterlock)))
    return;
  if (s.cfg.single_doc && s.credits <= 0) return;  // one document per enable
  if (s.feeder.front().faults.coverOpen) {
    // The cover opens before this document, which stays in the feeder; the
    // scanner stays enabled and picks nothing until the cover is closed.
    s.feeder.front().faults.coverOpen = false;
    s.status |= kInterlock;
    s.cover_open = true;
    s.cover_open_tick = now;
    QueueStatus(s);
    return;
  }
  SimDocument doc = s.feeder.front();
  s.feeder.pop_front();
  if (s.cfg.single_doc) --s.credits;
  s.hn_last_pick = now;
  auto d = std::make_unique<HnDoc>();
  d->id = s.next_doc_id;
  s.last_doc_id = d->id;
  s.next_doc_id = static_cast<uint8_t>(s.next_doc_id + 1);
  d->doc = doc;
  const std::string line = docgen::MagneticCodeLine(doc);
  const size_t first = line.find_first_not_of(' ');
  d->micr = first == std::string::npos ? std::string() : line.substr(first);
  const int32_t dpi = s.cfg.resolution_dpi;
  const int32_t bits = s.cfg.gray_levels == 256 ? 8 : 4;
  if (s.cfg.front_enabled && !(doc.faults.missingParts & docgen::kPartFront)) d->front = MakeDib(doc, true, false, dpi, bits);
  if (s.cfg.rear_enabled && !(doc.faults.missingParts & docgen::kPartRear)) {
    SimDocument rear = doc;
    if (!rear.hasRear) {
      rear.hasRear = true;
      rear.endorsement = false;
    }
    d->rear = MakeDib(rear, false, false, dpi, s.cfg.rear_gray_levels == 256 ? 8 : 4);
  }
  if (!(doc.faults.missingParts & docgen::kPartCodeLine) && !doc.codeLine.empty()) {
    d->samples = MakeWaveform(doc, s.model, dpi);
    d->record.pSamples = d->samples.data();
    d->record.size = static_cast<uint32_t>(d->samples.size());  // samples
  }
  // A document fed again keeps its deck index.
  if (s.hn_refeed_index.size() > s.feeder.size() + 1) s.hn_refeed_index.clear();
  size_t deck_index;
  if (!s.hn_refeed_index.empty()) {
    deck_index = s.hn_refeed_index.front();
    s.hn_refeed_index.pop_front();
  } else {
    deck_index = s.next_deck_index++;
  }
  HnRecordFed(s, *d, deck_index);
  const uint8_t id = d->id;
  s.docs[id] = std::move(d);
  ++s.hn_in_track;
  s.status |= kInTrack | kPhotoSync;
  QueueStatus(s);
  const bool late = s.hn_feed.out_of_step > 0 && static_cast<int32_t>(NextRandom(s) % 100) < s.hn_feed.out_of_step;
  // A staged late part comes kTickLate after its time; the document stays
  // in the track until it has come.
  auto late_by = [&](unsigned part) { return (doc.faults.lateParts & part) ? kTickLate : 0u; };
  const uint32_t micr_at = (late ? kHnTickLateMicr : kHnTickMicr) + late_by(docgen::kPartCodeLine);
  const uint32_t front_at = kHnTickFront + late_by(docgen::kPartFront);
  const uint32_t rear_at = kHnTickRear + late_by(docgen::kPartRear);
  Push(s, now + micr_at, HnStepKind::kMicr, id);
  Push(s, now + front_at, HnStepKind::kFront, id);
  Push(s, now + rear_at, HnStepKind::kRear, id);
  Push(s, now + std::max({kHnTickExit, micr_at + 5, front_at + 5, rear_at + 5}), HnStepKind::kExit, id);
  HnSchedulePick(s, 0);
}

void RunStep(Sim& s, const HnStep& step) {
  // A pick runs at its own tick, however late the thread comes to it, so
  // that the steps of the documents keep their order by the clock.
  if (step.kind == HnStepKind::kPick) return Pick(s, step.tick);
  if (step.kind == HnStepKind::kExit) {
    if (s.hn_in_track > 0) --s.hn_in_track;
    if (s.hn_in_track == 0) s.status &= ~(kInTrack | kPhotoSync);
    ++s.fed;
    if (HnDoc* d = Doc(s, step.id)) {
      size_t deck_index = 0;
      if (HnFedRecord* r = Record(s, *d)) deck_index = r->deck_index;
      const auto print = s.print_by_id.find(step.id);
      const bool printed = print != s.print_by_id.end();
      s.fed_records.push_back({deck_index, d->delivered, s.pocket, printed, printed ? print->second : PrintedImage{}});
    }
    HnUpdatePartBits(s);
    QueueStatus(s);
    HnSchedulePick(s, 0);
    return;
  }
  HnDoc* d = Doc(s, step.id);
  if (!d) return;  // acknowledged before its parts came
  switch (step.kind) {
    case HnStepKind::kMicr:
      if (d->doc.faults.jam) {
        // Jammed at the code-line point: the error word, the status and
        // the document's fault word. The transport stops: this document
        // and those fed after it stay in the track, without their parts,
        // until a clear or an eject runs them out; those ahead of it go on.
        s.error |= kErrJam;
        s.status |= kStatError | kPhotoJam;
        s.stuck = true;
        StopScanning(s);
        const size_t from = d->record_index;
        std::vector<uint8_t> held;
        for (const auto& [id, o] : s.docs)
          if (o->record_index >= from) held.push_back(id);
        s.hn_steps.erase(std::remove_if(s.hn_steps.begin(), s.hn_steps.end(),
                                        [&](const HnStep& x) {
                                          return x.kind == HnStepKind::kPick ||
                                                 std::find(held.begin(), held.end(), x.id) != held.end();
                                        }),
                         s.hn_steps.end());
        s.hn_pick_pending = false;
        s.hn_jammed = static_cast<int32_t>(held.size());
        Queue(s, QV6_EV_DOC_FAULT, d->id, kErrJam);
        QueueStatus(s);
        return;
      }
      if (!d->samples.empty()) {
        Deliver(s, *d, docgen::kPartCodeLine, kMicrReady, QV6_EV_DOC_MICR, reinterpret_cast<uintptr_t>(&d->record));
        Queue(s, QV6_EV_DOC_EARLY_MICR, d->id, reinterpret_cast<uintptr_t>(d->micr.c_str()));
      }
      if (d->doc.faults.doubleFeed && s.cfg.double_feed != 0) {
        // Detected at the code-line point: the error word and the
        // document's fault word. Detection 2 goes on with every part; any
        // other stops the feeder and the document gets no images.
        s.error |= kErrDoubleFeed;
        Queue(s, QV6_EV_DOC_FAULT, d->id, kErrDoubleFeed);
        if (s.cfg.double_feed != 2) {
          s.status |= kStatError;
          StopScanning(s);
          const uint8_t id = d->id;
          s.hn_steps.erase(std::remove_if(s.hn_steps.begin(), s.hn_steps.end(),
                                          [&](const HnStep& x) {
                                            return x.id == id &&
                                                   (x.kind == HnStepKind::kFront || x.kind == HnStepKind::kRear);
                                          }),
                           s.hn_steps.end());
        }
        QueueStatus(s);
      }
      return;
    case HnStepKind::kFront:
      if (d->front.empty()) return;
      Deliver(s, *d, docgen::kPartFront, kFrontReady, QV6_EV_DOC_IMAGE_FRONT, reinterpret_cast<uintptr_t>(d->front.data()));
      return;
    case HnStepKind::kRear:
      if (!d->rear.empty())
        Deliver(s, *d, docgen::kPartRear, kRearReady, QV6_EV_DOC_IMAGE_REAR, reinterpret_cast<uintptr_t>(d->rear.data()));
      return;
    default:
      return;
  }
}

}  // namespace

void HnSchedulePick(Sim& s, uint32_t delay) {
  if (s.hn_pick_pending || !s.enabled || s.feeder.empty() || s.docs.size() >= s.hn_feed.in_flight) return;
  if (s.cfg.single_doc && s.credits <= 0) return;
  uint32_t at = Now() + delay;
  const uint32_t pitch_at = s.hn_last_pick + s.hn_feed.pitch;
  if (s.hn_in_track > 0 && static_cast<int32_t>(pitch_at - at) > 0) at = pitch_at;
  Push(s, at, HnStepKind::kPick, 0);
  s.hn_pick_pending = true;
  s.wake.notify_all();
}

bool HnRunDue(Sim& s) {
  const uint32_t now = Now();
  auto best = s.hn_steps.end();
  for (auto it = s.hn_steps.begin(); it != s.hn_steps.end(); ++it) {
    if (static_cast<int32_t>(now - it->tick) < 0) continue;
    if (best == s.hn_steps.end() || static_cast<int32_t>(it->tick - best->tick) < 0 ||
        (it->tick == best->tick && it->seq < best->seq))
      best = it;
  }
  if (best == s.hn_steps.end()) return false;
  const HnStep step = *best;
  s.hn_steps.erase(best);
  RunStep(s, step);
  return true;
}

void HnMarkDelivered(Sim& s, HnDoc& d, unsigned part) {
  d.delivered |= part;
  if (HnFedRecord* r = Record(s, d)) r->parts |= part;
}

void HnRecordFed(Sim& s, HnDoc& d, size_t deck_index) {
  HnFedRecord r;
  r.deck_index = deck_index;
  r.id = d.id;
  r.samples = reinterpret_cast<uintptr_t>(d.samples.data());
  r.front = reinterpret_cast<uintptr_t>(d.front.data());
  r.rear = reinterpret_cast<uintptr_t>(d.rear.data());
  d.record_index = s.hn_records.size();
  s.hn_records.push_back(r);
}

void HnNoteRelease(Sim& s, uint8_t id) {
  size_t i;
  HnFedRecord* r = LatestRecord(s, id, &i);
  if (!r) return;
  if (r->ack_order) s.hn_breaches.push_back("release after acknowledgement of id " + std::to_string(id));
  else if (r->releases > 0) s.hn_breaches.push_back("second release of id " + std::to_string(id));
  ++r->releases;
}

void HnNoteAck(Sim& s, uint8_t id) {
  size_t i;
  HnFedRecord* r = LatestRecord(s, id, &i);
  if (!r) return;
  if (r->ack_order) {
    s.hn_breaches.push_back("repeated acknowledgement of id " + std::to_string(id));
    return;
  }
  // Documents fed before this one and still held by the device come first.
  for (size_t j = 0; j < i; ++j) {
    const HnFedRecord& o = s.hn_records[j];
    if (!o.ack_order && s.docs.count(o.id) && s.docs.at(o.id)->record_index == j) {
      s.hn_breaches.push_back("acknowledgement of id " + std::to_string(id) + " before id " + std::to_string(o.id));
      break;
    }
  }
  r->ack_order = ++s.hn_acks;
  // Its pocket: the last one set for its id before this acknowledgement.
  const auto pocket = s.pocket_by_id.find(id);
  if (pocket != s.pocket_by_id.end()) {
    r->pocket = pocket->second;
    s.pocket_by_id.erase(pocket);
  }
}

void HnNotePocket(Sim& s, uint8_t id, int32_t pocket) {
  if (IsHn(s)) s.pocket_by_id[id] = pocket;
}

HnFeed HnFeedFromEnvironment() {
  HnFeed feed;
  const char* text = std::getenv("VEXA_SIM_HN_PITCH");
  if (!text || !*text) return feed;
  char* end = nullptr;
  const long pitch = std::strtol(text, &end, 10);
  if (*end == '\0' && pitch >= 1 && pitch <= 1000) feed.pitch = static_cast<uint32_t>(pitch);
  return feed;
}

void HnRunOut(Sim& s) {
  if (!HnPipelined(s) || s.hn_jammed == 0) return;
  // The jammed documents leave the track; documents ahead of them may still
  // be in it.
  s.hn_in_track = std::max(0, s.hn_in_track - s.hn_jammed);
  s.hn_jammed = 0;
  if (s.hn_in_track > 0) s.status |= kInTrack;
}

void HnUpdatePartBits(Sim& s) {
  if (!HnPipelined(s)) return;
  unsigned parts = 0;
  for (const auto& [id, d] : s.docs) parts |= d->delivered;
  s.status &= ~(kMicrReady | kFrontReady | kRearReady | kEarlyMicrReady);
  if (parts & docgen::kPartCodeLine) s.status |= kMicrReady | kEarlyMicrReady;
  if (parts & docgen::kPartFront) s.status |= kFrontReady;
  if (parts & docgen::kPartRear) s.status |= kRearReady;
}

void HnRefeed(Sim& s) {
  if (!HnPipelined(s)) return;
  // Documents delivered but never acknowledged, and out of the track, go
  // back to the front of the feeder in feed order, their staged faults
  // spent; they come back with new ids and without their pending events.
  if (s.stuck) return;  // jammed documents are still in the track
  std::vector<std::pair<size_t, uint8_t>> back;  // record index, id
  for (const auto& [id, d] : s.docs) {
    bool moving = false;
    for (const HnStep& x : s.hn_steps) moving |= x.id == id && x.kind == HnStepKind::kExit;
    if (!moving) back.push_back({d->record_index, id});
  }
  std::sort(back.begin(), back.end());
  for (auto it = back.rbegin(); it != back.rend(); ++it) {
    HnDoc& gone = *s.docs[it->second];
    SimDocument doc = gone.doc;
    doc.faults = {};
    s.feeder.push_front(doc);
    size_t deck_index = s.next_deck_index;
    if (gone.record_index < s.hn_records.size()) deck_index = s.hn_records[gone.record_index].deck_index;
    s.hn_refeed_index.push_front(deck_index);
    s.docs.erase(it->second);
    s.pocket_by_id.erase(it->second);
  }
  // A late part still pending for a document fed again is dropped too.
  s.hn_steps.erase(std::remove_if(s.hn_steps.begin(), s.hn_steps.end(),
                                  [&](const HnStep& x) {
                                    if (x.kind == HnStepKind::kPick) return false;
                                    for (const auto& b : back)
                                      if (x.id == b.second) return true;
                                    return false;
                                  }),
                   s.hn_steps.end());
  if (!back.empty()) {
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [&](const Event& e) {
                                   for (const auto& b : back)
                                     if (e.event >= kFirstDocEvent && e.doc_id == b.second) return true;
                                   return false;
                                 }),
                  s.queue.end());
  }
}

void HnClear(Sim& s) {
  s.hn_steps.clear();
  s.hn_pick_pending = false;
  s.hn_in_track = 0;
  s.hn_jammed = 0;
  s.pocket_by_id.clear();
  s.hn_refeed_index.clear();
}

}  // namespace vexa::sim::qv6::internal

namespace vexa::sim::qv6 {

using namespace internal;

void SetHnFeed(const HnFeed& feed) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.hn_feed = feed;
  if (s.hn_feed.in_flight == 0) s.hn_feed.in_flight = 1;
  if (feed.first_id >= 0) s.next_doc_id = static_cast<uint8_t>(feed.first_id);
  s.hn_rng = feed.seed ? feed.seed : 1;
}

std::vector<HnFedRecord> HnFedDocuments() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  return s.hn_records;
}

std::vector<std::string> HnBreaches() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  return s.hn_breaches;
}

void SetCallLogEnabled(bool on) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.log_mu);
  s.log_enabled = on;
}

}  // namespace vexa::sim::qv6
