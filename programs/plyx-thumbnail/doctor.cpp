/*
 * Runs the whole --doctor report and holds the text helpers the platforms' checks share. Run
 * writes the version line, lets CheckSystem add its findings, then takes each distinct file
 * through CheckThumbnail and CheckFile, handing the Made that the first one filled to the second.
 * Findings go through one Report, which prints them, makes the repairs and keeps the counters that
 * Finish turns into the exit status. The system checks come first because a platform may keep what
 * they learnt for the checks of each file.
 */
#include "doctor.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "build_info.h"
#include "format_variant.h"
#include "thumbnailer.h"

namespace plyx::tool::doctor {
namespace {

namespace fs = std::filesystem;

const char* Word(Level level) {
  switch (level) {
    case Level::kOk:
      return "ok  ";
    case Level::kWarn:
      return "warn";
    case Level::kFail:
      return "fail";
  }
  return "?   ";
}

// The first line: this program, then each format version's module as this
// program finds it (registered, or its own), with what the module says of
// itself.
std::string VersionLine(const Request& request) {
  std::string line = "plyx-thumbnail " PLYX_VERSION " (" PLYX_EXPAT_DESCRIPTION ")";
  Handlers handlers(request.module, ProgramModuleFolders());
  for (const auto& variant : kFormatVariants) {
    const std::string extension = ".plyx" + std::to_string(variant.formatVersion);
    std::string path;
    std::vector<CLSID> classes;
    line += "; " + extension + ": ";
    // Locate takes a document's name, so "x.plyx3" stands in for a document of version 3. A
    // version without a module is noted and the loop goes on.
    if (handlers.Locate("x" + extension, path, classes).outcome != Outcome::kMade) {
      line += "no module";
    } else {
      line += path + " (" + ModuleVersion(path) + ")";
    }
  }
  return line;
}

}  // namespace

void Report::Versions(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void Report::Add(const Finding& finding) {
  std::fprintf(out_, "%s  %s: %s\n", Word(finding.level), finding.subject.c_str(), finding.result.c_str());
  if (finding.level != Level::kOk) {
    std::fprintf(out_, "      why: %s\n      fix: %s\n", finding.why.c_str(), finding.fix.c_str());
  }
  bool repaired = false;
  if (fix_ && finding.level != Level::kOk && finding.repair) {
    std::string done;
    repaired = finding.repair(done);
    std::fprintf(out_, "      %s: %s\n", repaired ? "fixed" : "not fixed", done.c_str());
  }
  // One counter goes up for each finding: a repaired one counts as fixed in place of its own
  // level, while a repair that failed leaves it a warn or a fail.
  if (repaired) {
    ++fixed_;
  } else if (finding.level == Level::kOk) {
    ++ok_;
  } else if (finding.level == Level::kWarn) {
    ++warned_;
  } else {
    ++failed_;
  }
  // Flushed so that this line shows while the next check waits for a child.
  std::fflush(out_);
}

int Report::Finish() {
  std::fprintf(out_, "%u ok, %u warn, %u fail", ok_, warned_, failed_);
  if (fix_) std::fprintf(out_, ", %u fixed", fixed_);
  std::fprintf(out_, "\n");
  std::fflush(out_);
  return failed_ == 0 ? 0 : 1;
}

std::string Join(const std::vector<std::string>& parts, const std::string& between) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : between) + part;
  return joined;
}

std::string ExpatBuiltInto(const std::string& bytes) {
  for (std::size_t at = bytes.find("expat_"); at != std::string::npos; at = bytes.find("expat_", at + 1)) {
    std::size_t end = at + 6;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == '.')) ++end;
    // "expat_2.5.0" with a null byte after it gives "2.5.0". Other text with this prefix, without
    // digits or without the null, is passed over.
    if (end > at + 6 && end < bytes.size() && bytes[end] == '\0') return bytes.substr(at + 6, end - at - 6);
  }
  return {};
}

std::string ReadModule(const std::string& path) {
  constexpr std::uintmax_t kLargest = 256u << 20;
  std::error_code status;
  const fs::path file = PathFromUtf8(path);
  // On an error file_size returns the largest value, so either test leads to the empty result.
  if (fs::file_size(file, status) > kLargest || status) return {};
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(PathFromUtf8(path));
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

std::string Took(std::chrono::steady_clock::time_point start) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return "in " + std::to_string(spent.count()) + " ms";
}

int Run(const Request& request) {
  Report report(stdout, request.fix);
  report.Versions(VersionLine(request));
  CheckSystem(report, request);
  std::set<std::string> seen;
  for (const std::string& file : request.files) {
    // Names are compared as spelled: "a.plyx3" and "./a.plyx3" are both checked.
    if (!seen.insert(file).second) continue;
    Made made;
    report.Add(CheckThumbnail(request, file, made));
    CheckFile(report, request, file, made);
  }
  return report.Finish();
}

}  // namespace plyx::tool::doctor
