// A codec module's one export, which the platform looks up when it loads the
// module (codec_modules.cpp); PLYX_CODEC_OPEN names the codec's open function.
#include "frame_source.h"

extern "C" __attribute__((visibility("default"))) HRESULT PlyxCodecOpen(
    platform::wic::EncodedBytes bytes, std::unique_ptr<platform::wic::FrameSource>& source) {
  return platform::wic::PLYX_CODEC_OPEN(std::move(bytes), source);
}
