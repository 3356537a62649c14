#include "document_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "heap_policy.h"

#include "thumbnailer.h"

namespace plyx::tool {
namespace {

// How often the CPU time is looked at: a document ends this soon after
// its time is spent.
constexpr std::chrono::milliseconds kLook{50};

// The outputs being written, and whether all are (then the process is left
// to end by itself).
std::mutex writing;
std::atomic<bool> finished{false};

}  // namespace

LimitGuard::LimitGuard(const Limits& limits, const std::string& input)
    : limits_(limits), input_(Printable(input)), started_(std::chrono::steady_clock::now()) {
  if (!process_bounds::BoundMemory(limits_.memoryMiB)) {
    std::fprintf(stderr, "plyx-thumbnail: warning: the memory limit of %u MiB cannot be set\n", limits_.memoryMiB);
  }
  if (limits_.cpuSeconds == 0 && limits_.wallSeconds == 0) return;
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error& error) {
    // The machine's, not the document's: said so, and counted failed.
    std::fprintf(stderr, "plyx-thumbnail: cannot make the thumbnail of %s: cannot start a thread: %s\n", input_.c_str(),
                 error.code().message().c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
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
    const bool cpuSpent = limits_.cpuSeconds != 0 && process_bounds::CpuSeconds() >= limits_.cpuSeconds;
    const bool timeSpent = limits_.wallSeconds != 0 &&
                           std::chrono::steady_clock::now() - started_ >= std::chrono::seconds(limits_.wallSeconds);
    if (!cpuSpent && !timeSpent) continue;
    // No output is half written once this is held, and none starts.
    const std::lock_guard<std::mutex> nothingWritten(writing);
    if (finished) return;
    const std::string seconds = std::to_string(cpuSpent ? limits_.cpuSeconds : limits_.wallSeconds) + " s";
    process_bounds::EndNow("plyx-thumbnail: no thumbnail of " + input_ + ": it takes more than the " +
                           (cpuSpent ? "CPU time limit of " + seconds + " (--cpu-limit)\n"
                                     : "time limit of " + seconds + " (--time-limit)\n"));
  }
}

bool LimitGuard::MemoryReached() const {
  const std::uint64_t limit = static_cast<std::uint64_t>(limits_.memoryMiB) << 20;
  const std::uint64_t peak = process_bounds::PeakMemory();
  // Or one picture asked for more than was left below the limit: the
  // refused request never shows in the peak. (Unknown peak: no limit held.)
  return limit != 0 && peak != 0 && (peak >= limit - limit / 4 || peak + host::LargestSectionAsked() >= limit);
}

std::string LimitGuard::MemoryMessage() const {
  return "no thumbnail of " + input_ + ": it needs more than the memory limit of " + std::to_string(limits_.memoryMiB) +
         " MiB (--memory-limit)";
}

LimitGuard::Writing::Writing() { writing.lock(); }
LimitGuard::Writing::~Writing() { writing.unlock(); }
void LimitGuard::Writing::AllDone() { finished = true; }

void EndOnTerminationSignals() {
  // An output being put in place is finished first; none starts after.
  process_bounds::EndOnSignals([] { writing.lock(); });
}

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
