// Makes the i-th allocation of the code under test fail, to walk its
// out-of-memory paths one by one. Nothrow new and new[], what the thumbnail
// code allocates with, are counted; with alsoThrowing, so are the throwing
// forms (they throw std::bad_alloc), which only the platform's code may use
// and must not let out. Test code in such a scope must not allocate.
#pragma once

namespace test {

class FailingAllocations {
 public:
  // Fails the allocation with this index (0 = the next one); -1 disarms.
  explicit FailingAllocations(long failAt, bool alsoThrowing = false);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Whether the armed failure was reached during this scope.
  bool Triggered() const;

  // Whether this build can make allocations fail at all.
  static bool Supported();
};

}  // namespace test
