// The codecs beside PNG live in modules of their own next to this library
// (libplyxwin-jpeg.so and so on), each loaded when the first file of its
// kind comes, as Windows' imaging component loads its codecs on demand: a
// process that only decodes PNG never maps libtiff and all it pulls in.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "frame_source.h"

namespace platform::wic {
namespace {

struct CodecModule {
  const char* file;
  std::once_flag loaded;
  OpenFunction open = nullptr;
};

CodecModule jpegModule{"libplyxwin-jpeg.so"};
CodecModule gifModule{"libplyxwin-gif.so"};
CodecModule tiffModule{"libplyxwin-tiff.so"};
CodecModule webpModule{"libplyxwin-webp.so"};

// The folder this library was loaded from, with its slash.
std::string OwnFolder() {
  static const char anchor = 0;
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  const char* slash = std::strrchr(info.dli_fname, '/');
  return slash == nullptr ? std::string() : std::string(info.dli_fname, slash + 1);
}

// A module is loaded once and kept, as COM keeps a codec's DLL; one that
// cannot be loaded leaves its files without a codec.
template <CodecModule& module>
HRESULT OpenFrom(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  std::call_once(module.loaded, [] {
    const std::string path = OwnFolder() + module.file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) module.open = reinterpret_cast<OpenFunction>(dlsym(handle, "PlyxCodecOpen"));
  });
  if (module.open == nullptr) return WINCODEC_ERR_COMPONENTNOTFOUND;
  return module.open(std::move(bytes), source);
}

}  // namespace

bool IsJpeg(const BYTE* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool IsGif(const BYTE* data, std::size_t size) {
  return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool IsTiff(const BYTE* data, std::size_t size) {
  return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                       (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

bool IsWebp(const BYTE* data, std::size_t size) {
  return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

HRESULT OpenJpegModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenFrom<jpegModule>(std::move(bytes), source);
}
HRESULT OpenGifModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenFrom<gifModule>(std::move(bytes), source);
}
HRESULT OpenTiffModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenFrom<tiffModule>(std::move(bytes), source);
}
HRESULT OpenWebpModule(EncodedBytes bytes, std::unique_ptr<FrameSource>& source) {
  return OpenFrom<webpModule>(std::move(bytes), source);
}

}  // namespace platform::wic
