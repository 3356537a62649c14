#include "class_factory.h"

#include <shlwapi.h>

#include <new>

#include "module_state.h"
#include "result_macros.h"
#include "thumbnail_provider.h"

HRESULT CreateClassFactory(REFIID riid, void** ppv) {
  auto* factory = new (std::nothrow) CClassFactory;
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, factory);
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

CClassFactory::CClassFactory() { plyx::IncrementModuleRefCount(); }

// The count goes down before the memory does.
CClassFactory::~CClassFactory() { plyx::DecrementModuleRefCount(); }

// IUnknown

IFACEMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB interfaces[] = {
      // The only interface; it also answers IUnknown.
      {&IID_IClassFactory, OFFSETOFCLASS(IClassFactory, CClassFactory)},
      {nullptr, 0},
  };
  return QISearch(this, interfaces, riid, ppv);
}

IFACEMETHODIMP_(ULONG) CClassFactory::AddRef() { return refCount_.AddRef(); }

IFACEMETHODIMP_(ULONG) CClassFactory::Release() { return refCount_.Release(this); }

// IClassFactory

IFACEMETHODIMP CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter != nullptr);
  RETURN_HR_IF_NULL(E_INVALIDARG, ppv);
  return CreateThumbnailProvider(riid, ppv);
}

// Server locks do not keep the module loaded; only live objects do.
IFACEMETHODIMP CClassFactory::LockServer(BOOL) { return E_NOTIMPL; }
