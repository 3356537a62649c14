// Documents and images for the benchmarks, made in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a picture looks like to a compressor: a drawing (smooth areas), a
// photo (smooth with fine grain) or noise (incompressible).
enum class Picture { kDrawing, kPhoto, kNoise };

// 8-bit RGBA pixels of width x height, rows top to bottom.
std::vector<std::uint8_t> MakeRgba(std::uint32_t width, std::uint32_t height, Picture picture);

// An 8-bit RGBA PNG of those pixels, written by the thumbnailer's encoder.
std::string EncodePng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);
// The same pixels without their alpha, as an 8-bit RGB PNG.
std::string EncodeRgbPng(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

inline std::string MakePng(std::uint32_t width, std::uint32_t height, Picture picture) {
  return EncodePng(MakeRgba(width, height, picture), width, height);
}

// A document of at least `size` bytes whose preview (the image, Base64)
// stands after `before` bytes of other elements.
std::string MakeDocument(const std::string& image, std::size_t before, std::size_t size);

}  // namespace bench
