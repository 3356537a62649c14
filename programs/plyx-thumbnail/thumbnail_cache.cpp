#include "thumbnail_cache.h"

#include <glib.h>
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

// Whether c stands in a URI's path as it is, as KIO writes it: RFC 2396's
// unreserved characters, what GLib also leaves of its reserved ones in a
// path, and ";[]".
bool KioKeeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-_.!~*'()/:@&=+$,;[]", c) != nullptr && c != 0;
}

// What GLib hands out, freed with g_free.
using GlibText = std::unique_ptr<gchar, void (*)(gpointer)>;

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

// The document's time in microseconds (before 1970: below 0, the
// microseconds within the second still counted up from its start).
std::int64_t Microseconds(const Document& document) {
  return document.mtime * 1000000 + static_cast<std::int64_t>(document.mtimeMicroseconds);
}

// "SECONDS" or "SECONDS.FRACTION", either with a "-" before it: the
// document's time, to the microseconds the fraction has (six places or
// fewer).
bool SameTime(const std::string& text, const Document& document) {
  const std::size_t point = text.find('.');
  const std::string seconds = text.substr(0, point);
  if (point == std::string::npos) return SameNumber(&seconds, document.mtime);
  std::string fraction = text.substr(point + 1);
  const bool negative = !seconds.empty() && seconds[0] == '-';
  const std::string whole = seconds.substr(negative ? 1 : 0);
  if (whole.empty() || whole.size() > 18 || whole.find_first_not_of("0123456789") != std::string::npos ||
      fraction.empty() || fraction.size() > 6 || fraction.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  fraction.resize(6, '0');
  const std::int64_t magnitude = std::stoll(whole) * 1000000 + std::stoll(fraction);
  return (negative ? -magnitude : magnitude) == Microseconds(document);
}

// The document's time with its microseconds, as a decimal number: -0.5 s
// is "-0.500000".
std::string PreciseTime(const Document& document) {
  const std::int64_t micro = Microseconds(document);
  const std::uint64_t magnitude = micro < 0 ? static_cast<std::uint64_t>(-micro) : static_cast<std::uint64_t>(micro);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", micro < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000000),
                static_cast<unsigned long long>(magnitude % 1000000));
  return text;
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

std::string NoRootReason() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const bool noCache = cache == nullptr || cache[0] == '\0';
  const bool noHome = home == nullptr || home[0] == '\0';
  if (noCache && noHome) return "neither XDG_CACHE_HOME nor HOME is set";
  const auto said = [](const char* name, const char* value) {
    return value == nullptr || value[0] == '\0'
               ? std::string(name) + " is not set"
               : std::string(name) + " is not an absolute path (" + Printable(value) + "), and is ignored";
  };
  return said("XDG_CACHE_HOME", cache) + "; " + said("HOME", home);
}

fs::path GlibPath(const fs::path& path) {
  const GlibText canonical(g_canonicalize_filename(path.c_str(), nullptr), g_free);
  return fs::path(canonical.get());
}

std::string GlibUri(const fs::path& absolute) {
  const GlibText uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr), g_free);
  return uri ? std::string(uri.get()) : std::string();
}

std::string KioUri(const fs::path& resolved) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char byte : resolved.native()) {
    const auto c = static_cast<unsigned char>(byte);
    if (KioKeeps(c)) {
      uri += byte;
    } else {
      uri += '%';
      uri += kDigits[c >> 4];
      uri += kDigits[c & 15];
    }
  }
  return uri;
}

bool Describe(const fs::path& path, Document& document, InputFile& file, std::string& error) {
  document.path = GlibPath(path);
  if (Result opened = OpenInput(path.native(), file); opened.outcome != Outcome::kMade) {
    error = opened.message;
    return false;
  }
  // The size and the time of the file opened: the one the handler reads.
  document.mtime = file.mtime;
  document.mtimeMicroseconds = file.mtimeNanoseconds / 1000;
  document.size = file.size;
  const unsigned version = FormatVersionOf(path.native());
  document.mimeType = version != 0 ? "application/x-plyx" + std::to_string(version) : "application/octet-stream";
  // GLib names the file by the path it was given, KIO by the one without
  // symbolic links: the same entry for both where they agree.
  document.uris = {GlibUri(document.path)};
  std::error_code status;
  const fs::path resolved = fs::canonical(document.path, status);
  const std::string kio = status ? document.uris[0] : KioUri(resolved);
  if (kio != document.uris[0]) document.uris.push_back(kio);
  return true;
}

fs::path EntryPath(const fs::path& root, const fs::path& folder, const std::string& uri) {
  const GlibText md5(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1), g_free);
  return root / folder / (std::string(md5.get()) + ".png");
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
      error =
          "cannot make the cache folder " + Printable(made.string()) + ": " + std::generic_category().message(errno);
      return false;
    }
  }
  std::error_code status;
  if (!fs::is_directory(made, status)) {
    error = "cannot make the cache folder " + Printable(made.string()) + ": not a folder";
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
  error = "the thumbnail cache " + Printable(root.string()) + " is not this user's: " + Printable(folder.string()) +
          " belongs to user " + std::to_string(info.st_uid) + ", this program runs as user " + std::to_string(self) +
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
  error = "cannot write " + Printable(entry.string()) + ": " + error;
  return false;
}

}  // namespace plyx::tool::cache
