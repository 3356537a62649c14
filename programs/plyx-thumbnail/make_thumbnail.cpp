/*
 * Has the handlers read a document's thumbnail and encodes it in memory before the output is
 * touched, so a failed read or encoding leaves an existing output alone.
 */
#include "make_thumbnail.h"

#include <new>
#include <vector>

#include "image.h"
#include "document_limits.h"
#include "output_file.h"

namespace plyx::tool {

// The function's try block covers every step; its handler can still use input, but not the locals.
Result MakeThumbnail(Handlers& handlers, const std::string& input, const std::string& output, std::uint32_t size) try {
  Thumbnail thumbnail;
  if (Result read = ReadThumbnail(handlers, input, size, thumbnail); read.outcome != Outcome::kMade) return read;
  std::vector<std::uint8_t> png;
  std::string error;
  if (!EncodeThumbnail(thumbnail.pixels, size, {}, png, error)) {
    return {Outcome::kOutputError, "cannot write " + Printable(output) + ": " + error};
  }
  LimitGuard::Writing writing;
  if (!PutInPlace(png, PathFromUtf8(output), error))
    return {Outcome::kOutputError, "cannot write " + Printable(output) + ": " + error};
  writing.AllDone();
  return {Outcome::kMade, {}};
} catch (const std::bad_alloc&) {
  return {Outcome::kNoThumbnail, "no thumbnail in " + Printable(input) + ": out of memory"};
}

}  // namespace plyx::tool
