// A thumbnail on its way to a PNG file, and the two steps that depend on the
// platform's imaging: scaling and writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plyx::tool {

// Straight-alpha BGRA, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// The size that fits a size x size square with the same aspect ratio; never
// larger than the image, never below 1 pixel.
void FitInto(std::uint32_t size, std::uint32_t width, std::uint32_t height, std::uint32_t& fitWidth,
             std::uint32_t& fitHeight);

// In place, between straight and premultiplied alpha.
void Premultiply(std::vector<std::uint8_t>& bgra);
void Unpremultiply(std::vector<std::uint8_t>& bgra);

// Scales down to fit; filtering runs on premultiplied alpha so that
// transparent pixels do not bleed their colour. False with a reason.
bool ScaleToFit(const Image& image, std::uint32_t size, Image& scaled, std::string& error);

// The platform's filter: premultiplied BGRA from source to the size of
// scaled, whose pixels it fills.
bool ScalePremultiplied(const Image& source, Image& scaled, std::string& error);

// Writes an 8-bit RGBA, non-interlaced PNG with straight alpha to path.
bool WritePng(const Image& image, const std::string& path, std::string& error);

}  // namespace plyx::tool
