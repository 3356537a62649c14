// One thumbnail written as a PNG file.
#pragma once

#include <cstdint>
#include <string>

#include "thumbnailer.h"

namespace plyx::tool {

// Writes the thumbnail of input to output (a PNG), scaled to fit a size x
// size square when size is not 0. The output appears whole or not at all;
// when writing fails, an existing output stays as it was (PutInPlace).
Result MakeThumbnail(Handlers& handlers, const std::string& input, const std::string& output, std::uint32_t size);

}  // namespace plyx::tool
