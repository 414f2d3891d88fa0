// The image buffers of the document scan pipeline, as other folders see
// them.
#pragma once

#include "vexa/types.h"

namespace vexa {

// Frees the pipeline's image buffers; the next scan allocates them again,
// sized by the model. Called at exit and when "Image Too Long" (parameter
// 244) changes on a QV910.
void OVXScanReleaseMemory();

// The pipeline's ultraviolet image buffer, allocated on the first call
// (16,000,000 bytes; on a QV910 sized by "Image Too Long Size"); nullptr
// when it cannot be had. The QV910 back end delivers its UV front into it.
ImageRecord* ScanGetUVBuffer();

}  // namespace vexa
