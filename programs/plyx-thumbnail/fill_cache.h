// plyx-thumbnail --cache: the documents named on the command line, and
// each one's entries in the freedesktop thumbnail cache brought up to date.
// Linux only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "document_limits.h"
#include "thumbnail_cache.h"
#include "thumbnailer.h"

namespace plyx::tool {

struct CacheRequest {
  std::filesystem::path root;                 // the cache's (cache::Root)
  std::vector<const cache::Flavor*> flavors;  // the sizes to fill
  bool force = false;                         // make every entry anew
};

// The documents of paths: each file named, and the files with a PLYX
// extension in each folder named (with recursive, in the folders below it
// too, never those of the cache itself). Each once, however it is named
// (by its GlibPath), sorted by that; what cannot be read is named in
// problems.
std::vector<std::string> FindDocuments(const std::vector<std::string>& paths, bool recursive,
                                       const std::filesystem::path& cacheRoot, std::vector<std::string>& problems);

// Brings the input's entries up to date: kUpToDate when each flavor's is
// current or the document's failure record is (the document is left alone
// until it changes); otherwise the thumbnails of the flavors that are not
// current, made from one reading of the document, or, when it has no
// preview, its failure record. With limits, a document that fails at the
// memory limit is reported as past it, and not recorded.
Result FillEntries(Handlers& handlers, const std::string& input, const CacheRequest& request,
                   const LimitGuard* limits = nullptr);

// The same in a child of this program run with the arguments given (the
// options of FillEntries, for input), when input has entries to make; a
// document that crashes the child gets its failure record here (one past a
// limit, or whose child was ended from outside, gets none).
Result FillEntriesInChild(const std::string& input, const CacheRequest& request,
                          const std::vector<std::string>& arguments);

// Before the documents: the cache is this user's, its folders are there
// (made where missing) and what interrupted runs left in them is gone.
// False with the one reason, for the whole run.
bool PrepareCache(const CacheRequest& request, std::string& error);

}  // namespace plyx::tool
