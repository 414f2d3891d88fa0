// Rooms of image records that a caller owns: a record the pipeline or a
// caller hands to a capture is registered here with the bytes it may take
// (header included), so that the converters deep below the capture refuse
// an image that does not fit instead of writing past the end. A record
// without a registered room is written as before (its owner sized it).
#pragma once

#include <cstddef>
#include <limits>

#include "vexa/types.h"

namespace vexa {

inline constexpr size_t kRoomUnknown = std::numeric_limits<size_t>::max();

// The registered room of the record, kRoomUnknown when none is.
size_t RecordRoom(const ImageRecord* record);

// Registers the record's room for the life of the scope; the capture may
// finish on another thread, so the registry is process-wide. A null record
// registers nothing. Nested scopes of one record restore the outer room.
class ScopedRecordRoom {
 public:
  ScopedRecordRoom(const ImageRecord* record, size_t room);
  ~ScopedRecordRoom();
  ScopedRecordRoom(const ScopedRecordRoom&) = delete;
  ScopedRecordRoom& operator=(const ScopedRecordRoom&) = delete;

 private:
  const ImageRecord* record_;
  size_t previous_;
};

}  // namespace vexa
