/*
 * Replaces the global operator new and delete so that one chosen allocation fails. A
 * FailingAllocations arms a countdown, which the operators run down through ShouldFail until it
 * reports the failure. The state is shared by the whole process, so scopes must not overlap, and
 * other threads' allocations count too.
 */
#include "failing_allocator.h"

#include <atomic>

// ThreadSanitizer brings its own operator new and delete, which cannot be
// replaced; there the allocations are never made to fail.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLYX_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef PLYX_OWN_OPERATOR_NEW
#define PLYX_OWN_OPERATOR_NEW 1
#endif
#include <cstdlib>
#include <new>

namespace {

// Allocations that still succeed before the failing one; negative means disarmed. From 2, two
// succeed, the third fails, and the count rests at -1.
std::atomic<long> remaining{-1};
std::atomic<bool> triggered{false};
std::atomic<bool> throwingToo{false};

[[maybe_unused]] bool ShouldFail() {
  long left = remaining.load();
  while (left >= 0) {
    // A failed exchange reloads left, so the loop retries with the current count and only one
    // thread can take the 0.
    if (remaining.compare_exchange_weak(left, left - 1)) {
      if (left == 0) {
        triggered = true;
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace

namespace test {

FailingAllocations::FailingAllocations(long failAt, bool alsoThrowing) {
  triggered = false;
  throwingToo = alsoThrowing;
  // Set last, so counting starts with both flags in place.
  remaining = failAt;
}
FailingAllocations::~FailingAllocations() {
  remaining = -1;
  throwingToo = false;
}
bool FailingAllocations::Triggered() const { return triggered; }
bool FailingAllocations::Supported() { return PLYX_OWN_OPERATOR_NEW != 0; }

}  // namespace test

#if PLYX_OWN_OPERATOR_NEW
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  // throwingToo is tested first, so throwing allocations don't use up the count unless asked to.
  void* p = throwingToo && ShouldFail() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = throwingToo && ShouldFail() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
