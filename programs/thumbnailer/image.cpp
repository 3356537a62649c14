/*
 * Shrinks BGRA pictures to thumbnail size and prepares their pixels for PNG output, leaving the
 * filtering and PNG writing to ScalePremultiplied and EncodePng. EncodeThumbnail calls ScaleToFit,
 * which takes its target size from FitInto; a scaled result comes back premultiplied and must pass
 * through Unpremultiply before encoding. The remaining functions work on rows in memory and keep
 * no state between calls.
 */
#include "image.h"

#include <algorithm>
#include <cstring>

namespace plyx::tool {

void FitInto(std::uint32_t size, std::uint32_t width, std::uint32_t height, std::uint32_t& fitWidth,
             std::uint32_t& fitHeight) {
  fitWidth = width;
  fitHeight = height;
  // With size 0, or when both sides fit, the dimensions stay unchanged, which ScaleToFit takes as
  // the sign to skip scaling.
  if (size == 0 || (width <= size && height <= size)) return;
  if (width >= height) {
    fitWidth = size;
    // The product needs 64 bits, and half the divisor rounds to nearest: 1000 x 300 into 128 gives
    // (38400 + 500) / 1000 = 38.
    fitHeight = static_cast<std::uint32_t>((static_cast<std::uint64_t>(height) * size + width / 2) / width);
  } else {
    fitHeight = size;
    fitWidth = static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) * size + height / 2) / height);
  }
  // A very long picture can round to 0: 5000 x 10 into 128 gives 3780 / 5000 = 0, raised here to
  // 1.
  fitWidth = std::max<std::uint32_t>(fitWidth, 1);
  fitHeight = std::max<std::uint32_t>(fitHeight, 1);
}

bool ScaleToFit(const PixelView& pixels, std::uint32_t size, Alpha alpha, Image& scaled, std::string& error) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FitInto(size, pixels.width, pixels.height, width, height);
  scaled = Image{};
  if (width == pixels.width && height == pixels.height) return true;
  scaled.bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
  scaled.width = width;
  scaled.height = height;
  return ScalePremultiplied(pixels, alpha, scaled.View(), error);
}

bool EncodeThumbnail(const PixelView& pixels, std::uint32_t size, const std::vector<PngText>& text,
                     std::vector<std::uint8_t>& png, std::string& error) {
  Image scaled;
  if (!ScaleToFit(pixels, size, Alpha::kStraight, scaled, error)) return false;
  PngSettings settings;
  settings.text = text;
  // Width 0 means nothing was scaled, so the caller's pixels, already straight alpha, are encoded
  // directly.
  if (scaled.width == 0) return EncodePng(pixels, settings, png, error);
  Unpremultiply(scaled.View());
  return EncodePng(scaled.View(), settings, png, error);
}

void FlipRows(const PixelView& pixels) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(pixels.width) * 4);
  // The rows swap in pairs from the outside in; with an odd height the middle row stays put.
  for (std::uint32_t top = 0, bottom = pixels.height - 1; top < bottom; ++top, --bottom) {
    std::memcpy(row.data(), pixels.Row(top), row.size());
    std::memcpy(pixels.Row(top), pixels.Row(bottom), row.size());
    std::memcpy(pixels.Row(bottom), row.data(), row.size());
  }
}

void MakeOpaque(const PixelView& pixels) {
  // A 32-bit word per pixel, alpha in its top byte on this byte order; the
  // row's length held in a local and a wide index: a loop the compiler
  // turns into vector instructions.
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 4;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    std::uint8_t* row = pixels.Row(y);
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      std::uint32_t pixel;
      std::memcpy(&pixel, row + i, 4);
      pixel |= 0xFF000000u;
      std::memcpy(row + i, &pixel, 4);
    }
  }
}

namespace {

// Whether every alpha of a row is 255: the AND of its pixels, a word each,
// in a loop the compiler turns into vector instructions.
bool OpaqueRow(const std::uint8_t* row, std::size_t rowBytes) {
  std::uint32_t all = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < rowBytes; i += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, row + i, 4);
    all &= pixel;
  }
  // An alpha below 255 has a zero bit, which survives the AND.
  return (all >> 24) == 0xFF;
}

}  // namespace

bool PremultiplyRow(const std::uint8_t* from, std::uint32_t width, std::uint8_t* to) {
  if (OpaqueRow(from, static_cast<std::size_t>(width) * 4)) return false;
  for (std::uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
    // Alpha is read before anything is written, so to may equal from.
    const unsigned a = from[3];
    for (int c = 0; c < 3; ++c) to[c] = a == 255 ? from[c] : static_cast<std::uint8_t>((from[c] * a + 127) / 255);
    to[3] = from[3];
  }
  return true;
}

void Unpremultiply(const PixelView& pixels) {
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    std::uint8_t* p = pixels.Row(y);
    for (std::uint32_t x = 0; x < pixels.width; ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        // Alpha 0 would divide by zero, and a colour above its alpha would exceed 255, hence the
        // cap. Rounding can lose a step: 200 at alpha 128 premultiplies to 100 and returns as
        // 25564 / 128 = 199.
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  }
}

}  // namespace plyx::tool
