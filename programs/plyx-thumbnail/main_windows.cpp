// plyx-thumbnail on Windows: the wide command line, and output names that
// ignore case as Windows' file systems do.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"
#include "doctor.h"
#include "thumbnailer.h"

namespace plyx::tool {

// The defaults of the limits (30, 2048, 600) are plain text here and again in the Linux usage, so
// a changed default has to be changed in both.
const char kUsage[] =
    "usage: plyx-thumbnail [-s SIZE] [--module PATH] [LIMITS] INPUT OUTPUT.png\n"
    "       plyx-thumbnail [-s SIZE] [--module PATH] [LIMITS] -o DIR INPUT...\n"
    "       plyx-thumbnail --doctor [--fix] [--module PATH] [LIMITS] [FILE...]\n"
    "       plyx-thumbnail --version\n"
    "\n"
    "Writes the thumbnail that the PLYX thumbnail handler makes of each INPUT as\n"
    "an 8-bit RGBA PNG. With -o, writes DIR/NAME.png for every INPUT, several at\n"
    "once; an INPUT whose NAME an earlier one has (a/x.plyx6 b/x.plyx6) is\n"
    "skipped and counted failed. An existing output is replaced whole, or kept\n"
    "as it was when writing fails.\n"
    "\n"
    "Each document is made within a CPU time, a memory and a time limit (LIMITS,\n"
    "the last three options below); one past them gets no thumbnail (with -o\n"
    "and --cache, each document runs in a process of its own, and the others\n"
    "go on).\n"
    "\n"
    "  -s, --size SIZE   scale down to fit SIZE x SIZE, keeping the aspect ratio\n"
    "  --module PATH     use this handler module instead of the registered one\n"
    "  -o, --output-dir DIR\n"
    "                    batch mode: one PNG per input in DIR\n"
    "  --doctor          why documents may show no thumbnail: one line per check,\n"
    "                    ok, warn or fail, the reason and the fix under each\n"
    "                    problem; each FILE followed as the desktop would\n"
    "  --fix             with --doctor, make the fixes that are your own\n"
    "  --cpu-limit SECONDS\n"
    "                    CPU time for one document (30; 0: no limit)\n"
    "  --memory-limit MIB\n"
    "                    memory committed for one document (2048, at least 64;\n"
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

// The wide command line, so that any file name survives.
std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
  // The parameters stay unused because the narrow argv holds only characters of the process's code
  // page; others would already be lost in it.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // Starts at 1 to skip the program's name. Narrow makes a std::string of each argument, so
  // nothing in args points into wide when it is freed.
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  // The array and its strings are one block, so this one call frees them all, and it has to come
  // after the last use of wide[i].
  LocalFree(wide);
  return args;
}

// Windows' file systems ignore case (ASCII is enough for the suffixes PLYX
// documents have).
std::string SameFileKey(std::string name) {
  // Only A to Z change, in the by-value copy: "Plan.PLYX6" becomes "plan.plyx6" ('P' is 80, 80 -
  // 65 + 97 = 112, 'p'). The bytes of other characters pass unchanged, so names that differ in the
  // case of an accented letter keep different keys.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return name;
}

// --shell-document FILE is internal, not in the usage: the child of
// --doctor that has FILE's thumbnail made as Explorer has it made.
OptionRead ReadPlatformOption(const std::vector<std::string>& args, std::size_t& i, Options& options,
                              std::string& problem) {
  // The cache options of Linux end here too, as not this platform's.
  if (args[i] != "--shell-document") return OptionRead::kNotThisPlatforms;
  // The path goes straight into options, where being non-empty is what selects the mode in
  // RunPlatformMode.
  if (!NextValue(args, i, options.shellDocument)) {
    problem = "--shell-document needs a file";
    return OptionRead::kRefused;
  }
  return OptionRead::kRead;
}

// Returns false, with status untouched, for every command line without --shell-document, so that
// the caller goes on with the modes both platforms share. Otherwise status is the child's exit
// status, and the document is made under the limits given on the command line.
bool RunPlatformMode(const Options& options, int& status) {
  if (options.shellDocument.empty()) return false;
  status = doctor::ShellDocument(options.shellDocument, options.limits);
  return true;
}

}  // namespace plyx::tool
