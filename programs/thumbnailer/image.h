// A thumbnail on its way to a PNG file, and the two steps that depend on the
// platform's imaging: scaling and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plyx::tool {

// BGRA pixels in memory someone else owns (the handler's DIB section, or an
// Image), rows top to bottom, stride bytes apart.
struct PixelView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::uint8_t* bgra = nullptr;

  std::uint8_t* Row(std::uint32_t y) const { return bgra + y * stride; }
};

// Pixels this tool owns: the scaled thumbnail.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;

  PixelView View() { return {width, height, static_cast<std::size_t>(width) * 4, bgra.data()}; }
};

// The size that fits a size x size square with the same aspect ratio; never
// larger than the image, never below 1 pixel.
void FitInto(std::uint32_t size, std::uint32_t width, std::uint32_t height, std::uint32_t& fitWidth,
             std::uint32_t& fitHeight);

// In place: every alpha 255.
void MakeOpaque(const PixelView& pixels);

// In place, between straight and premultiplied alpha. Opaque pixels are
// the same either way; rows of them cost one quick look.
void Premultiply(const PixelView& pixels);
void Unpremultiply(const PixelView& pixels);

// Encodes straight-alpha pixels as a PNG, scaled down first to fit a size x
// size square when they are larger (size 0: never scaled). Scaling filters
// premultiplied alpha, so that transparent pixels do not bleed their colour;
// the pixels are premultiplied in place for it and stay so: no copy of the
// whole picture is made. False with a reason.
bool EncodeThumbnail(const PixelView& pixels, std::uint32_t size, std::vector<std::uint8_t>& png, std::string& error);

// Turns rows stored bottom to top into rows top to bottom, in place.
void FlipRows(const PixelView& pixels);

// The platform's filter: premultiplied BGRA from source to the size of
// scaled, whose pixels it fills.
bool ScalePremultiplied(const PixelView& source, const PixelView& scaled, std::string& error);

// Encodes an 8-bit RGBA, non-interlaced PNG with straight alpha.
bool EncodePng(const PixelView& pixels, std::vector<std::uint8_t>& png, std::string& error);

}  // namespace plyx::tool
