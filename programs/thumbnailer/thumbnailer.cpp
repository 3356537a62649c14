/*
 * Turns an input's name into a picture by driving its thumbnail handler through COM directly.
 * ReadThumbnail opens the input and asks Handlers::FactoryFor for a class factory; that in turn
 * uses Locate to choose the module and class ids, and Load to map the module under a lock. The
 * handler is then created, given the stream and asked for a bitmap, whose rows and alpha are put
 * right in place. Every step answers with a Result, and the first that is not kMade ends the work
 * and is passed up. The text functions convert names between UTF-8 and UTF-16 and make them fit
 * for messages.
 */
#include "thumbnailer.h"

#include <shlwapi.h>
#include <thumbcache.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "format_variant.h"
#include "handler_lookup.h"
#include "image.h"
#include "unique_handles.h"

namespace plyx::tool {
namespace {

namespace fs = std::filesystem;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// As the build names its modules (cmake/Deliverables.cmake).
std::string ModuleFileName(unsigned version) {
  return PLYX_MODULE_PREFIX + std::to_string(version) + PLYX_MODULE_SUFFIX;
}

// Whether the section stores its rows bottom to top, as a handler may make
// it (a positive height at creation). GetObject reports a positive height
// for either order, so GDI is asked which stored row it reads as the bottom
// line, with the first and the last stored row marked apart for the moment.
bool StoredBottomUp(HBITMAP bitmap, const PixelView& stored) {
  // With a single row the order makes no difference, and the first and last row would be the same
  // one to mark.
  if (stored.height < 2) return false;
  auto* first = reinterpret_cast<std::uint32_t*>(stored.Row(0));
  auto* last = reinterpret_cast<std::uint32_t*>(stored.Row(stored.height - 1));
  // Only the first pixel of each row is borrowed. Both are put back before the function returns,
  // so the section must be writable and used by nobody else meanwhile.
  const std::uint32_t keptFirst = *first;
  const std::uint32_t keptLast = *last;
  *first = 0x00000000;
  *last = 0x00FFFFFF;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(stored.width);
  info.bmiHeader.biHeight = static_cast<LONG>(stored.height);  // bottom-up: line 0 is the bottom one
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> bottom(stored.width);
  const UniqueDc dc(CreateCompatibleDC(nullptr));
  // Fetches one line, the bottom one. Without a device context the count is 0, and the bitmap is
  // then taken as top to bottom.
  const int lines = dc ? GetDIBits(dc.get(), bitmap, 0, 1, bottom.data(), &info, DIB_RGB_COLORS) : 0;
  *first = keptFirst;
  *last = keptLast;
  // Black in the bottom line means that stored row 0 is the bottom one; white means the last row
  // is, and nothing needs flipping. The top byte is masked out because it is unused in a 32-bit
  // BI_RGB line.
  return lines == 1 && (bottom[0] & 0x00FFFFFF) == 0;
}

}  // namespace

// "a/B.PLYX3" gives ".plyx3". A name without an extension gives an empty string, and so does a
// file called just ".plyx3", which the path library takes as a stem. Only A to Z are changed, so
// the bytes of other UTF-8 characters stay whole.
std::string LowerExtension(const std::string& name) {
  std::string extension = Utf8(PathFromUtf8(name).extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return extension;
}

unsigned FormatVersionOf(const std::string& name) {
  const std::string extension = LowerExtension(name);
  if (extension.size() != 6 || extension.compare(0, 5, ".plyx") != 0) return 0;
  // No digit check is needed: "x" gives 72 and a character below "0" wraps to a huge number,
  // neither of which should match a version in the table. ".plyx12" has already failed on its
  // length.
  const unsigned digit = static_cast<unsigned>(extension[5] - '0');
  for (const auto& variant : kFormatVariants) {
    if (variant.formatVersion == digit) return digit;
  }
  return 0;
}

std::string Printable(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  const auto escape = [&](unsigned char byte) {
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 15];
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // The length of the UTF-8 character starting here, and its smallest
    // code point (overlong forms are no UTF-8).
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above matches no branch. Its
    // length stays 0, which makes it invalid below.
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
      least = 0x10000;
    }
    // A character cut off by the end of the name is invalid, and the loop then reads nothing past
    // the end.
    bool valid = length != 0 && i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9. The
      // overlong C0 AF gives 0x2F, below its least of 0x80, and is refused.
      code = (code << 6) | (next & 0x3F);
    }
    valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
    if (!valid || control) {
      // A control character of two bytes is escaped whole all the same: C2 85 is U+0085, so C2 is
      // written as \xc2, and 85, now a stray byte, follows as \x85.
      escape(lead);  // this byte alone; what follows is looked at anew
      ++i;
      continue;
    }
    shown.append(name, i, length);
    i += length;
  }
  return shown;
}

// The first call measures and the second converts. The length -1 makes the count include the final
// zero, which the resize takes off again: "abc" gives n = 4 and a string of 3. Text after an
// embedded zero is not converted, and a failure gives an empty string.
std::basic_string<WCHAR> Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::basic_string<WCHAR> wide(static_cast<std::size_t>(n), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// The reverse of Wide, with the same count for the final zero. The text must end in a zero.
std::string Narrow(const WCHAR* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(n - 1));
  return narrow;
}

std::vector<fs::path> ProgramModuleFolders() {
  WCHAR self[4096] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
  // A path too long for the buffer is cut and reported with the buffer's full size, so that length
  // is treated as a failure. The empty list leaves Locate with no folder of its own to search.
  if (length == 0 || length >= 4096) return {};
  const fs::path folder = PathFromUtf8(Narrow(self)).parent_path();
#ifdef PLYX_INSTALL_MODULE_DIR
  // For a program in /usr/bin the second folder is PLYX_INSTALL_MODULE_DIR under /usr. The
  // program's own folder comes first and so wins when both hold the module.
  return {folder, folder.parent_path() / PLYX_INSTALL_MODULE_DIR};
#else
  return {folder};
#endif
}

// The lock is held through LoadLibraryW, so two threads asking for one path cannot both load it.
// Paths are compared as spelled. A failure is not remembered, so the next call tries again.
Result Handlers::Load(const std::string& path, HMODULE& module) {
  std::lock_guard<std::mutex> guard(lock_);
  if (auto found = loaded_.find(path); found != loaded_.end()) {
    module = found->second;
    return {Outcome::kMade, {}};
  }
  module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) return {Outcome::kModuleError, "cannot load the thumbnail handler " + Printable(path)};
  loaded_[path] = module;  // kept loaded until the program ends
  return {Outcome::kMade, {}};
}

// Chooses in this order: the module named by hand, the registered handler, then this program's own
// module. The classes come back in the order FactoryFor should try them.
Result Handlers::Locate(const std::string& input, std::string& path, std::vector<CLSID>& classes) {
  const std::string extension = LowerExtension(input);
  const unsigned version = FormatVersionOf(input);

  path = moduleOverride_;
  classes.clear();
  // A first guess from the extension. It is kept for the program's own module and heads the list
  // for one named by hand; a registered handler replaces it below.
  if (version != 0) classes.push_back(GuidFromText(VariantFor(version).clsidText));
  if (path.empty()) {
    // As the Shell does: extension, shellex, CLSID, InprocServer32.
    host::HandlerLocation location;
    const HRESULT found =
        extension.empty() ? REGDB_E_CLASSNOTREG : host::LookupThumbnailHandler(Wide(extension), location);
    if (SUCCEEDED(found)) {
      path = Narrow(location.modulePath.c_str());
      // The registered class replaces the guess, since a registered module need not know this
      // program's class ids.
      classes.assign(1, location.clsid);
    } else if (version != 0) {
      // Not registered: this program's own module for the extension.
      for (const fs::path& folder : ownFolders_) {
        const fs::path candidate = folder / ModuleFileName(version);
        std::error_code ignored;
        // An error, such as a folder that cannot be searched, counts as not found, and the next
        // folder is tried.
        if (fs::is_regular_file(candidate, ignored)) {
          path = Utf8(candidate);
          break;
        }
      }
      if (path.empty()) {
        return {Outcome::kModuleError, "no thumbnail handler for " + Printable(input) + ": " + Printable(extension) +
                                           " is not registered and " + ModuleFileName(version) +
                                           " is not installed beside this program"};
      }
    } else {
      return {Outcome::kModuleError,
              "no thumbnail handler for " + Printable(input) + ": unknown extension '" + Printable(extension) + "'"};
    }
  }
  // A module named by hand may serve any version: ask it for each class.
  if (!moduleOverride_.empty()) {
    for (const auto& variant : kFormatVariants) {
      const CLSID clsid = GuidFromText(variant.clsidText);
      // Classes already listed are left out. For a ".plyx5" input, version 5's class stays first
      // and the other versions follow in table order.
      if (std::none_of(classes.begin(), classes.end(), [&](const CLSID& c) { return IsEqualGUID(c, clsid); })) {
        classes.push_back(clsid);
      }
    }
  }
  return {Outcome::kMade, {}};
}

Result Handlers::FactoryFor(const std::string& input, IClassFactory** factory) {
  *factory = nullptr;
  std::string path;
  std::vector<CLSID> classes;
  if (Result located = Locate(input, path, classes); located.outcome != Outcome::kMade) return located;
  HMODULE module = nullptr;
  if (Result loaded = Load(path, module); loaded.outcome != Outcome::kMade) return loaded;
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr)
    return {Outcome::kModuleError, Printable(path) + " is not a COM server (no DllGetClassObject)"};
  HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
  for (const CLSID& clsid : classes) {
    hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
    // Only "class not available" leads on to the next class. Any other answer, a factory or a
    // different failure, is final, so a real error is not hidden by a later try.
    if (hr != CLASS_E_CLASSNOTAVAILABLE) break;
  }
  if (FAILED(hr))
    return {Outcome::kModuleError,
            Printable(path) + " has no thumbnail class for " + Printable(input) + " (" + Hex(hr) + ")"};
  return {Outcome::kMade, {}};
}

Result ReadThumbnail(Handlers& handlers, const std::string& input, std::uint32_t size, Thumbnail& thumbnail) {
  InputFile file;
  if (Result opened = OpenInput(input, file); opened.outcome != Outcome::kMade) return opened;
  return ReadThumbnail(handlers, input, file.stream.get(), size, thumbnail);
}

Result ReadThumbnail(Handlers& handlers, const std::string& input, IStream* stream, std::uint32_t size,
                     Thumbnail& thumbnail) {
  ComPtr<IClassFactory> factory;
  if (Result found = handlers.FactoryFor(input, factory.put()); found.outcome != Outcome::kMade) return found;
  ComPtr<IInitializeWithStream> init;
  // The handler is asked for its stream interface first because it must be initialised before it
  // can give a thumbnail.
  HRESULT hr = factory->CreateInstance(nullptr, IID_IInitializeWithStream, init.put_void());
  if (FAILED(hr))
    return {Outcome::kModuleError, "the handler for " + Printable(input) + " cannot be created (" + Hex(hr) + ")"};
  factory.reset();
  hr = init->Initialize(stream, STGM_READ);
  ComPtr<IThumbnailProvider> provider;
  // Each step runs only if the one before it succeeded, so the first failure reaches the checks
  // below. A failure from here on counts as kNoThumbnail, not as a fault of the module.
  if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IThumbnailProvider, provider.put_void());
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  // Without a size, the bitmap's own size is wanted; handlers that scale
  // get a generous one.
  if (SUCCEEDED(hr)) hr = provider->GetThumbnail(size != 0 ? size : 1024, &raw, &alpha);
  // Taken over before the result is examined, so the bitmap is released by its owner on every
  // path, including the early returns.
  thumbnail.bitmap.reset(raw);
  if (hr == E_NOTIMPL || (SUCCEEDED(hr) && raw == nullptr))
    return {Outcome::kNoThumbnail, "no thumbnail in " + Printable(input)};
  if (FAILED(hr)) return {Outcome::kNoThumbnail, "no thumbnail in " + Printable(input) + " (" + Hex(hr) + ")"};

  DIBSECTION section{};
  // GetObject fills a whole DIBSECTION only for a DIB section; for another bitmap it returns a
  // smaller size, and there are no pixels to reach directly.
  if (GetObject(thumbnail.bitmap.get(), sizeof section, &section) != sizeof section || section.dsBm.bmBitsPixel != 32 ||
      section.dsBm.bmBits == nullptr || section.dsBm.bmWidth <= 0 || section.dsBm.bmHeight <= 0) {
    return {Outcome::kNoThumbnail, "no thumbnail in " + Printable(input) + ": the handler returned no 32-bit bitmap"};
  }
  // The caller owns the section: its pixels are scaled and written where
  // they are, with no copy of the picture.
  PixelView& pixels = thumbnail.pixels;
  pixels.width = static_cast<std::uint32_t>(section.dsBm.bmWidth);
  pixels.height = static_cast<std::uint32_t>(section.dsBm.bmHeight);
  pixels.stride = static_cast<std::size_t>(section.dsBm.bmWidthBytes);
  pixels.bgra = static_cast<std::uint8_t*>(section.dsBm.bmBits);
  // The view promises rows from top to bottom, so a section stored the other way is turned over
  // before the caller sees it.
  if (StoredBottomUp(thumbnail.bitmap.get(), pixels)) FlipRows(pixels);
  // An unknown alpha type is treated like RGB: the fourth byte may hold anything, often 0, and
  // taken as alpha it could make the picture invisible.
  thumbnail.hasAlpha = alpha == WTSAT_ARGB;
  if (!thumbnail.hasAlpha) MakeOpaque(pixels);
  return {Outcome::kMade, {}};
}

}  // namespace plyx::tool
