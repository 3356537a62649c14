// plyx-thumbnail: the thumbnail of PLYX documents as PNG files, made by the
// installed thumbnail handler exactly as the Windows Shell would ask it.
// This file holds what every platform shares; main_linux.cpp and
// main_windows.cpp each platform's own part (command_line.h).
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
#include "child_process.h"
#include "build_info.h"
#include "command_line.h"
#include "doctor.h"
#include "document_limits.h"
#include "heap_policy.h"
#include "make_thumbnail.h"

namespace plyx::tool {

// Prints the problem above the whole usage text on standard error and hands back status 2, so a
// caller in main can end with return Usage(...).
int Usage(const std::string& problem) {
  std::fprintf(stderr, "plyx-thumbnail: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

// Moves i only when a value follows, so that main's loop goes on after the value; at the end of
// args both i and value stay as they were. The value is taken as it stands, even with a leading
// dash: "-o --fix" names a folder "--fix".
bool NextValue(const std::vector<std::string>& args, std::size_t& i, std::string& value) {
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

// Each limit is spelled out, 0 included: a child not given one would fall back on the defaults in
// Limits (30 s, 2048 MiB, 600 s) and bring back a bound the user had switched off.
std::vector<std::string> ChildArguments(const Options& options) {
  std::vector<std::string> arguments = {"--cpu-limit",    std::to_string(options.limits.cpuSeconds),
                                        "--memory-limit", std::to_string(options.limits.memoryMiB),
                                        "--time-limit",   std::to_string(options.limits.wallSeconds)};
  if (!options.module.empty()) arguments.insert(arguments.end(), {"--module", options.module});
  return arguments;
}

}  // namespace plyx::tool

namespace {

using plyx::tool::Options;
using plyx::tool::Outcome;
using plyx::tool::Result;
using plyx::tool::Usage;

// Accepts 1 to 99999, leading zeros included ("00128" gives 128). 0 is refused because a size of 0
// in Options means that none was given.
bool ParseSize(const std::string& text, std::uint32_t& size) {
  // At most five digits and nothing else, so std::stoul can neither throw nor overflow.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  size = static_cast<std::uint32_t>(std::stoul(text));
  return size > 0;
}

// One thumbnail, in this process, within the limits: the command line of
// the thumbnailer entry, and the child of -o.
int RunOne(const Options& options) {
  const std::string& input = options.positional[0];
  // Declared before the handlers and so destroyed after them: the bounds hold from the making of
  // the handlers to their end.
  plyx::tool::LimitGuard limits(options.limits, input);
  plyx::tool::Handlers handlers(options.module, plyx::tool::ProgramModuleFolders());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Result result = plyx::tool::MakeThumbnail(handlers, input, options.positional[1], options.size);
  CoUninitialize();
  // A thumbnail that was made stands, however much memory it took. A failure is put down to the
  // limit once the peak reaches three quarters of it (1536 of 2048 MiB), or once the peak and the
  // largest section asked for add up to it.
  if (result.outcome != Outcome::kMade && limits.MemoryReached())
    result = {Outcome::kPastALimit, limits.MemoryMessage()};
  plyx::tool::Report(result);
  // A tally of one document, so that the exit status comes from the same counting as a batch's.
  plyx::tool::Tally tally;
  tally.Count(result.outcome);
  return tally.status;
}

// Settles every output name first, then runs this program once per input with two positional
// arguments and no -o, which leads the child to RunOne.
int RunBatch(const Options& options) {
  std::error_code error;
  const std::filesystem::path dir = plyx::tool::PathFromUtf8(options.outputDir);
  std::filesystem::create_directories(dir, error);
  // Decides alone whether the folder can be used: the error of create_directories is overwritten
  // here, and a plain file of that name is caught too.
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr, "plyx-thumbnail: cannot write to %s: not a folder\n",
                 plyx::tool::Printable(options.outputDir).c_str());
    return 2;
  }
  // One output per input: an input whose name an earlier one already
  // takes is refused, not written over it.
  std::vector<std::string> inputs;
  // outputs[i] belongs to inputs[i]: the two grow together, and RunAll's index is used for both.
  std::vector<std::string> outputs;
  std::map<std::string, std::string> takenBy;
  std::size_t refused = 0;
  for (const std::string& input : options.positional) {
    // The extension stays in the name, so x.plyx5 and x.plyx6 do not collide, while a/x.plyx6 and
    // b/x.plyx6 both want x.plyx6.png and the second is refused.
    const std::string name = plyx::tool::Utf8(plyx::tool::PathFromUtf8(input).filename()) + ".png";
    const std::string output = plyx::tool::Utf8(dir / plyx::tool::PathFromUtf8(name));
    // When the key is there already, emplace changes nothing and taken points at the earlier
    // input, which the message names.
    const auto [taken, isNew] = takenBy.emplace(plyx::tool::SameFileKey(name), input);
    if (isNew) {
      inputs.push_back(input);
      outputs.push_back(output);
    } else {
      std::fprintf(stderr, "plyx-thumbnail: skipped %s: %s already makes %s\n", plyx::tool::Printable(input).c_str(),
                   plyx::tool::Printable(taken->second).c_str(), plyx::tool::Printable(output).c_str());
      ++refused;
    }
  }
  // Each input in a child of its own: what one document does to its
  // process ends that process alone.
  std::vector<std::string> common = plyx::tool::ChildArguments(options);
  // Left out when no size was given, as the child's ParseSize would refuse "-s 0".
  if (options.size != 0) common.insert(common.end(), {"-s", std::to_string(options.size)});
  // Ends the child's options, so that an input whose name begins with a dash is still read as a
  // document.
  common.push_back("--");
  plyx::tool::Tally tally = plyx::tool::RunAll(inputs, [&](std::size_t i) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {inputs[i], outputs[i]});
    return plyx::tool::InChild(arguments, inputs[i]);
  });
  // The refused inputs never reached RunAll, so they are added to its tally here, before the
  // totals are printed.
  for (std::size_t i = 0; i < refused; ++i) tally.Count(Outcome::kInputError);
  std::printf("made %zu, no preview %zu, failed %zu\n", tally.made, tally.noPreview, tally.failed);
  return tally.status;
}

}  // namespace

// An exception that reaches here ends the program, as std::terminate does:
// each document's own steps catch what they can recover from.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  plyx::tool::TieToParent();
  // Comes before LimitGuard starts its watching thread: on Linux a thread inherits the blocked
  // signals from the one that starts it.
  plyx::tool::EndOnTerminationSignals();
  plyx::host::UseThumbnailHeapPolicy();
  const std::vector<std::string> args = plyx::tool::Arguments(argc, argv);
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string& out) { return plyx::tool::NextValue(args, i, out); };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::printf("%s", plyx::tool::kUsage);
      return 0;
    } else if (arg == "--version") {
      std::printf("plyx-thumbnail %s\nhandler modules built with %s\n", PLYX_VERSION, PLYX_EXPAT_DESCRIPTION);
      return 0;
    } else if (arg == "--doctor") {
      options.doctor = true;
    } else if (arg == "--fix") {
      // Only noted here; whether --doctor came with it is checked after the loop, so the two may
      // stand in either order.
      options.fix = true;
    } else if (arg == "-s" || arg == "--size") {
      if (!value(text) || !ParseSize(text, options.size)) return Usage("-s needs a size from 1 to 99999");
    } else if (arg == "--module") {
      if (!value(options.module)) return Usage("--module needs a path");
    } else if (arg == "-o" || arg == "--output-dir") {
      if (!value(options.outputDir)) return Usage("-o needs a folder");
    } else if (const auto read = plyx::tool::ReadPlatformOption(args, i, options, text);
               read != plyx::tool::OptionRead::kNotThisPlatforms) {
      // On a refusal text holds the problem to show, not an option's value.
      if (read == plyx::tool::OptionRead::kRefused) return Usage(text);
    } else if (arg == "--cpu-limit") {
      if (!value(text) || !plyx::tool::ParseLimit(text, options.limits.cpuSeconds)) {
        return Usage("--cpu-limit needs a number of seconds from 0 to 1000000");
      }
    } else if (arg == "--memory-limit") {
      // Below 64 MiB the program itself cannot start its threads.
      if (!value(text) || !plyx::tool::ParseLimit(text, options.limits.memoryMiB) ||
          (options.limits.memoryMiB != 0 && options.limits.memoryMiB < 64)) {
        // 0 switches the bound off and so is exempt from the floor: 0 and 64 pass, 63 does not.
        return Usage("--memory-limit needs 0 or a number of MiB from 64 to 1000000");
      }
    } else if (arg == "--time-limit") {
      if (!value(text) || !plyx::tool::ParseLimit(text, options.limits.wallSeconds)) {
        return Usage("--time-limit needs a number of seconds from 0 to 1000000");
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      // A lone "-" is too short to count as an option and is kept as a positional argument.
      return Usage("unknown option " + plyx::tool::Printable(arg));
    } else {
      if (arg == "--") {
        // Everything after "--" is positional, whatever it begins with; the + 1 steps over the
        // "--" itself.
        options.positional.insert(options.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      options.positional.push_back(arg);
    }
  }
  if (options.doctor) {
    if (options.cache || !options.outputDir.empty() || options.size != 0) {
      return Usage("--doctor takes neither --cache, -o nor -s");
    }
    return plyx::tool::doctor::Run({options.positional, options.fix, options.module, ChildArguments(options)});
  }
  if (options.fix) return Usage("--fix goes with --doctor");
  // True means that a platform mode took over and status is the program's. The argument counts are
  // checked only after it, as they are the rules of RunOne and RunBatch.
  if (int status = 0; plyx::tool::RunPlatformMode(options, status)) return status;
  // RunOne reads positional[0] and positional[1] without a check of its own and relies on this
  // one.
  if (options.outputDir.empty() && options.positional.size() != 2) return Usage("give one INPUT and one OUTPUT.png");
  if (!options.outputDir.empty() && options.positional.empty()) return Usage("give at least one INPUT");
  return options.outputDir.empty() ? RunOne(options) : RunBatch(options);
}
