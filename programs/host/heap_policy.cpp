#include "heap_policy.h"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#ifdef __GLIBC__
#include <malloc.h>
#include <platform_memory.h>
#endif

#include <atomic>

namespace plyx::host {
namespace {

std::atomic<std::size_t> largestSection{0};

}  // namespace

void UseThumbnailHeapPolicy() {
#ifdef __GLIBC__
  // One thumbnail is a handful of large buffers that come and go (the
  // document's text, the parser's copy of the preview's tag, the picture's
  // bytes). glibc would give each back to the kernel when freed and fault
  // in fresh pages for the next; on the heap they are reused.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // But not beside a large picture's pixels: what was freed by then goes
  // back to the kernel before they are mapped.
  PlatformSetLargeSectionHook([](SIZE_T bytes) {
    for (std::size_t seen = largestSection.load();
         bytes > seen && !largestSection.compare_exchange_weak(seen, bytes);) {
    }
    malloc_trim(0);
  });
#endif
}

std::size_t LargestSectionAsked() { return largestSection.load(); }

}  // namespace plyx::host
