// plyx-thumbnail: the thumbnail of PLYX documents as PNG files, made by the
// installed thumbnail handler exactly as the Windows Shell would ask it.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "heap_policy.h"
#include "make_thumbnail.h"

#ifdef _WIN32
#include <io.h>
#include <shellapi.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

using plyx::tool::Outcome;
using plyx::tool::Result;

constexpr char kUsage[] =
    "usage: plyx-thumbnail [-s SIZE] [--module PATH] INPUT OUTPUT.png\n"
    "       plyx-thumbnail [-s SIZE] [--module PATH] -o DIR INPUT...\n"
    "       plyx-thumbnail --version\n"
    "\n"
    "Writes the thumbnail that the PLYX thumbnail handler makes of each INPUT as\n"
    "an 8-bit RGBA PNG. With -o, writes DIR/NAME.png for every INPUT, several at\n"
    "once; an INPUT whose NAME an earlier one has (a/x.plyx6 b/x.plyx6) is\n"
    "skipped and counted failed. An existing output is replaced whole, or kept\n"
    "as it was when writing fails.\n"
    "\n"
    "  -s, --size SIZE   scale down to fit SIZE x SIZE, keeping the aspect ratio\n"
    "  --module PATH     use this handler module instead of the registered one\n"
    "  -o, --output-dir DIR\n"
    "                    batch mode: one PNG per input in DIR\n"
    "  --version         the version, and the Expat the handler modules use\n"
    "\n"
    "Exit status: 0 all thumbnails made, 1 some input has no thumbnail,\n"
    "2 usage, an unreadable or skipped input, an output that could not be\n"
    "written, or no loadable handler.\n";

struct Options {
  std::uint32_t size = 0;
  std::string module;
  std::string outputDir;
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

int Run(const Options& options) {
  plyx::tool::Handlers handlers(options.module, plyx::tool::ProgramModuleFolders());
  std::vector<std::pair<std::string, std::string>> jobs;
  std::size_t refused = 0;
  if (options.outputDir.empty()) {
    jobs.emplace_back(options.positional[0], options.positional[1]);
  } else {
    std::error_code error;
    const std::filesystem::path dir = plyx::tool::PathFromUtf8(options.outputDir);
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir, error)) {
      std::fprintf(stderr, "plyx-thumbnail: cannot write to %s: not a folder\n", options.outputDir.c_str());
      return 2;
    }
    // One output per input: an input whose name an earlier one already
    // takes is refused, not written over it.
    std::map<std::string, std::string> takenBy;
    for (const std::string& input : options.positional) {
      const std::string name = plyx::tool::Utf8(plyx::tool::PathFromUtf8(input).filename()) + ".png";
      const std::string output = plyx::tool::Utf8(dir / plyx::tool::PathFromUtf8(name));
      const auto [taken, isNew] = takenBy.emplace(SameFileKey(name), input);
      if (isNew) {
        jobs.emplace_back(input, output);
      } else {
        std::fprintf(stderr, "plyx-thumbnail: skipped %s: %s already makes %s\n", input.c_str(), taken->second.c_str(),
                     output.c_str());
        ++refused;
      }
    }
  }

  // A provider per file; the handler shares nothing between them.
  const bool batch = !options.outputDir.empty();
  const bool terminal = batch && isatty(fileno(stderr));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex report;
  std::size_t made = 0, noPreview = 0, failed = refused;
  int status = refused != 0 ? 2 : 0;
  auto worker = [&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (std::size_t i; (i = next++) < jobs.size();) {
      const Result result = plyx::tool::MakeThumbnail(handlers, jobs[i].first, jobs[i].second, options.size);
      std::lock_guard<std::mutex> guard(report);
      ++done;
      if (terminal) std::fprintf(stderr, "\r\033[K");
      if (result.outcome == Outcome::kMade) {
        ++made;
      } else if (result.outcome == Outcome::kNoThumbnail) {
        ++noPreview;
        status = std::max(status, 1);
        std::fprintf(stderr, "%s\n", result.message.c_str());
      } else {
        ++failed;
        status = 2;
        std::fprintf(stderr, "plyx-thumbnail: %s\n", result.message.c_str());
      }
      if (terminal) std::fprintf(stderr, "[%zu/%zu] %s", done.load(), jobs.size(), jobs[i].first.c_str());
    }
    CoUninitialize();
  };
  const std::size_t threads =
      std::min<std::size_t>(jobs.size(), std::max<unsigned>(1, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& thread : pool) thread.join();
  if (terminal) std::fprintf(stderr, "\r\033[K");
  if (batch) std::printf("made %zu, no preview %zu, failed %zu\n", made, noPreview, failed);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (options.outputDir.empty() && options.positional.size() != 2) return Usage("give one INPUT and one OUTPUT.png");
  if (!options.outputDir.empty() && options.positional.empty()) return Usage("give at least one INPUT");
  return Run(options);
}
