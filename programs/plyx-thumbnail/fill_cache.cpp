#include "fill_cache.h"

#include <algorithm>
#include <new>
#include <map>
#include <system_error>

#include "batch.h"
#include "image.h"
#include "document_limits.h"

namespace plyx::tool {
namespace {

namespace fs = std::filesystem;

// Whether the thumbnail cache holds path (lexically: the cache is named
// by its path, as the desktops name it).
bool InCache(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// A flavor's picture to make, and the document's URIs it is wanted under.
struct Wanted {
  const cache::Flavor* flavor;
  std::vector<std::string> uris;
};

// The flavors whose entries are not current, the largest box first; none
// when the document's failure record is current.
std::vector<Wanted> Stale(const cache::Document& document, const CacheRequest& request) {
  std::vector<Wanted> wanted;
  if (!request.force) {
    for (const std::string& uri : document.uris) {
      if (cache::IsCurrent(cache::EntryPath(request.root, cache::FailFolder(), uri), uri, document)) return wanted;
    }
  }
  for (const cache::Flavor* flavor : request.flavors) {
    Wanted stale{flavor, {}};
    for (const std::string& uri : document.uris) {
      if (request.force || !cache::IsCurrent(cache::EntryPath(request.root, flavor->name, uri), uri, document)) {
        stale.uris.push_back(uri);
      }
    }
    if (!stale.uris.empty()) wanted.push_back(stale);
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.flavor->size > b.flavor->size; });
  return wanted;
}

// "WHAT INPUT: ERROR", the message of a step that failed on a document.
std::string Failed(const char* what, const std::string& input, const std::string& error) {
  std::string message = what;
  message.append(input).append(": ").append(error);
  return message;
}

// Records that the document has no thumbnail, for the reason given.
Result WriteFailure(const cache::Document& document, const CacheRequest& request, Result reason) {
  const std::string input = Printable(Utf8(document.path));
  std::string error;
  if (!cache::MakeFolder(request.root, cache::FailFolder(), error)) return {Outcome::kOutputError, error};
  LimitGuard::Writing writing;
  for (const std::string& uri : document.uris) {
    std::vector<std::uint8_t> png;
    if (!cache::EncodeFailure(uri, document, png, error)) {
      return {Outcome::kOutputError, Failed("cannot make the failure record of ", input, error)};
    }
    if (!cache::PutEntry(png, cache::EntryPath(request.root, cache::FailFolder(), uri), error)) {
      return {Outcome::kOutputError, error};
    }
  }
  return reason;
}

}  // namespace

std::vector<std::string> FindDocuments(const std::vector<std::string>& paths, bool recursive, const fs::path& cacheRoot,
                                       std::vector<std::string>& problems) {
  // Each document once, however it is named (a.plyx6, ./a.plyx6,
  // dir/../a.plyx6 are one URI), under the name it was first found by.
  std::map<fs::path, fs::path> found;
  const auto add = [&](const fs::path& path) { found.emplace(cache::GlibPath(path), path); };
  for (const std::string& given : paths) {
    std::error_code status;
    const fs::path path = PathFromUtf8(given);
    if (!fs::is_directory(path, status)) {
      add(path);  // a file named is read, or reported, as it is
      continue;
    }
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      if (FormatVersionOf(Utf8(entry.path().filename())) != 0 && entry.is_regular_file(ignored) &&
          !InCache(cache::GlibPath(entry.path()), cacheRoot)) {
        add(entry.path());
      }
    };
    // Folder by folder: one that cannot be read is named, and the others
    // are still read. Links to folders are not followed (no loops).
    std::vector<fs::path> folders = {path};
    while (!folders.empty()) {
      const fs::path folder = folders.back();
      folders.pop_back();
      std::error_code reading;
      fs::directory_iterator walk(folder, reading), end;
      for (; !reading && walk != end; walk.increment(reading)) {
        std::error_code ignored;
        if (recursive && walk->is_directory(ignored) && !walk->is_symlink(ignored)) {
          folders.push_back(walk->path());
        } else {
          take(*walk);
        }
      }
      if (reading) problems.push_back("cannot read the folder " + Printable(Utf8(folder)) + ": " + reading.message());
    }
  }
  std::vector<std::string> documents;
  documents.reserve(found.size());
  for (const auto& [key, path] : found) documents.push_back(Utf8(path));
  return documents;
}

Result FillEntries(Handlers& handlers, const std::string& input, const CacheRequest& request,
                   const LimitGuard* limits) try {
  cache::Document document;
  InputFile file;
  std::string error;
  if (!cache::Describe(PathFromUtf8(input), document, file, error)) return {Outcome::kInputError, error};
  const std::vector<Wanted> wanted = Stale(document, request);
  if (wanted.empty()) return {Outcome::kUpToDate, {}};

  // The picture of the file described, read through its descriptor.
  Thumbnail thumbnail;
  Result read = ReadThumbnail(handlers, input, file.stream.get(), wanted.front().flavor->size, thumbnail);
  // A document the memory limit stopped may well have a preview: no record.
  if (read.outcome == Outcome::kNoThumbnail && limits != nullptr && limits->MemoryReached()) {
    return {Outcome::kPastALimit, limits->MemoryMessage()};
  }
  if (read.outcome == Outcome::kNoThumbnail) return WriteFailure(document, request, read);
  if (read.outcome != Outcome::kMade) return read;

  // Every entry made first, then all written at once.
  std::vector<std::pair<fs::path, std::vector<std::uint8_t>>> entries;
  for (const Wanted& entry : wanted) {
    Image scaled;
    if (!ScaleToFit(thumbnail.pixels, entry.flavor->size, Alpha::kStraight, scaled, error)) {
      return {Outcome::kOutputError, Failed("cannot make the thumbnail of ", Printable(input), error)};
    }
    if (scaled.width != 0) Unpremultiply(scaled.View());
    const PixelView picture = scaled.width != 0 ? scaled.View() : thumbnail.pixels;
    for (const std::string& uri : entry.uris) {
      PngSettings settings;
      settings.text = cache::EntryText(uri, document);
      entries.emplace_back(cache::EntryPath(request.root, entry.flavor->name, uri), std::vector<std::uint8_t>{});
      if (!EncodePng(picture, settings, entries.back().second, error)) {
        return {Outcome::kOutputError, Failed("cannot make the thumbnail of ", Printable(input), error)};
      }
    }
  }
  LimitGuard::Writing writing;
  for (const auto& [path, png] : entries) {
    if (!cache::MakeFolder(request.root, path.parent_path().filename(), error) || !cache::PutEntry(png, path, error)) {
      return {Outcome::kOutputError, error};
    }
  }
  // A failure recorded before, now outdated, goes: the document has
  // thumbnails.
  for (const std::string& uri : document.uris) {
    std::error_code ignored;
    fs::remove(cache::EntryPath(request.root, cache::FailFolder(), uri), ignored);
  }
  writing.AllDone();
  return {Outcome::kMade, {}};
} catch (const std::bad_alloc&) {
  // Memory this run did not have, not a fault of the document's: no record.
  if (limits != nullptr && limits->MemoryLimited()) return {Outcome::kPastALimit, limits->MemoryMessage()};
  return {Outcome::kStopped, "cannot make the thumbnail of " + Printable(input) + ": out of memory"};
}

Result FillEntriesInChild(const std::string& input, const CacheRequest& request,
                          const std::vector<std::string>& arguments) {
  cache::Document document;
  InputFile file;
  std::string error;
  if (!cache::Describe(PathFromUtf8(input), document, file, error)) return {Outcome::kInputError, error};
  file.stream.reset();  // the child opens it for itself
  if (Stale(document, request).empty()) return {Outcome::kUpToDate, {}};
  Result made = InChild(arguments, input);
  // A document that crashed its process is recorded as failed: it is not
  // tried again until it changes. One past a limit of this run, or whose
  // process was ended from outside, is tried again by the next run.
  if (made.outcome == Outcome::kCrashed) return WriteFailure(document, request, made);
  return made;
}

bool PrepareCache(const CacheRequest& request, std::string& error) {
  if (!cache::OwnedHere(request.root, error)) return false;
  std::vector<fs::path> folders = {cache::FailFolder()};
  for (const cache::Flavor* flavor : request.flavors) folders.emplace_back(flavor->name);
  for (const fs::path& folder : folders) {
    if (!cache::MakeFolder(request.root, folder, error)) return false;
    cache::RemoveLeftovers(request.root / folder);
  }
  return true;
}

}  // namespace plyx::tool
