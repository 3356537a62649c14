// The codec behind a frame of this platform's decoders, for its format
// converter: where the codec writes whole rows in 32bppBGRA itself (the same
// pixels the conversion from the frame's own format gives), the converter
// has it write them straight into the caller's buffer. Not part of the
// Windows API; any other source is converted from its own format.
#pragma once

#include <wincodec.h>

#include <memory>

#include "frame_source.h"

namespace platform::wic {

// The frame's codec when source is a frame of this platform's decoders and
// its codec writes 32bppBGRA rows; null for any other source.
std::shared_ptr<FrameSource> BgraRowSource(IWICBitmapSource* source);

}  // namespace platform::wic
