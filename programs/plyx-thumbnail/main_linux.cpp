// plyx-thumbnail on Linux: the arguments as given, and the thumbnail cache
// (--cache) the desktops read.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "document_limits.h"
#include "fill_cache.h"

namespace plyx::tool {

// The defaults in the text (30, 2048, 600) are written out by hand, so they have to be changed
// together with the limits they describe. --cache-document is left out on purpose of the reader:
// RunCache passes it to its children, and ReadPlatformOption accepts it without its being listed.
const char kUsage[] =
    "usage: plyx-thumbnail [-s SIZE] [--module PATH] [LIMITS] INPUT OUTPUT.png\n"
    "       plyx-thumbnail [-s SIZE] [--module PATH] [LIMITS] -o DIR INPUT...\n"
    "       plyx-thumbnail --cache [--flavor FLAVOR]... [--recursive] [--force]\n"
    "                      [--module PATH] [LIMITS] PATH...\n"
    "       plyx-thumbnail --doctor [--fix] [--module PATH] [LIMITS] [FILE...]\n"
    "       plyx-thumbnail --version\n"
    "\n"
    "Writes the thumbnail that the PLYX thumbnail handler makes of each INPUT as\n"
    "an 8-bit RGBA PNG. With -o, writes DIR/NAME.png for every INPUT, several at\n"
    "once; an INPUT whose NAME an earlier one has (a/x.plyx6 b/x.plyx6) is\n"
    "skipped and counted failed. An existing output is replaced whole, or kept\n"
    "as it was when writing fails.\n"
    "\n"
    "With --cache, fills the thumbnail cache that GNOME, XFCE and KDE read\n"
    "($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails) for each document\n"
    "PATH and each PLYX document in each folder PATH, several at once. Entries\n"
    "that are current are left alone, and so is a document recorded as having\n"
    "no thumbnail (in fail/plyx-thumbnail-VERSION) until it changes.\n"
    "\n"
    "Each document is made within a CPU time, a memory and a time limit (LIMITS,\n"
    "the last three options below); one past them gets no thumbnail (with -o\n"
    "and --cache, each document runs in a process of its own, and the others\n"
    "go on). The cache records no failure for a document past a limit or whose\n"
    "process was ended from outside: the next run tries it again.\n"
    "\n"
    "  -s, --size SIZE   scale down to fit SIZE x SIZE, keeping the aspect ratio\n"
    "  --module PATH     use this handler module instead of the registered one\n"
    "  -o, --output-dir DIR\n"
    "                    batch mode: one PNG per input in DIR\n"
    "  --cache           cache mode, for the documents in each PATH\n"
    "  --flavor FLAVOR   the size to fill: normal (128), large (256), x-large\n"
    "                    (512), xx-large (1024) or all; may be given again;\n"
    "                    normal and large without it\n"
    "  -r, --recursive   the documents in the folders below each folder too\n"
    "  --force           make every entry anew, current or not\n"
    "  --doctor          why documents may show no thumbnail: one line per check,\n"
    "                    ok, warn or fail, the reason and the fix under each\n"
    "                    problem; each FILE followed as the desktop would\n"
    "  --fix             with --doctor, make the fixes that are your own\n"
    "  --cpu-limit SECONDS\n"
    "                    CPU time for one document (30; 0: no limit)\n"
    "  --memory-limit MIB\n"
    "                    address space for one document (2048, at least 64;\n"
    "                    0: no limit)\n"
    "  --time-limit SECONDS\n"
    "                    time on the clock for one document, a stalled read\n"
    "                    included (600; 0: no limit)\n"
    "  --version         the version, and the Expat the handler modules use\n"
    "\n"
    "Exit status: 0 all thumbnails made (or current), 1 some input has no\n"
    "thumbnail, 4 a document went past a limit, 2 usage, an unreadable or\n"
    "skipped input, an output that could not be written, no loadable handler,\n"
    "or a handler that crashed. Of several, the one named last here. With\n"
    "--doctor: 0 when no check failed, else 1.\n";

// argv[0], the program's name, is skipped, so argc has to be at least 1. The bytes of each
// argument are kept as they came.
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::string SameFileKey(std::string name) { return name; }

// Tells the caller one of three things: kRead when args[i] was taken, kRefused with problem filled
// in when its value is missing or wrong, and kNotThisPlatforms, with options and problem
// untouched, when the option is none of these.
OptionRead ReadPlatformOption(const std::vector<std::string>& args, std::size_t& i, Options& options,
                              std::string& problem) {
  // Bound to the element, not to the index, so it goes on naming the option even if NextValue
  // moves i on to the value.
  const std::string& arg = args[i];
  const auto value = [&](std::string& out) { return NextValue(args, i, out); };
  std::string text;
  if (arg == "--cache") {
    options.cache = true;
  } else if (arg == "--flavor") {
    // Names are checked here so that MakeRequest can match them without an error of its own. "all"
    // is no single flavor, so it is let through ahead of the lookup.
    if (!value(text) || (text != "all" && cache::FlavorNamed(text) == nullptr)) {
      problem = "--flavor needs normal, large, x-large, xx-large or all";
      return OptionRead::kRefused;
    }
    // Kept as given, repeats and "all" included; MakeRequest expands and thins them out.
    options.flavors.push_back(text);
  } else if (arg == "-r" || arg == "--recursive") {
    options.recursive = true;
  } else if (arg == "--force") {
    options.force = true;
  } else if (arg == "--cache-document") {
    // A non-empty cacheDocument is what turns this process into a child of --cache, see
    // RunPlatformMode.
    if (!value(options.cacheDocument)) {
      problem = "--cache-document needs a path";
      return OptionRead::kRefused;
    }
  } else {
    return OptionRead::kNotThisPlatforms;
  }
  return OptionRead::kRead;
}

namespace {

// Turns the options into what the cache code works with, for RunCache and for each child alike. It
// fails only when there is no cache root, and has then printed the reason, so callers just return
// 2.
bool MakeRequest(const Options& options, CacheRequest& request) {
  request.root = cache::Root();
  if (request.root.empty()) {
    std::fprintf(stderr, "plyx-thumbnail: no thumbnail cache: %s\n", cache::NoRootReason().c_str());
    return false;
  }
  // Has to outlive the loop below, which walks either this vector or the given flavors by
  // reference.
  const std::vector<std::string> defaults = {"normal", "large"};
  for (const std::string& name : options.flavors.empty() ? defaults : options.flavors) {
    // Taken by reference because the addresses of the table's entries are what the request stores
    // and compares. Each flavor goes in once, where it is first named: "--flavor large --flavor
    // all" gives large, then the others in table order.
    for (const auto& flavor : cache::kFlavors) {
      const bool named = name == "all" || name == flavor.name;
      if (named && std::find(request.flavors.begin(), request.flavors.end(), &flavor) == request.flavors.end()) {
        request.flavors.push_back(&flavor);
      }
    }
  }
  request.force = options.force;
  return true;
}

int RunCache(const Options& options) {
  CacheRequest request;
  if (!MakeRequest(options, request)) return 2;
  std::vector<std::string> problems;
  // Paths that cannot be used land in problems and do not stop the run: they are printed first and
  // counted once the documents are done.
  const std::vector<std::string> documents =
      FindDocuments(options.positional, options.recursive, request.root, problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "plyx-thumbnail: %s\n", problem.c_str());
  // What stops the whole cache is said once, not for every document.
  std::string error;
  // Without documents the cache is not prepared, and the run goes on to print its counts.
  if (!documents.empty() && !PrepareCache(request, error)) {
    std::fprintf(stderr, "plyx-thumbnail: %s\n", error.c_str());
    // No document was tried, so all of them count as failed beside the problems: 5 documents and 2
    // problems print "failed 7".
    std::printf("made 0, up to date 0, no preview 0, failed %zu\n", documents.size() + problems.size());
    return 2;
  }
  // The documents with entries to make, each in a child of its own.
  std::vector<std::string> common = ChildArguments(options);
  // The flavors go to the child by name, already expanded, so its own default of normal and large
  // never comes into play: "--flavor all" here becomes one --flavor for each entry of the table.
  for (const auto* flavor : request.flavors) common.insert(common.end(), {"--flavor", flavor->name});
  if (request.force) common.push_back("--force");
  // Called with the index of a document, and several calls may run at once. common is therefore
  // only read, and each call adds its document to a copy of its own.
  Tally tally = RunAll(documents, [&](std::size_t i) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"--cache-document", documents[i]});
    return FillEntriesInChild(documents[i], request, arguments);
  });
  // Counted through the tally, not just added to the printed number, so that an unusable path
  // reaches the exit status as well.
  for (std::size_t i = 0; i < problems.size(); ++i) tally.Count(Outcome::kInputError);
  std::printf("made %zu, up to date %zu, no preview %zu, failed %zu\n", tally.made, tally.upToDate, tally.noPreview,
              tally.failed);
  return tally.status;
}

// A child of --cache: one document's entries, in this process, within the
// limits.
int RunCacheDocument(const Options& options) {
  CacheRequest request;
  if (!MakeRequest(options, request)) return 2;
  // Declared before handlers, so it is destroyed after them, and it is still there for the memory
  // check below.
  LimitGuard limits(options.limits, options.cacheDocument);
  Handlers handlers(options.module, ProgramModuleFolders());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Result result = FillEntries(handlers, options.cacheDocument, request, &limits);
  CoUninitialize();
  // Running out of memory can look like an ordinary failure, so these two outcomes are turned into
  // a passed limit when the guard saw memory reached. Other outcomes stand: entries that were made
  // stay made.
  if ((result.outcome == Outcome::kNoThumbnail || result.outcome == Outcome::kOutputError) && limits.MemoryReached()) {
    result = {Outcome::kPastALimit, limits.MemoryMessage()};
  }
  Report(result);
  // A tally of one document, so that its outcome becomes an exit status by the same rules as a
  // whole run.
  Tally tally;
  tally.Count(result.outcome);
  return tally.status;
}

}  // namespace

// Returns true when the command line was dealt with here, with status as the exit status, be it a
// run or a usage error. The child's option is tested first, so it wins over --cache and the checks
// that go with it.
bool RunPlatformMode(const Options& options, int& status) {
  if (!options.cacheDocument.empty()) {
    status = RunCacheDocument(options);
  } else if (options.cache) {
    // A size of 0 means that no scaling was asked for; cache entries get their size from the
    // flavors.
    if (!options.outputDir.empty() || options.size != 0) {
      status = Usage("--cache takes neither -o nor -s");
    } else if (options.positional.empty()) {
      status = Usage("give at least one PATH");
    } else {
      status = RunCache(options);
    }
  } else if (!options.flavors.empty() || options.recursive || options.force) {
    // Refused, since without --cache they would be dropped without a word.
    status = Usage("--flavor, --recursive and --force go with --cache");
  } else {
    // status is left unset: the caller must not read it after false.
    return false;
  }
  return true;
}

}  // namespace plyx::tool
