/*
 * Keeps a process-wide list of record rooms behind one mutex; a scope swaps its room in and swaps
 * the earlier one back when it ends.
 */
#include "image/record_room.h"

#include <mutex>
#include <vector>

namespace vexa {
namespace {

struct RoomEntry {
  const ImageRecord* record;
  size_t room;
};

struct RoomRegistry {
  std::mutex mu;
  std::vector<RoomEntry> entries;
};

RoomRegistry& Registry() {
  // Created on first use, and C++ makes that start safe between threads.
  static RoomRegistry r;
  return r;
}

// Sets the record's room (kRoomUnknown removes it); returns the one before.
size_t Exchange(const ImageRecord* record, size_t room) {
  // Lookup and change happen under one lock, so each record has at most one entry.
  RoomRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.mu);
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->record != record) continue;
    const size_t before = it->room;
    if (room == kRoomUnknown)
      r.entries.erase(it);
    else
      it->room = room;
    return before;
  }
  if (room != kRoomUnknown) r.entries.push_back({record, room});
  return kRoomUnknown;
}

}  // namespace

size_t RecordRoom(const ImageRecord* record) {
  if (!record) return kRoomUnknown;
  RoomRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.mu);
  for (const RoomEntry& e : r.entries)
    if (e.record == record) return e.room;
  return kRoomUnknown;
}

ScopedRecordRoom::ScopedRecordRoom(const ImageRecord* record, size_t room)
    : record_(record), previous_(record ? Exchange(record, room) : kRoomUnknown) {}

ScopedRecordRoom::~ScopedRecordRoom() {
  // With an outer room of 1000 and an inner one of 500, the inner scope puts 1000 back and the
  // outer one removes the entry.
  if (record_) Exchange(record_, previous_);
}

}  // namespace vexa
