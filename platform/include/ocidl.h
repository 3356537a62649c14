// IObjectWithSite, for the native (non-Windows) build.
#pragma once

#include "unknwn.h"

// Lets a host hand an object its site; SetSite with a null pointer withdraws the earlier one.
EXTERN_C const IID IID_IObjectWithSite;

struct IObjectWithSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSite(IUnknown* pUnkSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppvSite) = 0;

 protected:
  ~IObjectWithSite() = default;
};
