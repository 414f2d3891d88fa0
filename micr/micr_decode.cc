/*
 * Holds the one process-wide seam pointer, atomic because decoding threads read it while another
 * thread may replace it.
 */
#include "micr/micr_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/params.h"
#include "micr/micr_wave.h"

namespace vexa {
namespace {

std::atomic<MicrDecoderSeam*> g_seam{nullptr};

}  // namespace

void SetMicrDecoderSeam(MicrDecoderSeam* seam) { g_seam.store(seam); }
MicrDecoderSeam* CurrentMicrDecoderSeam() { return g_seam.load(); }

}  // namespace vexa
