/*
 * Copies the bits of a 32-bit DIB section into a Pixels, then looks up and compares single pixels
 * in that copy. ReadDib has to succeed first; At and Near both go through Bgra, which does no
 * bounds check, so x and y must lie within width and height. A pixel is packed with blue in the
 * low byte and alpha in the high one.
 */
#include "bitmaps.h"

#include <cstdlib>
#include <cstring>

namespace test {

std::uint32_t Pixels::Bgra(LONG x, LONG y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return static_cast<std::uint32_t>(bgra[i]) | (bgra[i + 1] << 8) | (bgra[i + 2] << 16) |
         (static_cast<std::uint32_t>(bgra[i + 3]) << 24);
}

std::string Pixels::At(LONG x, LONG y) const {
  const std::uint32_t v = Bgra(x, y);
  return std::to_string(v & 0xFF) + "," + std::to_string((v >> 8) & 0xFF) + "," + std::to_string((v >> 16) & 0xFF) +
         "," + std::to_string(v >> 24);
}

bool ReadDib(HBITMAP bitmap, Pixels& pixels) {
  DIBSECTION section{};
  // Only a DIB section fills the whole structure; another bitmap yields the smaller BITMAP.
  if (GetObject(bitmap, sizeof section, &section) != sizeof section) return false;
  if (section.dsBm.bmBitsPixel != 32 || section.dsBm.bmBits == nullptr) return false;
  pixels.width = section.dsBm.bmWidth;
  pixels.height = section.dsBm.bmHeight;
  const auto* bits = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
  pixels.bgra.assign(bits, bits + static_cast<std::size_t>(pixels.width) * 4 * pixels.height);
  return true;
}

bool Near(const Pixels& pixels, LONG x, LONG y, int b, int g, int r, int a, int tolerance) {
  const std::uint32_t v = pixels.Bgra(x, y);
  const int channels[4] = {b, g, r, a};
  for (int c = 0; c < 4; ++c) {
    if (std::abs(static_cast<int>((v >> (8 * c)) & 0xFF) - channels[c]) > tolerance) return false;
  }
  return true;
}

}  // namespace test
