#include "document_limits.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <psapi.h>
#else
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

namespace plyx::tool {
namespace {

// How often the CPU time is looked at: a document ends this soon after
// its time is spent.
constexpr std::chrono::milliseconds kLook{50};

// The outputs being written, and whether all are (then the process is left
// to end by itself).
std::mutex writing;
std::atomic<bool> finished{false};

double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
#endif
}

#ifndef PLYX_SANITIZED
// The most memory the process has had: its address space's peak (Linux),
// its peak commit (Windows); 0 when unknown.
std::uint64_t PeakMemory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakPagefileUsage;
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) {
      std::istringstream fields(line.substr(7));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
#endif
}
#endif

// Ends the process at once, from the watching thread: nothing of the
// handler's runs on, no destructor races the thread that is busy.
[[noreturn]] void EndNow(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), kPastALimit);
  for (;;) Sleep(INFINITE);  // TerminateProcess does not return for this process
#else
  _exit(kPastALimit);
#endif
}

bool BoundMemory(std::uint32_t mib) {
  if (mib == 0) return true;
  const std::uint64_t bytes = static_cast<std::uint64_t>(mib) << 20;
#ifdef _WIN32
  // The job lives as long as the process: its handle is never closed.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limit.ProcessMemoryLimit = static_cast<SIZE_T>(bytes);
  return job != nullptr && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit) &&
         AssignProcessToJobObject(job, GetCurrentProcess());
#elif defined(PLYX_SANITIZED)
  (void)bytes;
  return true;
#else
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

}  // namespace

LimitGuard::LimitGuard(const Limits& limits, std::string input) : limits_(limits), input_(std::move(input)) {
  if (!BoundMemory(limits_.memoryMiB)) {
    std::fprintf(stderr, "plyx-thumbnail: warning: the memory limit of %u MiB cannot be set\n", limits_.memoryMiB);
  }
  if (limits_.cpuSeconds != 0) watcher_ = std::thread([this] { Watch(); });
}

LimitGuard::~LimitGuard() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void LimitGuard::Watch() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!wake_.wait_for(guard, kLook, [this] { return stop_; })) {
    if (CpuSeconds() < limits_.cpuSeconds) continue;
    // No output is half written once this is held, and none starts.
    const std::lock_guard<std::mutex> nothingWritten(writing);
    if (finished) return;
    char text[64];
    std::snprintf(text, sizeof text, "%u s", limits_.cpuSeconds);
    EndNow("plyx-thumbnail: no thumbnail of " + input_ + ": it takes more than the CPU time limit of " + text +
           " (--cpu-limit)\n");
  }
}

bool LimitGuard::MemoryReached() const {
#ifdef PLYX_SANITIZED
  return false;
#else
  const std::uint64_t limit = static_cast<std::uint64_t>(limits_.memoryMiB) << 20;
  return limit != 0 && PeakMemory() >= limit - limit / 4;
#endif
}

std::string LimitGuard::MemoryMessage() const {
  return "no thumbnail of " + input_ + ": it needs more than the memory limit of " + std::to_string(limits_.memoryMiB) +
         " MiB (--memory-limit)";
}

LimitGuard::Writing::Writing() { writing.lock(); }
LimitGuard::Writing::~Writing() { writing.unlock(); }
void LimitGuard::Writing::AllDone() { finished = true; }

bool ParseLimit(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 7 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long parsed = std::stoul(text);
  if (parsed > 1000000) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

}  // namespace plyx::tool
