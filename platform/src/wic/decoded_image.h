// The first frame of an image file, decoded into the pixel format the file
// really holds, and the codecs that make it.
#pragma once

#include <wincodec.h>

#include <cstdint>
#include <vector>

namespace platform::wic {

// Decoders refuse images above this many pixels before allocating for them
// (8192 x 8192; 256 MiB as 32-bit pixels), as libpng's user limits do.
constexpr std::uint64_t kMaxImagePixels = 1ull << 26;

inline bool WithinPixelLimit(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= 0xFFFFFFu && height <= 0xFFFFFFu && width * height <= kMaxImagePixels;
}

struct DecodedImage {
  UINT width = 0;
  UINT height = 0;
  WICPixelFormatGUID format{};
  UINT stride = 0;
  std::vector<BYTE> pixels;
  std::vector<WICColor> palette;  // for 8bppIndexed
  UINT frameCount = 1;
};

// Bits per pixel of the formats this platform knows, 0 for others.
UINT BitsPerPixel(REFWICPixelFormatGUID format);

// Each codec: whether the bytes start like its files, and the decode of
// frame 0 (S_OK or a WINCODEC_ERR_* code). The caller has checked the
// signature.
bool IsPng(const BYTE* data, std::size_t size);
bool IsJpeg(const BYTE* data, std::size_t size);
bool IsGif(const BYTE* data, std::size_t size);
bool IsTiff(const BYTE* data, std::size_t size);
bool IsWebp(const BYTE* data, std::size_t size);
HRESULT DecodePng(const BYTE* data, std::size_t size, DecodedImage& image);
HRESULT DecodeJpeg(const BYTE* data, std::size_t size, DecodedImage& image);
HRESULT DecodeGif(const BYTE* data, std::size_t size, DecodedImage& image);
HRESULT DecodeTiff(const BYTE* data, std::size_t size, DecodedImage& image);
HRESULT DecodeWebp(const BYTE* data, std::size_t size, DecodedImage& image);

// Sizes the pixel buffer for width x height of the image's format, with
// rows of the given bytes; false when it cannot be had.
bool AllocatePixels(DecodedImage& image, UINT rowBytes);

// Checks a CopyPixels request against an image of the given size and bits
// per pixel, as WIC does; fills the whole-image rectangle for a null one.
HRESULT CheckCopyRequest(UINT width, UINT height, UINT bitsPerPixel, const WICRect* rect, UINT stride,
                         UINT bufferSize, const BYTE* buffer, WICRect& checked);

}  // namespace platform::wic
