// The provider and the factory in-process, where the module's count can be
// read directly and allocations can be made to fail.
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

TEST(ModuleState, CountsLiveFactoriesAndProviders) {
  ASSERT_EQ(ModuleRefCount, 0);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CreateClassFactory(IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(ModuleRefCount, 1);
  ComPtr<IThumbnailProvider> provider;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IThumbnailProvider, provider.put_void()), S_OK);
  EXPECT_EQ(ModuleRefCount, 2);
  // A creation whose first query fails is undone at once.
  void* none = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(CreateClassFactory(IID_IThumbnailProvider, &none), E_NOINTERFACE);
  EXPECT_EQ(ModuleRefCount, 2);
  provider.reset();
  EXPECT_EQ(ModuleRefCount, 1);
  factory.reset();
  EXPECT_EQ(ModuleRefCount, 0);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

TEST(ModuleState, DllMainRecordsTheHandleAtProcessAttachOnly) {
  const HINSTANCE saved = ModuleInstance;
  auto* handle = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000));
  EXPECT_EQ(DllMain(handle, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(ModuleInstance, handle);
  auto* other = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x20000));
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
    EXPECT_EQ(DllMain(other, reason, nullptr), TRUE);
    EXPECT_EQ(ModuleInstance, handle);
  }
  EXPECT_EQ(ModuleRefCount, 0);
  ModuleInstance = saved;
}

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
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    HRESULT hr;
    bool triggered;
    {
      // The platform's imaging objects are swept too: none may throw.
      test::FailingAllocations failing(failAt, true);
      hr = provider->GetThumbnail(256, &bitmap, &alpha);
      triggered = failing.Triggered();
    }
    plyx::UniqueBitmap owned(bitmap);
    if (!triggered) {
      EXPECT_EQ(hr, S_OK);
      break;
    }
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
  EXPECT_EQ(factory, reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150)));
  EXPECT_EQ(ModuleRefCount, 0);
}

}  // namespace
