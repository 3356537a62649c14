// The command line of plyx-thumbnail: the options every platform has, read
// in main.cpp, and the hooks each platform's part fills in (main_linux.cpp:
// the thumbnail cache; main_windows.cpp: the wide command line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document_limits.h"

namespace plyx::tool {

struct Options {
  std::uint32_t size = 0;
  std::string module;
  std::string outputDir;
  // --cache and its options (Linux).
  bool cache = false;
  std::vector<std::string> flavors;
  bool recursive = false;
  bool force = false;
  std::string cacheDocument;  // internal: the one document of a --cache child
  // --doctor and its option.
  bool doctor = false;
  bool fix = false;
  std::string shellDocument;  // internal: the one document of a --doctor child (Windows)
  Limits limits;
  std::vector<std::string> positional;
};

// Prints the problem and the usage; the exit status of a usage error.
int Usage(const std::string& problem);

// The value of the option at args[i], moving i to it; false when there is
// none.
bool NextValue(const std::vector<std::string>& args, std::size_t& i, std::string& value);

// The arguments that hand the options a child needs on to it.
std::vector<std::string> ChildArguments(const Options& options);

// Each platform's part.

// This platform's usage text, whole.
extern const char kUsage[];

// The arguments after the program's name, as UTF-8 (Windows) or as given.
std::vector<std::string> Arguments(int argc, char** argv);

// Names that are one file in an output folder have one key.
std::string SameFileKey(std::string name);

enum class OptionRead { kNotThisPlatforms, kRead, kRefused };

// Reads args[i] when it is an option of this platform's alone, moving i
// past its value; kRefused with the usage error in problem.
OptionRead ReadPlatformOption(const std::vector<std::string>& args, std::size_t& i, Options& options,
                              std::string& problem);

// Runs the modes of this platform's alone, once the options are read:
// true with the program's exit status when one was asked for (or its
// options are misused), false to run the modes every platform has.
bool RunPlatformMode(const Options& options, int& status);

}  // namespace plyx::tool
