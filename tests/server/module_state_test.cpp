// The module's count of live objects and its instance handle, read directly
// in-process.
#include "module_state.h"

#include <windows.h>

#include <thumbcache.h>

#include <gtest/gtest.h>

#include "class_factory.h"
#include "unique_handles.h"

namespace {

using plyx::ComPtr;

TEST(ModuleState, CountsLiveFactoriesAndProviders) {
  // The counts below are absolute, so an object leaked earlier in this process would fail the test
  // here.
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

// With C linkage this names the module's one DllMain, even though it is declared inside an unnamed
// namespace.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

TEST(ModuleState, DllMainRecordsTheHandleAtProcessAttachOnly) {
  // ModuleInstance is shared by the whole process, so the value is put back at the end for the
  // tests that follow.
  const HINSTANCE saved = ModuleInstance;
  // A made-up value that is only stored and compared, never used as a module.
  auto* handle = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000));
  EXPECT_EQ(DllMain(handle, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(ModuleInstance, handle);
  auto* other = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x20000));
  // These calls pass a different handle, so if one of them stored its argument the comparison
  // would fail.
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
    EXPECT_EQ(DllMain(other, reason, nullptr), TRUE);
    EXPECT_EQ(ModuleInstance, handle);
  }
  EXPECT_EQ(ModuleRefCount, 0);
  ModuleInstance = saved;
}

}  // namespace
