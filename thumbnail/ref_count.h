// The reference count of a COM object that its last Release destroys: 1 at
// creation, changed only by interlocked increment and decrement. AddRef and
// Release of the object are one line each over it.
#pragma once

#include <windows.h>

namespace plyx {

class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  // The count after the increment.
  ULONG AddRef() { return static_cast<ULONG>(InterlockedIncrement(&count_)); }

  // The count after the decrement; at 0, object (which holds this count) is
  // deleted. An object whose destructor is private names RefCount a friend.
  template <typename Object>
  ULONG Release(Object* object) {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) delete object;
    return static_cast<ULONG>(left);
  }

 private:
  LONG count_ = 1;
};

}  // namespace plyx
