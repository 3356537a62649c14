// The bounds of a document's process on Linux: its CPU clock, its peak
// address space, and an address-space limit.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "document_limits.h"

namespace plyx::tool::process_bounds {

double CpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

std::uint64_t PeakMemory() {
#ifdef PLYX_SANITIZED
  return 0;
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

bool BoundMemory(std::uint32_t mib) {
#ifdef PLYX_SANITIZED
  (void)mib;
  return true;
#else
  if (mib == 0) return true;
  const rlim_t bytes = static_cast<rlim_t>(mib) << 20;
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

void EndNow(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  _exit(kPastALimit);
}

}  // namespace plyx::tool::process_bounds
