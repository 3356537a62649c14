// The bytes behind a stream made by SHCreateMemStream, for this platform's
// imaging code, which reads them where they are, as WIC reads a memory
// stream without a copy of its own. Not part of the Windows API.
#pragma once

#include <objidl.h>

#include <cstddef>

namespace platform {

// The bytes from the stream's position to its end, valid while the stream
// lives and nobody writes to it; false for any other kind of stream.
bool MemoryStreamBytes(IStream* stream, const BYTE** data, std::size_t* size);

}  // namespace platform
