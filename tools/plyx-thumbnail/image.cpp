/*
 * Shrinks an image to fit a square, keeping its aspect ratio. An image that already fits is copied
 * unchanged; otherwise a premultiplied copy goes through the platform's filter and the result is
 * turned back to straight alpha.
 */
#include "image.h"

#include <algorithm>

namespace plyx::tool {

void FitInto(std::uint32_t size, std::uint32_t width, std::uint32_t height, std::uint32_t& fitWidth,
             std::uint32_t& fitHeight) {
  fitWidth = width;
  fitHeight = height;
  // A size of 0 means no limit.
  if (size == 0 || (width <= size && height <= size)) return;
  if (width >= height) {
    fitWidth = size;
    // Rounds to nearest, in 64 bits so the product cannot wrap: 300x200 into 256 gives (51200 +
    // 150) / 300 = 171.
    fitHeight = static_cast<std::uint32_t>((static_cast<std::uint64_t>(height) * size + width / 2) / width);
  } else {
    fitHeight = size;
    fitWidth = static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) * size + height / 2) / height);
  }
  // A very flat image can round to 0: 10000x10 into 256 does.
  fitWidth = std::max<std::uint32_t>(fitWidth, 1);
  fitHeight = std::max<std::uint32_t>(fitHeight, 1);
}

bool ScaleToFit(const Image& image, std::uint32_t size, Image& scaled, std::string& error) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FitInto(size, image.width, image.height, width, height);
  if (width == image.width && height == image.height) {
    scaled = image;
    return true;
  }
  Image source = image;
  Premultiply(source.bgra);
  scaled.width = width;
  scaled.height = height;
  scaled.bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (!ScalePremultiplied(source, scaled, error)) return false;
  Unpremultiply(scaled.bgra);
  return true;
}

void Premultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    for (int c = 0; c < 3; ++c) bgra[i + c] = static_cast<std::uint8_t>((bgra[i + c] * a + 127) / 255);
  }
}

void Unpremultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    for (int c = 0; c < 3; ++c) {
      // Alpha 0 leaves no colour to recover. The cap catches a colour above its alpha: 130 at
      // alpha 128 would give 259.
      bgra[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (bgra[i + c] * 255u + a / 2) / a));
    }
  }
}

}  // namespace plyx::tool
