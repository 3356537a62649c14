// Getting one thumbnail the way the Shell does: find the handler for the
// file's extension, load it, and go through its exports and interfaces.
// Shared by the hosts of the handler (plyx-thumbnail, the KDE plugin).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "image.h"
#include "unique_handles.h"

namespace plyx::tool {

enum class Outcome {
  kMade,
  kUpToDate,     // nothing to make: what was made before is current
  kNoThumbnail,  // the handler had none (E_NOTIMPL)
  kInputError,   // the input cannot be read
  kOutputError,  // the output cannot be written
  kModuleError,  // no handler, or it cannot be loaded
  kPastALimit,   // the document went past a limit of this run (CPU, memory, time)
  kCrashed,      // the process that was making it ended abnormally
  kStopped,      // that process was ended from outside, not by the document
};

struct Result {
  Outcome outcome;
  std::string message;  // one line naming the file and the cause
};

// A file name's extension in lower case (ASCII, as the PLYX extensions are).
std::string LowerExtension(const std::string& name);

// The format version a file name's extension names (".plyx3" to ".plyx6",
// in any case), or 0.
unsigned FormatVersionOf(const std::string& name);

// Where this program keeps its own modules: beside it (Windows, build
// tree), or, installed, in its private folder under the prefix its bin
// folder is in.
std::vector<std::filesystem::path> ProgramModuleFolders();

// Finds and loads handler modules, each once, for any number of threads.
class Handlers {
 public:
  // With a module path, that module serves every input. Otherwise the
  // registered handler does, or else the host's own module in ownFolders.
  Handlers(std::string moduleOverride, std::vector<std::filesystem::path> ownFolders)
      : moduleOverride_(std::move(moduleOverride)), ownFolders_(std::move(ownFolders)) {}

  // The class factory for the input's handler; COM must be initialised on
  // the calling thread.
  Result FactoryFor(const std::string& input, IClassFactory** factory);

  // The module that serves the input and the classes to ask it for, found
  // as FactoryFor finds them, without loading it.
  Result Locate(const std::string& input, std::string& path, std::vector<CLSID>& classes);

 private:
  Result Load(const std::string& path, HMODULE& module);

  std::string moduleOverride_;
  std::vector<std::filesystem::path> ownFolders_;
  std::mutex lock_;
  std::map<std::string, HMODULE> loaded_;
};

// The handler's picture of one input: the bitmap it returned, owned here,
// and its pixels, which the caller may change in place: rows top to bottom,
// straight alpha, opaque where the handler said the picture has no alpha.
struct Thumbnail {
  UniqueBitmap bitmap;
  PixelView pixels;
  bool hasAlpha = false;  // false: every pixel was made opaque
};

// An input open for reading: the stream its handler reads, and the size
// and modification time of that same file (Linux).
struct InputFile {
  ComPtr<IStream> stream;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds, as stat reports them
  std::uint32_t mtimeNanoseconds = 0;
};

// Opens the input, once, for the handler to read (input_linux.cpp: the
// bytes of the name as given; input_windows.cpp: the name in UTF-16).
// kMade, or the reason it cannot be read.
Result OpenInput(const std::string& input, InputFile& file);

// Asks the input's handler for its thumbnail, for a size x size square (0:
// the bitmap's own size is wanted). kMade with the picture, or the reason
// there is none; COM must be initialised on the calling thread.
Result ReadThumbnail(Handlers& handlers, const std::string& input, std::uint32_t size, Thumbnail& thumbnail);
// The same, from the input's stream as OpenInput opened it.
Result ReadThumbnail(Handlers& handlers, const std::string& input, IStream* stream, std::uint32_t size,
                     Thumbnail& thumbnail);

// Paths and UTF-8 text.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A name as a message shows it: every byte that is not part of a printable
// UTF-8 character (control characters, escape sequences, newlines, bytes
// of no valid UTF-8) written as \xHH, so that no name can move the cursor,
// retitle a terminal or fake a line. What is printable is kept as it is,
// backslashes too (Windows' paths): quoting twice changes nothing.
std::string Printable(const std::string& name);

// UTF-8 and the platform's UTF-16.
std::basic_string<WCHAR> Wide(const std::string& text);
std::string Narrow(const WCHAR* text);

}  // namespace plyx::tool
