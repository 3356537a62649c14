// A site object for IObjectWithSite tests: counts its references and can
// log its releases next to a stream's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace test {

class FakeSite final : public IUnknown {
 public:
  LONG refs = 1;
  int freed = 0;               // times the count reached 0, when a real object goes
  bool usedAfterFree = false;  // a reference was added after that
  std::vector<std::string>* releaseLog = nullptr;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (freed > 0 && refs == 0) usedAfterFree = true;
    return static_cast<ULONG>(InterlockedIncrement(&refs));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (releaseLog != nullptr) releaseLog->push_back("site");
    const LONG left = InterlockedDecrement(&refs);
    if (left == 0) ++freed;
    return static_cast<ULONG>(left);
  }
};

}  // namespace test
