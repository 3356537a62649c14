// Makes the i-th nothrow allocation of the code under test fail, to walk its
// out-of-memory paths one by one. Only nothrow new and new[] are counted;
// they are what the thumbnail code allocates with.
#pragma once

namespace test {

class FailingAllocations {
 public:
  // Fails the allocation with this index (0 = the next one); -1 disarms.
  explicit FailingAllocations(long failAt);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Whether the armed failure was reached during this scope.
  bool Triggered() const;

  // Whether this build can make allocations fail at all.
  static bool Supported();
};

}  // namespace test
