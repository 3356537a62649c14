// The bounds of a document's process on Windows: its CPU times, its peak
// commit, and a job object's memory limit.
#include <windows.h>

#include <psapi.h>

#include <cstdio>

#include "document_limits.h"

namespace plyx::tool::process_bounds {

double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

std::uint64_t PeakMemory() {
#ifdef PLYX_SANITIZED
  return 0;
#else
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakPagefileUsage;
#endif
}

bool BoundMemory(std::uint32_t mib) {
  if (mib == 0) return true;
  // The job lives as long as the process: its handle is never closed.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limit.ProcessMemoryLimit = static_cast<SIZE_T>(static_cast<std::uint64_t>(mib) << 20);
  return job != nullptr && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit) &&
         AssignProcessToJobObject(job, GetCurrentProcess());
}

void EndNow(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), kPastALimit);
  for (;;) Sleep(INFINITE);  // TerminateProcess does not return for this process
}

// A console's Ctrl-C ends the process as it did; children end with their
// parent only on Linux.
void EndOnSignals(void (*)()) {}

}  // namespace plyx::tool::process_bounds
