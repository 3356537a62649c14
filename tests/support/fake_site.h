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
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    if (releaseLog != nullptr) releaseLog->push_back("site");
    return static_cast<ULONG>(InterlockedDecrement(&refs));
  }
};

}  // namespace test
