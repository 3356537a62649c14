#include "batch.h"

#include "child_process.h"
#include "document_limits.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace plyx::tool {

namespace {

// The processors this process may run on (its affinity mask), not all the
// machine has: a batch under taskset or a container's cpuset runs as many
// children at once as it has processors.
std::size_t UsableProcessors() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  return std::max<unsigned>(1, std::thread::hardware_concurrency());
}

// The exit statuses from the least to the worst: no thumbnail, a document
// past a limit, a failure of anything else.
int Worse(int status, int other) {
  const auto rank = [](int s) { return s == 2 ? 3 : s == kPastALimit ? 2 : s; };
  return rank(other) > rank(status) ? other : status;
}

// The width of the terminal standard error is, in columns; 80 when unknown.
std::size_t TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<std::size_t>(columns);
  }
#else
  winsize size{};
  if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, const std::string& label, std::size_t columns) {
  std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + Printable(label);
  // One row: the characters after the last column are cut (a character
  // is a UTF-8 lead byte; the last column is left free, so that a
  // terminal never wraps).
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++characters == columns) {
      line.resize(i);
      break;
    }
  }
  return line;
}

void Report(const Result& result) {
  if (result.outcome == Outcome::kNoThumbnail) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
  } else if (result.outcome != Outcome::kMade && result.outcome != Outcome::kUpToDate) {
    std::fprintf(stderr, "plyx-thumbnail: %s\n", result.message.c_str());
  }
}

void Tally::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kMade:
      ++made;
      break;
    case Outcome::kUpToDate:
      ++upToDate;
      break;
    case Outcome::kNoThumbnail:
      ++noPreview;
      status = Worse(status, 1);
      break;
    case Outcome::kPastALimit:
      ++failed;
      status = Worse(status, kPastALimit);
      break;
    default:
      ++failed;
      status = Worse(status, 2);
      break;
  }
}

Result InChild(const std::vector<std::string>& arguments, const std::string& input) {
  ChildEnd end;
  std::string error;
  if (!RunThisProgram(arguments, end, error))
    return {Outcome::kModuleError, "cannot make " + Printable(input) + ": " + error};
  // Its lines, as it wrote them; Report puts the program's name back.
  std::string message = end.output;
  // (A Windows child's text-mode output ends its lines with \r\n.)
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  const std::string name = "plyx-thumbnail: ";
  if (message.rfind(name, 0) == 0) message.erase(0, name.size());
  if (!end.exited) {
    // A crash is the document's (it is recorded as one); a signal from
    // outside is not.
    return {EndedByItself(end) ? Outcome::kCrashed : Outcome::kStopped, "the making of " + Printable(input) +
                                                                            " ended abnormally (" + EndedBy(end) + ")" +
                                                                            (message.empty() ? "" : ":\n" + message)};
  }
  switch (end.status) {
    case 0:
      return {Outcome::kMade, message};  // what it says of what it made, if anything
    case 1:
      return {Outcome::kNoThumbnail, message};
    case kPastALimit:
      return {Outcome::kPastALimit, message};
    default:
      return {Outcome::kInputError, message.empty() ? "the making of " + Printable(input) + " failed" : message};
  }
}

Tally RunAll(const std::vector<std::string>& labels, const std::function<Result(std::size_t)>& job) {
  const bool terminal = isatty(fileno(stderr)) != 0;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex report;
  Tally tally;
  auto worker = [&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (std::size_t i; (i = next++) < labels.size();) {
      const Result result = job(i);
      std::lock_guard<std::mutex> guard(report);
      ++done;
      tally.Count(result.outcome);
      if (terminal) std::fprintf(stderr, "\r\033[K");
      Report(result);
      if (terminal) std::fputs(ProgressLine(done, labels.size(), labels[i], TerminalColumns()).c_str(), stderr);
    }
    CoUninitialize();
  };
  const std::size_t threads = std::min<std::size_t>(labels.size(), UsableProcessors());
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& thread : pool) thread.join();
  if (terminal) std::fprintf(stderr, "\r\033[K");
  return tally;
}

}  // namespace plyx::tool
