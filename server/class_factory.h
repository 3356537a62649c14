// The class object COM gets from DllGetClassObject; it makes providers.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include "ref_count.h"

class CClassFactory final : public IClassFactory {
 public:
  CClassFactory();
  CClassFactory(const CClassFactory&) = delete;
  CClassFactory& operator=(const CClassFactory&) = delete;

  // IUnknown
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override;
  IFACEMETHODIMP_(ULONG) Release() override;

  // IClassFactory
  IFACEMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  IFACEMETHODIMP LockServer(BOOL fLock) override;

 private:
  friend class plyx::RefCount;
  ~CClassFactory();  // only Release destroys

  plyx::RefCount refCount_;
};

// A new factory queried for riid, as DllGetClassObject hands it out.
HRESULT CreateClassFactory(REFIID riid, void** ppv);
