/*
 * Builds the conversions' single shared state on first use, with IQAStatusFile preset.
 */
#include "image/loader/loader_state.h"

#include "vexa/image_tools.h"

namespace vexa {

ConversionState& GetConversionState() {
  static ConversionState state{&::IQAStatusFile};
  return state;
}

void SetConversionIqaCall(IqaStatusFileCall call) {
  // The atomic store lets other threads load the pointer meanwhile.
  GetConversionState().iqaStatusFile.store(call ? call : &::IQAStatusFile);
}

}  // namespace vexa
