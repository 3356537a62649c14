// The freedesktop thumbnail cache (the Thumbnail Managing Standard 0.9),
// which GNOME's thumbnail factory, tumbler and KDE's KIO all read: a folder
// per size below $XDG_CACHE_HOME/thumbnails, each entry a PNG named by the
// MD5 of its document's URI and carrying that URI and the document's
// modification time, and in fail/ a folder per program of the documents it
// could make no thumbnail of. Linux only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image.h"
#include "thumbnailer.h"

namespace plyx::tool::cache {

// A size of thumbnail: its folder and the box its pictures fit.
struct Flavor {
  const char* name;
  std::uint32_t size;
};
inline constexpr Flavor kFlavors[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// The flavor of that name, or nullptr.
const Flavor* FlavorNamed(const std::string& name);

// This program's folder of failure records, below the cache's root.
std::filesystem::path FailFolder();

// $XDG_CACHE_HOME/thumbnails when that is an absolute path, otherwise
// $HOME/.cache/thumbnails when HOME is one; empty when neither can be had
// (a relative value is ignored, as the base directory rules say).
std::filesystem::path Root();

// Why Root is empty, in words.
std::string NoRootReason();

// A document as the desktops see it.
struct Document {
  std::filesystem::path path;           // absolute, without . or .. parts (GlibPath)
  std::vector<std::string> uris;        // what the desktops name it: one or two
  std::int64_t mtime = 0;               // seconds, as stat reports them
  std::uint32_t mtimeMicroseconds = 0;  // and the microseconds within the second
  std::uint64_t size = 0;
  std::string mimeType;
};

// The absolute path GLib makes of path (g_canonicalize_filename): relative
// to the current folder, its "." and ".." parts taken out by name (a ".."
// after a symbolic link goes back up the name), a leading "//" kept.
std::filesystem::path GlibPath(const std::filesystem::path& path);

// Opens the document, once, and describes it: its URIs, and the size and
// time of the file opened, which file is the handler's to read. False with
// a reason.
bool Describe(const std::filesystem::path& path, Document& document, InputFile& file, std::string& error);

// The document's URI as GLib makes it (GNOME's factory, tumbler):
// g_filename_to_uri of its absolute path.
std::string GlibUri(const std::filesystem::path& absolute);

// As KIO makes it: the file URI of the path with every symbolic link
// resolved, escaped as QUrl escapes it (which leaves ";[]" as they are).
std::string KioUri(const std::filesystem::path& resolved);

// The entry for uri in the folder below root: named by the MD5 of uri, as
// GLib computes it.
std::filesystem::path EntryPath(const std::filesystem::path& root, const std::filesystem::path& folder,
                                const std::string& uri);

// Whether the file at entry is a PNG whose text says it is the current
// thumbnail of document under uri: its Thumb::URI is uri, each of its
// Thumb::MTime the document's (in whole seconds, or with the microseconds
// when it has them), and its Thumb::Size, when it has one, too.
bool IsCurrent(const std::filesystem::path& entry, const std::string& uri, const Document& document);

// The text chunks of an entry for the document under uri. Thumb::MTime is
// there twice: first with the microseconds, then in whole seconds, as the
// standard has it. tumbler (4.18 and 4.20) takes the first it finds and
// holds an entry current only when its microseconds are the document's;
// KIO takes the last and reads a whole number of seconds only; GNOME's
// factory takes the first, and its whole seconds.
std::vector<PngText> EntryText(const std::string& uri, const Document& document);

// A failure entry: a 1 x 1 clear PNG with the text of EntryText. False
// with a reason.
bool EncodeFailure(const std::string& uri, const Document& document, std::vector<std::uint8_t>& png,
                   std::string& error);

// Creates the root and the folder below it where they are missing, each
// with permissions 0700 (what exists is left as it is). False with a reason.
bool MakeFolder(const std::filesystem::path& root, const std::filesystem::path& folder, std::string& error);

// Refuses a cache that another user owns: false with a reason when the
// root, or the nearest of its parents that exists, belongs to a user other
// than this process's (root with a user's HOME would leave that user
// folders of root's). A parent of root's is no one's own (/, /tmp) for
// others: what they make below it is theirs.
bool OwnedHere(const std::filesystem::path& root, std::string& error);

// Removes the files an interrupted run of this program left beside the
// entries in folder (an entry's name, then kPartMark), once they are older
// than any write takes; the count removed.
std::size_t RemoveLeftovers(const std::filesystem::path& folder);

// Writes an entry whole: to a file of permissions 0600 beside it, synced,
// then renamed over it. False with a reason; an existing entry stays.
bool PutEntry(const std::vector<std::uint8_t>& png, const std::filesystem::path& entry, std::string& error);

}  // namespace plyx::tool::cache
