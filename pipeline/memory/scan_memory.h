// The image buffers of the document scan pipeline, as other folders see
// them.
#pragma once

namespace vexa {

// Frees the pipeline's image buffers; the next scan allocates them again,
// sized by the model. Called at exit and when "Image Too Long" (parameter
// 244) changes on a QV910.
void OVXScanReleaseMemory();

}  // namespace vexa
