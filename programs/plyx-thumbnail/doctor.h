// plyx-thumbnail --doctor: why a document shows an icon instead of its
// picture. Each check gives one line, ok, warn or fail; under a warn or a
// fail the reason and the one command or setting that fixes it. With --fix,
// the fixes that are the user's own to make are made, each said before it
// is done.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace plyx::tool {
struct Limits;
}

namespace plyx::tool::doctor {

enum class Level { kOk, kWarn, kFail };

// A fix the program can make itself: it says what it does (done) or why it
// could not (false, with the reason in done).
using Repair = std::function<bool(std::string& done)>;

struct Finding {
  Level level = Level::kOk;
  std::string subject;  // what was looked at
  std::string result;   // what was found
  std::string why;      // warn, fail: the reason, one sentence
  std::string fix;      // warn, fail: the command or setting that fixes it
  Repair repair;        // the user's own fix, made with --fix; may be empty
};

// The report, written as it is made.
class Report {
 public:
  Report(std::FILE* out, bool fix) : out_(out), fix_(fix) {}

  // The first line: the versions of the program, its modules and Expat.
  void Versions(const std::string& line);

  // One check's line, with its reason and fix; with --fix and a repair, the
  // repair is made and its outcome written below. A fail that was repaired
  // no longer counts as failed.
  void Add(const Finding& finding);

  // The closing line; the exit status: 0 when nothing failed, else 1.
  int Finish();

 private:
  std::FILE* out_;
  bool fix_;
  unsigned ok_ = 0, warned_ = 0, failed_ = 0, fixed_ = 0;
};

struct Request {
  std::vector<std::string> files;
  bool fix = false;
  std::string module;                       // --module, or empty
  std::vector<std::string> childArguments;  // limits and module, for each FILE's child
};

// The whole report on standard output; the exit status.
int Run(const Request& request);

// The parts each platform gives (doctor_linux.cpp, doctor_windows.cpp).
// What the program's modules and their Expat are, for the first line.
std::string ModuleVersion(const std::string& path);
// The checks of the system: registration, settings, caches.
void CheckSystem(Report& report, const Request& request);
// What a document's thumbnail comes to, made in a child of this program
// within the limits (doctor_linux.cpp: as the thumbnailer entry runs it;
// doctor_windows.cpp: the handler created as Explorer creates it): the
// check's line, and in made whether there is a thumbnail.
struct Made {
  bool preview = false;  // the document has a thumbnail now
  std::string message;   // otherwise why not
};
Finding CheckThumbnail(const Request& request, const std::string& file, Made& made);
// The checks of one document, following it as the desktop would; made is
// what CheckThumbnail found.
void CheckFile(Report& report, const Request& request, const std::string& file, const Made& made);
// Windows: the child CheckThumbnail runs (the internal option
// --shell-document FILE), within the limits: the handler created through
// its registered class as Explorer creates it, asked for FILE's thumbnail;
// what came back and the time it took on standard output. The exit status
// is the thumbnail mode's.
int ShellDocument(const std::string& file, const Limits& limits);
// The time a check took, as the report gives it: "in 12 ms".
std::string Took(std::chrono::steady_clock::time_point start);

// Text helpers shared by the platforms' checks.
std::string Join(const std::vector<std::string>& parts, const std::string& between);
// The Expat version a module's bytes carry ("2.5.0"), where Expat is built
// into it: the text its XML_ExpatVersion returns. Empty where there is none.
std::string ExpatBuiltInto(const std::string& bytes);
// A file's bytes, up to a size no module comes near; empty when it cannot
// be read.
std::string ReadModule(const std::string& path);
// Every line of a file, or false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines);

}  // namespace plyx::tool::doctor
