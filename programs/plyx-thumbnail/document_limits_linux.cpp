// The bounds of a document's process on Linux: its CPU clock, its peak
// address space, and an address-space limit.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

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

void EndOnSignals(void (*beforeEnding)()) {
  // Blocked here, before any other thread starts, and so in every thread.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  try {
    std::thread([ending, beforeEnding] {
      int received = 0;
      while (sigwait(&ending, &received) != 0) {
      }
      beforeEnding();
      std::signal(received, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, received);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(received);  // ends the process, as the signal would have
      _exit(128 + received);
    }).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);  // no thread to wait: as before
  }
}

}  // namespace plyx::tool::process_bounds
