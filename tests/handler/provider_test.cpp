// The provider and the factory in-process, where allocations can be made to
// fail and the module's count read directly.
#include "thumbnail_provider.h"

#include <gtest/gtest.h>

#include "class_factory.h"
#include "module_state.h"
#include "support/documents.h"
#include "support/failing_allocator.h"
#include "support/fake_stream.h"
#include "support/in_process_provider.h"
#include "support/live_dibs.h"
#include "unique_handles.h"

namespace {

using plyx::ComPtr;

// The sweep moves the failure point one allocation further each run, with a fresh stream and
// provider, until GetThumbnail finishes before reaching it. That untouched run must succeed, and
// it ends the otherwise unbounded loop.
TEST(ThumbnailProvider, OutOfMemoryAnywhereGivesNoThumbnailAndTheProviderStaysUsable) {
  if (!test::FailingAllocations::Supported()) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  const std::string document = test::DocumentWithPreviewAfter(40000, test::ReadTestFile("images/alpha.png"));
  const long dibsBefore = test::LiveDibSections();
  for (long failAt = 0;; ++failAt) {
    SCOPED_TRACE(failAt);
    test::FakeStream stream(document);
    ComPtr<IThumbnailProvider> provider = test::InitializedProvider(&stream);
    ASSERT_TRUE(provider);
    HBITMAP bitmap = nullptr;
    // Starts as something other than WTSAT_UNKNOWN, so the check after a failure proves that
    // GetThumbnail wrote the value.
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    HRESULT hr;
    bool triggered;
    {
      // The platform's imaging objects are swept too: none may throw.
      test::FailingAllocations failing(failAt, true);
      hr = provider->GetThumbnail(256, &bitmap, &alpha);
      // Read inside the scope, while the object still exists; the expectations wait until it has
      // ended, since they may allocate too.
      triggered = failing.Triggered();
    }
    // Takes ownership before any check, so the bitmap is freed on the break as well and the DIB
    // count can return to its start.
    plyx::UniqueBitmap owned(bitmap);
    if (!triggered) {
      EXPECT_EQ(hr, S_OK);
      break;
    }
    // A failed allocation may still end in S_OK, so only unsuccessful results are held to
    // E_NOTIMPL and cleared outputs.
    if (hr != S_OK) {
      EXPECT_EQ(hr, E_NOTIMPL);
      EXPECT_EQ(bitmap, nullptr);
      EXPECT_EQ(alpha, WTSAT_UNKNOWN);
    }
  }
  EXPECT_EQ(ModuleRefCount, 0);
  EXPECT_EQ(test::LiveDibSections(), dibsBefore);
}

TEST(ThumbnailProvider, OutOfMemoryAtCreationCountsNothing) {
  if (!test::FailingAllocations::Supported()) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  // A non-null marker, so the null check below shows that the call itself cleared the pointer.
  void* provider = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
  {
    test::FailingAllocations failing(0);
    EXPECT_EQ(CreateThumbnailProvider(IID_IThumbnailProvider, &provider), E_OUTOFMEMORY);
  }
  EXPECT_EQ(provider, nullptr);
  void* factory = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
  {
    test::FailingAllocations failing(0);
    EXPECT_EQ(CreateClassFactory(IID_IClassFactory, &factory), E_OUTOFMEMORY);
  }
  // Unlike the provider's creation, this one leaves the caller's pointer untouched when memory
  // runs out.
  EXPECT_EQ(factory, reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150)));
  EXPECT_EQ(ModuleRefCount, 0);
}

}  // namespace
