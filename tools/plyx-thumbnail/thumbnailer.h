// Making one thumbnail the way the Shell does: find the handler for the
// file's extension, load it, and go through its exports and interfaces.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace plyx::tool {

enum class Outcome {
  kMade,
  kNoThumbnail,   // the handler had none (E_NOTIMPL)
  kInputError,    // the input cannot be read
  kOutputError,   // the output cannot be written
  kModuleError,   // no handler, or it cannot be loaded
};

struct Result {
  Outcome outcome;
  std::string message;  // one line naming the file and the cause
};

// Finds and loads handler modules, each once, for any number of threads.
class Handlers {
 public:
  // With a module path, that module serves every input.
  explicit Handlers(std::string moduleOverride) : moduleOverride_(std::move(moduleOverride)) {}

  // The class factory for the input's handler; COM must be initialised on
  // the calling thread.
  Result FactoryFor(const std::string& input, IClassFactory** factory);

 private:
  Result Load(const std::string& path, HMODULE& module);

  std::string moduleOverride_;
  std::mutex lock_;
  std::map<std::string, HMODULE> loaded_;
};

// Writes the thumbnail of input to output (a PNG), scaled to fit a size x
// size square when size is not 0. The output appears whole or not at all;
// when writing fails, an existing output stays as it was (PutInPlace).
Result MakeThumbnail(Handlers& handlers, const std::string& input, const std::string& output, std::uint32_t size);

// Paths and UTF-8 text.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// UTF-8 and the platform's UTF-16.
std::basic_string<WCHAR> Wide(const std::string& text);
std::string Narrow(const WCHAR* text);

}  // namespace plyx::tool
