// Reading back the pixels of a DIB section, for both targets.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct Pixels {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint8_t> bgra;  // rows in memory order

  // B, G, R, A of one pixel, as "b,g,r,a".
  std::string At(LONG x, LONG y) const;
  std::uint32_t Bgra(LONG x, LONG y) const;
};

// The bits in memory order: for a top-down DIB section, the first row is
// the top one. (GetObject reports a positive height either way.) False when
// the handle is no 32-bit DIB section.
bool ReadDib(HBITMAP bitmap, Pixels& pixels);

// Whether each channel of pixel (x, y) is within tolerance of b, g, r, a.
bool Near(const Pixels& pixels, LONG x, LONG y, int b, int g, int r, int a, int tolerance);

}  // namespace test
