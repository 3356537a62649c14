#include "document_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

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

LimitGuard::LimitGuard(const Limits& limits, std::string input) : limits_(limits), input_(std::move(input)) {
  if (!process_bounds::BoundMemory(limits_.memoryMiB)) {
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
    if (process_bounds::CpuSeconds() < limits_.cpuSeconds) continue;
    // No output is half written once this is held, and none starts.
    const std::lock_guard<std::mutex> nothingWritten(writing);
    if (finished) return;
    char text[64];
    std::snprintf(text, sizeof text, "%u s", limits_.cpuSeconds);
    process_bounds::EndNow("plyx-thumbnail: no thumbnail of " + input_ + ": it takes more than the CPU time limit of " +
                           text + " (--cpu-limit)\n");
  }
}

bool LimitGuard::MemoryReached() const {
  const std::uint64_t limit = static_cast<std::uint64_t>(limits_.memoryMiB) << 20;
  return limit != 0 && process_bounds::PeakMemory() >= limit - limit / 4;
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
