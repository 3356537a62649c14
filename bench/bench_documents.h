// Documents and images for the benchmarks, made in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A PNG of width x height: a smooth picture (compresses like a drawing) or
// noise (compresses not at all).
std::string MakePng(std::uint32_t width, std::uint32_t height, bool noise);

// A document of at least `size` bytes whose preview (the image, Base64)
// stands after `before` bytes of other elements.
std::string MakeDocument(const std::string& image, std::size_t before, std::size_t size);

}  // namespace bench
