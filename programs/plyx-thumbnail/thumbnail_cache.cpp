#include "thumbnail_cache.h"

#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "build_info.h"
#include "md5.h"
#include "output_file.h"
#include "thumbnailer.h"

namespace plyx::tool::cache {
namespace {

namespace fs = std::filesystem;

// An entry larger than this is no thumbnail of ours, nor of anyone's.
constexpr std::uintmax_t kLargestEntry = 64u << 20;

// A file being written beside an entry lives for the time one write takes;
// one this old was left by a run that was ended.
constexpr auto kLeftoverAge = std::chrono::hours(1);

// Whether name is an entry's ("<32 hex digits>.png") with kPartMark after it.
bool IsLeftover(const std::string& name) {
  const std::string entry = ".png" + std::string(kPartMark);
  return name.size() > 32 + entry.size() && name.compare(32, entry.size(), entry) == 0 &&
         name.find_first_not_of("0123456789abcdef") >= 32;
}

// Whether c stands in a URI's path as it is: RFC 2396's unreserved
// characters, and what GLib also leaves of its reserved ones in a path.
bool GlibKeeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-_.!~*'()/:@&=+$,", c) != nullptr && c != 0;
}

std::string FileUri(const std::string& path, bool (*keeps)(unsigned char)) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    if (keeps(c)) {
      uri += byte;
    } else {
      uri += '%';
      uri += kDigits[c >> 4];
      uri += kDigits[c & 15];
    }
  }
  return uri;
}

// Every text chunk of a PNG before its pixels, or false when it is none.
bool ReadText(const fs::path& file, std::vector<PngText>& text) {
  std::error_code status;
  const std::uintmax_t size = fs::file_size(file, status);
  if (status || size > kLargestEntry) return false;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return false;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  std::uint32_t count = 0;
  if (!ctx || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return false;
  const int found = spng_get_text(ctx.get(), nullptr, &count);
  if (found == SPNG_ECHUNKAVAIL) return true;  // a PNG without text
  if (found != 0) return false;
  std::vector<spng_text> chunks(count);
  if (spng_get_text(ctx.get(), chunks.data(), &count) != 0) return false;
  for (const spng_text& chunk : chunks) text.push_back({chunk.keyword, std::string(chunk.text, chunk.length)});
  return true;
}

const std::string* Find(const std::vector<PngText>& text, const char* keyword) {
  for (const PngText& chunk : text) {
    if (chunk.keyword == keyword) return &chunk.text;
  }
  return nullptr;
}

// A decimal number, all of it.
bool SameNumber(const std::string* text, std::int64_t number) {
  if (text == nullptr || text->empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value == number;
}

// "SECONDS" or "SECONDS.FRACTION": the document's time, to the microseconds
// the fraction has (six places or fewer).
bool SameTime(const std::string& text, const Document& document) {
  const std::size_t point = text.find('.');
  const std::string seconds = text.substr(0, point);
  if (!SameNumber(&seconds, document.mtime)) return false;
  if (point == std::string::npos) return true;
  std::string fraction = text.substr(point + 1);
  if (fraction.empty() || fraction.size() > 6 || fraction.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  fraction.resize(6, '0');
  return std::stoul(fraction) == document.mtimeMicroseconds;
}

// The document's time with its microseconds.
std::string PreciseTime(const Document& document) {
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%06u", static_cast<unsigned>(document.mtimeMicroseconds));
  return std::to_string(document.mtime) + fraction;
}

}  // namespace

const Flavor* FlavorNamed(const std::string& name) {
  for (const Flavor& flavor : kFlavors) {
    if (name == flavor.name) return &flavor;
  }
  return nullptr;
}

fs::path FailFolder() { return fs::path("fail") / ("plyx-thumbnail-" PLYX_VERSION); }

fs::path Root() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "thumbnails";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "thumbnails";
  return {};
}

std::string GlibUri(const fs::path& absolute) { return FileUri(absolute.string(), GlibKeeps); }

std::string KioUri(const fs::path& resolved) {
  return FileUri(resolved.string(), [](unsigned char c) { return GlibKeeps(c) || c == ';' || c == '[' || c == ']'; });
}

bool Describe(const fs::path& path, Document& document, std::string& error) {
  std::error_code status;
  document.path = fs::absolute(path, status).lexically_normal();
  struct stat info {};
  if (status || stat(document.path.c_str(), &info) != 0) {
    error = "cannot read " + path.string() + ": " + std::generic_category().message(status ? status.value() : errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot read " + path.string() + ": not a file";
    return false;
  }
  document.mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  document.mtimeMicroseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec / 1000);
  document.size = static_cast<std::uint64_t>(info.st_size);
  const unsigned version = FormatVersionOf(path.string());
  document.mimeType = version != 0 ? "application/x-plyx" + std::to_string(version) : "application/octet-stream";
  // GLib names the file by the path it was given, KIO by the one without
  // symbolic links: the same entry for both where they agree.
  document.uris = {GlibUri(document.path)};
  const fs::path resolved = fs::canonical(document.path, status);
  const std::string kio = status ? document.uris[0] : KioUri(resolved);
  if (kio != document.uris[0]) document.uris.push_back(kio);
  return true;
}

fs::path EntryPath(const fs::path& root, const fs::path& folder, const std::string& uri) {
  return root / folder / (Md5Hex(uri) + ".png");
}

bool IsCurrent(const fs::path& entry, const std::string& uri, const Document& document) {
  std::vector<PngText> text;
  if (!ReadText(entry, text)) return false;
  const std::string* named = Find(text, "Thumb::URI");
  const std::string* size = Find(text, "Thumb::Size");
  bool timed = false;
  for (const PngText& chunk : text) {
    if (chunk.keyword != "Thumb::MTime") continue;
    if (!SameTime(chunk.text, document)) return false;
    timed = true;
  }
  return timed && named != nullptr && *named == uri &&
         (size == nullptr || SameNumber(size, static_cast<std::int64_t>(document.size)));
}

std::vector<PngText> EntryText(const std::string& uri, const Document& document) {
  return {{"Thumb::URI", uri},
          {"Thumb::MTime", PreciseTime(document)},
          {"Thumb::MTime", std::to_string(document.mtime)},
          {"Thumb::Size", std::to_string(document.size)},
          {"Thumb::Mimetype", document.mimeType},
          {"Software", "plyx-thumbnail " PLYX_VERSION}};
}

bool EncodeFailure(const std::string& uri, const Document& document, std::vector<std::uint8_t>& png,
                   std::string& error) {
  std::uint8_t clear[4] = {0, 0, 0, 0};
  PngSettings settings;
  settings.text = EntryText(uri, document);
  return EncodePng(PixelView{1, 1, 4, clear}, settings, png, error);
}

bool MakeFolder(const fs::path& root, const fs::path& folder, std::string& error) {
  // Every missing folder from the top down, the cache home's too (the base
  // directory rules want 0700 for it as well).
  fs::path made;
  for (const fs::path& part : root / folder) {
    made /= part;
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the cache folder " + made.string() + ": " + std::generic_category().message(errno);
      return false;
    }
  }
  std::error_code status;
  if (!fs::is_directory(made, status)) {
    error = "cannot make the cache folder " + made.string() + ": not a folder";
    return false;
  }
  return true;
}

bool OwnedHere(const fs::path& root, std::string& error) {
  struct stat info {};
  fs::path folder = root;
  while (stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT || folder == folder.parent_path()) return true;  // reported when it is made
    folder = folder.parent_path();
  }
  const uid_t self = geteuid();
  if (info.st_uid == self || (info.st_uid == 0 && folder != root)) return true;
  error = "the thumbnail cache " + root.string() + " is not this user's: " + folder.string() + " belongs to user " +
          std::to_string(info.st_uid) + ", this program runs as user " + std::to_string(self) +
          " (is HOME or XDG_CACHE_HOME another user's?)";
  return false;
}

std::size_t RemoveLeftovers(const fs::path& folder) {
  std::error_code status;
  std::size_t removed = 0;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator walk(folder, status), end; !status && walk != end; walk.increment(status)) {
    std::error_code ignored;
    if (!IsLeftover(walk->path().filename().string()) || !walk->is_regular_file(ignored)) continue;
    const auto written = walk->last_write_time(ignored);
    if (!ignored && now - written > kLeftoverAge && fs::remove(walk->path(), ignored)) ++removed;
  }
  return removed;
}

bool PutEntry(const std::vector<std::uint8_t>& png, const fs::path& entry, std::string& error) {
  if (ReplaceFile(png, entry, 0600, error)) return true;
  error = "cannot write " + entry.string() + ": " + error;
  return false;
}

}  // namespace plyx::tool::cache
