// The bounds on the process that makes a thumbnail: its CPU time and its
// memory. A document that keeps the handler busy, or makes it ask for more
// than any picture within its size limit needs, gets no thumbnail; the
// process says so and ends with its own status, and a batch that ran it as
// a child of its own goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Sanitizers reserve terabytes of address space for their own bookkeeping:
// no address-space limit can hold them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLYX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLYX_SANITIZED 1
#endif
#endif

namespace plyx::tool {

// The exit status of a document past a limit.
inline constexpr int kPastALimit = 4;

struct Limits {
  // CPU seconds; 0: none. A desktop waits for a thumbnail with nothing
  // shown: half a minute is more than any good document takes.
  std::uint32_t cpuSeconds = 30;
  // MiB of address space (Windows: of committed memory); 0: none. The
  // largest good document, a picture of 2^26 incompressible pixels, needs
  // 1.3 GiB.
  std::uint32_t memoryMiB = 2048;
  // Seconds of the clock on the wall; 0: none. Bounds a document whose
  // reading stalls (a hung network mount, a pipe nobody writes), which
  // takes no CPU time: ten minutes, far more than the CPU limit can take
  // on a loaded machine.
  std::uint32_t wallSeconds = 600;
};

// Holds this process to the limits while it makes the thumbnails of one
// input. The CPU time is watched by a thread of its own, which ends the
// process when it is spent, saying so; memory is bounded by the system
// (an address-space limit, a job object on Windows), so that what the
// handler asks for beyond it fails.
class LimitGuard {
 public:
  LimitGuard(const Limits& limits, const std::string& input);
  ~LimitGuard();
  LimitGuard(const LimitGuard&) = delete;
  LimitGuard& operator=(const LimitGuard&) = delete;

  // Whether making failed at the memory limit: the most memory the
  // process ever had came within a quarter of it (no good document comes
  // near).
  bool MemoryReached() const;
  // The message and status for that.
  std::string MemoryMessage() const;
  // Whether there is a memory limit: then memory that cannot be had is
  // this limit's.
  bool MemoryLimited() const { return limits_.memoryMiB != 0; }

  // While one lives, the process is not ended for its CPU time: outputs
  // are being written, and come out whole or are removed first.
  class Writing {
   public:
    Writing();
    ~Writing();
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

    // Every output is in place: the CPU limit no longer ends the process.
    void AllDone();
  };

 private:
  void Watch();

  Limits limits_;
  std::string input_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point started_;
  bool stop_ = false;
  std::thread watcher_;
};

// Called first thing in main, before any thread starts: SIGTERM, SIGINT,
// SIGHUP and SIGQUIT end the process as they would, but never while an
// output is being put in place (LimitGuard::Writing), which is finished
// first. Linux only; elsewhere it does nothing.
void EndOnTerminationSignals();

// "SECONDS" or "MIB": a whole number from 0 to 10^6.
bool ParseLimit(const std::string& text, std::uint32_t& value);

// Each platform's measures and bounds of this process
// (document_limits_linux.cpp, document_limits_windows.cpp).
namespace process_bounds {

// The CPU time the process has used, in seconds.
double CpuSeconds();

// The most memory the process has had: its address space's peak (Linux),
// its peak commit (Windows); 0 when unknown (always, under sanitizers).
std::uint64_t PeakMemory();

// Bounds the process's memory to mib MiB (0: no bound); false when it
// cannot be bounded.
bool BoundMemory(std::uint32_t mib);

// Ends the process at once with the status kPastALimit, from the watching
// thread, after writing message to standard error: nothing of the
// handler's runs on, no destructor races the thread that is busy.
[[noreturn]] void EndNow(const std::string& message);

// Has SIGTERM, SIGINT, SIGHUP and SIGQUIT wait, in every thread, for one
// thread of their own, which calls beforeEnding and then ends the process
// as the signal would have (Linux; nothing elsewhere). Called before any
// other thread starts.
void EndOnSignals(void (*beforeEnding)());

}  // namespace process_bounds

}  // namespace plyx::tool
