// plyx-thumbnail: the thumbnail of PLYX documents as PNG files, made by the
// installed thumbnail handler exactly as the Windows Shell would ask it.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "build_info.h"
#include "document_limits.h"
#include "heap_policy.h"
#include "make_thumbnail.h"
#ifndef _WIN32
#include "fill_cache.h"
#endif

#ifdef _WIN32
#include <shellapi.h>
#endif

namespace {

using plyx::tool::Outcome;
using plyx::tool::Result;

constexpr char kUsage[] =
    "usage: plyx-thumbnail [-s SIZE] [--module PATH] [LIMITS] INPUT OUTPUT.png\n"
    "       plyx-thumbnail [-s SIZE] [--module PATH] [LIMITS] -o DIR INPUT...\n"
#ifndef _WIN32
    "       plyx-thumbnail --cache [--flavor FLAVOR]... [--recursive] [--force]\n"
    "                      [--module PATH] [LIMITS] PATH...\n"
#endif
    "       plyx-thumbnail --version\n"
    "\n"
    "Writes the thumbnail that the PLYX thumbnail handler makes of each INPUT as\n"
    "an 8-bit RGBA PNG. With -o, writes DIR/NAME.png for every INPUT, several at\n"
    "once; an INPUT whose NAME an earlier one has (a/x.plyx6 b/x.plyx6) is\n"
    "skipped and counted failed. An existing output is replaced whole, or kept\n"
    "as it was when writing fails.\n"
#ifndef _WIN32
    "\n"
    "With --cache, fills the thumbnail cache that GNOME, XFCE and KDE read\n"
    "($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails) for each document\n"
    "PATH and each PLYX document in each folder PATH, several at once. Entries\n"
    "that are current are left alone, and so is a document recorded as having\n"
    "no thumbnail (in fail/plyx-thumbnail-VERSION) until it changes.\n"
#endif
    "\n"
    "Each document is made within a CPU time and a memory limit (LIMITS, the\n"
    "last two options below); one past them gets no thumbnail (with -o and\n"
    "--cache, each document runs in a process of its own, and the others go\n"
    "on).\n"
    "\n"
    "  -s, --size SIZE   scale down to fit SIZE x SIZE, keeping the aspect ratio\n"
    "  --module PATH     use this handler module instead of the registered one\n"
    "  -o, --output-dir DIR\n"
    "                    batch mode: one PNG per input in DIR\n"
#ifndef _WIN32
    "  --cache           cache mode, for the documents in each PATH\n"
    "  --flavor FLAVOR   the size to fill: normal (128), large (256), x-large\n"
    "                    (512), xx-large (1024) or all; may be given again;\n"
    "                    normal and large without it\n"
    "  -r, --recursive   the documents in the folders below each folder too\n"
    "  --force           make every entry anew, current or not\n"
#endif
    "  --cpu-limit SECONDS\n"
    "                    CPU time for one document (30; 0: no limit)\n"
    "  --memory-limit MIB\n"
#ifdef _WIN32
    "                    memory committed for one document (2048; 0: no limit)\n"
#else
    "                    address space for one document (2048; 0: no limit)\n"
#endif
    "  --version         the version, and the Expat the handler modules use\n"
    "\n"
    "Exit status: 0 all thumbnails made (or current), 1 some input has no\n"
    "thumbnail, 4 a document went past a limit, 2 usage, an unreadable or\n"
    "skipped input, an output that could not be written, no loadable handler,\n"
    "or a handler that crashed. Of several, the one named last here.\n";

struct Options {
  std::uint32_t size = 0;
  std::string module;
  std::string outputDir;
  bool cache = false;
  std::vector<std::string> flavors;
  bool recursive = false;
  bool force = false;
  std::string cacheDocument;  // internal: the one document of a --cache child
  plyx::tool::Limits limits;
  std::vector<std::string> positional;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "plyx-thumbnail: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

bool ParseSize(const std::string& text, std::uint32_t& size) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  size = static_cast<std::uint32_t>(std::stoul(text));
  return size > 0;
}

// Names that are one file in the output folder: Windows' file systems
// ignore case (ASCII is enough for the suffixes PLYX documents have).
std::string SameFileKey(std::string name) {
#ifdef _WIN32
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
#endif
  return name;
}

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The wide command line, so that any file name survives.
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(plyx::tool::Narrow(wide[i]));
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// The arguments that hand the options a child needs on to it.
std::vector<std::string> ChildArguments(const Options& options) {
  std::vector<std::string> arguments = {"--cpu-limit", std::to_string(options.limits.cpuSeconds), "--memory-limit",
                                        std::to_string(options.limits.memoryMiB)};
  if (!options.module.empty()) arguments.insert(arguments.end(), {"--module", options.module});
  return arguments;
}

// One thumbnail, in this process, within the limits: the command line of
// the thumbnailer entry, and the child of -o.
int RunOne(const Options& options) {
  const std::string& input = options.positional[0];
  plyx::tool::LimitGuard limits(options.limits, input);
  plyx::tool::Handlers handlers(options.module, plyx::tool::ProgramModuleFolders());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Result result = plyx::tool::MakeThumbnail(handlers, input, options.positional[1], options.size);
  CoUninitialize();
  if (result.outcome != Outcome::kMade && limits.MemoryReached())
    result = {Outcome::kPastALimit, limits.MemoryMessage()};
  plyx::tool::Report(result);
  plyx::tool::Tally tally;
  tally.Count(result.outcome);
  return tally.status;
}

int RunBatch(const Options& options) {
  std::error_code error;
  const std::filesystem::path dir = plyx::tool::PathFromUtf8(options.outputDir);
  std::filesystem::create_directories(dir, error);
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr, "plyx-thumbnail: cannot write to %s: not a folder\n", options.outputDir.c_str());
    return 2;
  }
  // One output per input: an input whose name an earlier one already
  // takes is refused, not written over it.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::map<std::string, std::string> takenBy;
  std::size_t refused = 0;
  for (const std::string& input : options.positional) {
    const std::string name = plyx::tool::Utf8(plyx::tool::PathFromUtf8(input).filename()) + ".png";
    const std::string output = plyx::tool::Utf8(dir / plyx::tool::PathFromUtf8(name));
    const auto [taken, isNew] = takenBy.emplace(SameFileKey(name), input);
    if (isNew) {
      inputs.push_back(input);
      outputs.push_back(output);
    } else {
      std::fprintf(stderr, "plyx-thumbnail: skipped %s: %s already makes %s\n", input.c_str(), taken->second.c_str(),
                   output.c_str());
      ++refused;
    }
  }
  // Each input in a child of its own: what one document does to its
  // process ends that process alone.
  std::vector<std::string> common = ChildArguments(options);
  if (options.size != 0) common.insert(common.end(), {"-s", std::to_string(options.size)});
  common.push_back("--");
  plyx::tool::Tally tally = plyx::tool::RunAll(inputs, [&](std::size_t i) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {inputs[i], outputs[i]});
    return plyx::tool::InChild(arguments, inputs[i]);
  });
  for (std::size_t i = 0; i < refused; ++i) tally.Count(Outcome::kInputError);
  std::printf("made %zu, no preview %zu, failed %zu\n", tally.made, tally.noPreview, tally.failed);
  return tally.status;
}

#ifndef _WIN32
bool MakeRequest(const Options& options, plyx::tool::CacheRequest& request) {
  request.root = plyx::tool::cache::Root();
  if (request.root.empty()) {
    std::fprintf(stderr, "plyx-thumbnail: no thumbnail cache: neither XDG_CACHE_HOME nor HOME is set\n");
    return false;
  }
  const std::vector<std::string> defaults = {"normal", "large"};
  for (const std::string& name : options.flavors.empty() ? defaults : options.flavors) {
    for (const auto& flavor : plyx::tool::cache::kFlavors) {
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
  plyx::tool::CacheRequest request;
  if (!MakeRequest(options, request)) return 2;
  std::vector<std::string> problems;
  const std::vector<std::string> documents =
      plyx::tool::FindDocuments(options.positional, options.recursive, request.root, problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "plyx-thumbnail: %s\n", problem.c_str());
  // The documents with entries to make, each in a child of its own.
  std::vector<std::string> common = ChildArguments(options);
  for (const auto* flavor : request.flavors) common.insert(common.end(), {"--flavor", flavor->name});
  if (request.force) common.push_back("--force");
  plyx::tool::Tally tally = plyx::tool::RunAll(documents, [&](std::size_t i) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"--cache-document", documents[i]});
    return plyx::tool::FillEntriesInChild(documents[i], request, arguments);
  });
  for (std::size_t i = 0; i < problems.size(); ++i) tally.Count(Outcome::kInputError);
  std::printf("made %zu, up to date %zu, no preview %zu, failed %zu\n", tally.made, tally.upToDate, tally.noPreview,
              tally.failed);
  return tally.status;
}

// A child of --cache: one document's entries, in this process, within the
// limits.
int RunCacheDocument(const Options& options) {
  plyx::tool::CacheRequest request;
  if (!MakeRequest(options, request)) return 2;
  plyx::tool::LimitGuard limits(options.limits, options.cacheDocument);
  plyx::tool::Handlers handlers(options.module, plyx::tool::ProgramModuleFolders());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Result result = plyx::tool::FillEntries(handlers, options.cacheDocument, request);
  CoUninitialize();
  if ((result.outcome == Outcome::kNoThumbnail || result.outcome == Outcome::kOutputError) && limits.MemoryReached()) {
    result = {Outcome::kPastALimit, limits.MemoryMessage()};
  }
  plyx::tool::Report(result);
  plyx::tool::Tally tally;
  tally.Count(result.outcome);
  return tally.status;
}
#endif

}  // namespace

// An exception that reaches here ends the program, as std::terminate does:
// each document's own steps catch what they can recover from.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  plyx::host::UseThumbnailHeapPolicy();
  const std::vector<std::string> args = Arguments(argc, argv);
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else if (arg == "--version") {
      std::printf("plyx-thumbnail %s\nhandler modules built with %s\n", PLYX_VERSION, PLYX_EXPAT_DESCRIPTION);
      return 0;
    } else if (arg == "-s" || arg == "--size") {
      if (!value(text) || !ParseSize(text, options.size)) return Usage("-s needs a size from 1 to 99999");
    } else if (arg == "--module") {
      if (!value(options.module)) return Usage("--module needs a path");
    } else if (arg == "-o" || arg == "--output-dir") {
      if (!value(options.outputDir)) return Usage("-o needs a folder");
#ifndef _WIN32
    } else if (arg == "--cache") {
      options.cache = true;
    } else if (arg == "--flavor") {
      if (!value(text) || (text != "all" && plyx::tool::cache::FlavorNamed(text) == nullptr)) {
        return Usage("--flavor needs normal, large, x-large, xx-large or all");
      }
      options.flavors.push_back(text);
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--cache-document") {
      if (!value(options.cacheDocument)) return Usage("--cache-document needs a path");
#endif
    } else if (arg == "--cpu-limit") {
      if (!value(text) || !plyx::tool::ParseLimit(text, options.limits.cpuSeconds)) {
        return Usage("--cpu-limit needs a number of seconds from 0 to 1000000");
      }
    } else if (arg == "--memory-limit") {
      if (!value(text) || !plyx::tool::ParseLimit(text, options.limits.memoryMiB)) {
        return Usage("--memory-limit needs a number of MiB from 0 to 1000000");
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      return Usage("unknown option " + arg);
    } else {
      if (arg == "--") {
        options.positional.insert(options.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      options.positional.push_back(arg);
    }
  }
#ifndef _WIN32
  if (!options.cacheDocument.empty()) return RunCacheDocument(options);
  if (options.cache) {
    if (!options.outputDir.empty() || options.size != 0) return Usage("--cache takes neither -o nor -s");
    if (options.positional.empty()) return Usage("give at least one PATH");
    return RunCache(options);
  }
  if (!options.flavors.empty() || options.recursive || options.force) {
    return Usage("--flavor, --recursive and --force go with --cache");
  }
#endif
  if (options.outputDir.empty() && options.positional.size() != 2) return Usage("give one INPUT and one OUTPUT.png");
  if (!options.outputDir.empty() && options.positional.empty()) return Usage("give at least one INPUT");
  return options.outputDir.empty() ? RunOne(options) : RunBatch(options);
}
