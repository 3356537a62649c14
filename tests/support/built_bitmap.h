// The bitmap the handler's builder makes of a picture's bytes, and the
// imaging factory, for the tests of the builder and of the codecs beneath it.
#pragma once

#include <windows.h>

#include <thumbcache.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bitmap_builder.h"
#include "unique_handles.h"

namespace test {

struct Built {
  HRESULT hr;
  plyx::UniqueBitmap bitmap;
  WTS_ALPHATYPE alpha;
};

// Builds the bitmap as the provider does, from a payload of its own.
inline void Build(const std::string& bytes, Built& out, WTS_ALPHATYPE alphaOnEntry = WTSAT_RGB) {
  plyx::ByteArray payload(new BYTE[bytes.size()]);
  if (!bytes.empty()) std::memcpy(payload.get(), bytes.data(), bytes.size());
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x1234));  // cleared on entry
  out.alpha = alphaOnEntry;
  out.hr = CreateThumbnailBitmap(std::move(payload), static_cast<std::uint32_t>(bytes.size()), &bitmap, &out.alpha);
  out.bitmap.reset(bitmap);
}

inline plyx::ComPtr<IWICImagingFactory> Factory() {
  plyx::ComPtr<IWICImagingFactory> factory;
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             factory.put_void()),
            S_OK);
  return factory;
}

// One pixel expected at x, y: b, g, r, a.
struct PixelCheck {
  LONG x, y;
  int b, g, r, a;
};

// The quadrants of tests/data/make-images.sh's 32 x 32 fixtures: red,
// half-transparent green, transparent, blue.
inline const std::vector<PixelCheck> kQuadrants = {
    {4, 4, 0, 0, 255, 255}, {20, 4, 0, 255, 0, 128}, {4, 20, 0, 0, 0, 0}, {20, 20, 255, 0, 0, 255}};

}  // namespace test
