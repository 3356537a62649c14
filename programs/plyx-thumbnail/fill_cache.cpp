#include "fill_cache.h"

#include <algorithm>
#include <new>
#include <set>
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

// The flavors whose entries are not current, the largest box first (those
// the picture fits as it is come before the ones it is scaled for,
// ScaleToFit); none when the document's failure record is current.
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
  const std::string input = Utf8(document.path);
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
  std::set<fs::path> found;
  for (const std::string& given : paths) {
    std::error_code status;
    const fs::path path = PathFromUtf8(given);
    if (!fs::is_directory(path, status)) {
      found.insert(path);  // a file named is read, or reported, as it is
      continue;
    }
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      if (FormatVersionOf(Utf8(entry.path().filename())) != 0 && entry.is_regular_file(ignored) &&
          !InCache(fs::absolute(entry.path(), ignored).lexically_normal(), cacheRoot)) {
        found.insert(entry.path());
      }
    };
    if (recursive) {
      fs::recursive_directory_iterator walk(path, status), end;
      for (; !status && walk != end; walk.increment(status)) take(*walk);
    } else {
      fs::directory_iterator walk(path, status), end;
      for (; !status && walk != end; walk.increment(status)) take(*walk);
    }
    if (status) problems.push_back("cannot read the folder " + given + ": " + status.message());
  }
  std::vector<std::string> documents;
  documents.reserve(found.size());
  for (const fs::path& path : found) documents.push_back(Utf8(path));
  return documents;
}

Result FillEntries(Handlers& handlers, const std::string& input, const CacheRequest& request) try {
  cache::Document document;
  std::string error;
  if (!cache::Describe(PathFromUtf8(input), document, error)) return {Outcome::kInputError, error};
  const std::vector<Wanted> wanted = Stale(document, request);
  if (wanted.empty()) return {Outcome::kUpToDate, {}};

  Thumbnail thumbnail;
  Result read = ReadThumbnail(handlers, input, wanted.front().flavor->size, thumbnail);
  if (read.outcome == Outcome::kNoThumbnail) return WriteFailure(document, request, read);
  if (read.outcome != Outcome::kMade) return read;

  // Every entry made first, then all written at once.
  std::vector<std::pair<fs::path, std::vector<std::uint8_t>>> entries;
  bool premultiplied = false;
  for (const Wanted& entry : wanted) {
    Image scaled;
    if (!ScaleToFit(thumbnail.pixels, entry.flavor->size, premultiplied, scaled, error)) {
      return {Outcome::kOutputError, Failed("cannot make the thumbnail of ", input, error)};
    }
    if (scaled.width != 0) Unpremultiply(scaled.View());
    const PixelView picture = scaled.width != 0 ? scaled.View() : thumbnail.pixels;
    for (const std::string& uri : entry.uris) {
      PngSettings settings;
      settings.text = cache::EntryText(uri, document);
      entries.emplace_back(cache::EntryPath(request.root, entry.flavor->name, uri), std::vector<std::uint8_t>{});
      if (!EncodePng(picture, settings, entries.back().second, error)) {
        return {Outcome::kOutputError, Failed("cannot make the thumbnail of ", input, error)};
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
  return {Outcome::kNoThumbnail, "no thumbnail in " + input + ": out of memory"};
}

Result FillEntriesInChild(const std::string& input, const CacheRequest& request,
                          const std::vector<std::string>& arguments) {
  cache::Document document;
  std::string error;
  if (!cache::Describe(PathFromUtf8(input), document, error)) return {Outcome::kInputError, error};
  if (Stale(document, request).empty()) return {Outcome::kUpToDate, {}};
  Result made = InChild(arguments, input);
  // A document that ended its process is recorded as failed: it is not
  // tried again until it changes.
  if (made.outcome == Outcome::kPastALimit || made.outcome == Outcome::kCrashed) {
    return WriteFailure(document, request, made);
  }
  return made;
}

}  // namespace plyx::tool
