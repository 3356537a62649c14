// The imaging objects: palette, decoded frame, format converter, decoder
// and factory.
#pragma once

#include <wincodec.h>

namespace platform::wic {

// A new imaging factory with one reference.
IWICImagingFactory* NewImagingFactory();

}  // namespace platform::wic
