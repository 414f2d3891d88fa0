// The QV910's sensor word.
#pragma once

#include <cstdint>

namespace vexa {

// OVX_QV910_Sensors(word): the sensor word, bits 0 to 17 of the device's
// status record (the bits of value 0x8000 and 0x10000 exchanged from the
// device's order), also stored in *word; or a negative status when the
// status record cannot be read (the word then left as it was).
int32_t OVX_QV910_Sensors(uint32_t* word);

}  // namespace vexa
