/*
 * Settles what has to be known before pixels are copied: how many bits a pixel of a format takes,
 * and whether a caller's rectangle, stride and buffer fit the image. Neither function keeps state
 * between calls.
 */
#include "frame_source.h"

namespace platform::wic {

UINT BitsPerPixel(REFWICPixelFormatGUID format) {
  struct Entry {
    const GUID* format;
    UINT bits;
  };
  static const Entry entries[] = {
      {&GUID_WICPixelFormat1bppIndexed, 1}, {&GUID_WICPixelFormat2bppIndexed, 2}, {&GUID_WICPixelFormat4bppIndexed, 4},
      {&GUID_WICPixelFormatBlackWhite, 1},  {&GUID_WICPixelFormat2bppGray, 2},    {&GUID_WICPixelFormat4bppGray, 4},
      {&GUID_WICPixelFormat8bppIndexed, 8}, {&GUID_WICPixelFormat8bppGray, 8},    {&GUID_WICPixelFormat16bppGray, 16},
      {&GUID_WICPixelFormat24bppBGR, 24},   {&GUID_WICPixelFormat24bppRGB, 24},   {&GUID_WICPixelFormat32bppBGR, 32},
      {&GUID_WICPixelFormat32bppBGRA, 32},  {&GUID_WICPixelFormat32bppPBGRA, 32}, {&GUID_WICPixelFormat32bppRGBA, 32},
      {&GUID_WICPixelFormat32bppPRGBA, 32}, {&GUID_WICPixelFormat48bppRGB, 48},   {&GUID_WICPixelFormat64bppRGBA, 64},
      {&GUID_WICPixelFormat64bppPRGBA, 64}, {&GUID_WICPixelFormat32bppCMYK, 32},  {&GUID_WICPixelFormat64bppCMYK, 64},
  };
  for (const auto& entry : entries) {
    if (IsEqualGUID(format, *entry.format)) return entry.bits;
  }
  // Zero doubles as "unknown format"; FormatConverter::Initialize refuses a source on it.
  return 0;
}

HRESULT CheckCopyRequest(UINT width, UINT height, UINT bitsPerPixel, const WICRect* rect, UINT stride, UINT bufferSize,
                         const BYTE* buffer, WICRect& checked) {
  if (buffer == nullptr) return E_INVALIDARG;
  if (rect == nullptr) {
    checked = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  } else {
    checked = *rect;
  }
  // All in 64-bit: no sum or product of the request can wrap.
  const std::int64_t x = checked.X;
  const std::int64_t y = checked.Y;
  const std::int64_t w = checked.Width;
  const std::int64_t h = checked.Height;
  // Empty rectangles are refused along with those that reach outside the image.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height) return E_INVALIDARG;
  // Rounded up to whole bytes: 5 pixels of 1 bit take (5 + 7) / 8 = 1 byte.
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(w) * bitsPerPixel + 7) / 8;
  if (stride < rowBytes) return E_INVALIDARG;
  // The last row needs its pixels but not the padding after them: 10 x 3 pixels of 24 bits at
  // stride 32 need 32 * 2 + 30 = 94 bytes, not 96.
  const std::uint64_t needed = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(h - 1) + rowBytes;
  if (bufferSize < needed) return WINCODEC_ERR_INSUFFICIENTBUFFER;
  return S_OK;
}

}  // namespace platform::wic
