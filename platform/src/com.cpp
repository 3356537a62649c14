// COM initialisation per thread, and creation of the platform's one class.
#include <objbase.h>
#include <wincodec.h>

#include <cstdlib>

#include "wic/wic_objects.h"

namespace {

// How often this thread initialised COM, and in which model.
thread_local int initCount = 0;
// Means something only while initCount is above zero; the next first initialisation overwrites it.
thread_local DWORD initModel = 0;

}  // namespace

STDAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (initCount > 0 && model != initModel) return RPC_E_CHANGED_MODE;
  initModel = model;
  // S_FALSE counts as well and needs its own CoUninitialize; a call refused with
  // RPC_E_CHANGED_MODE does not.
  return initCount++ == 0 ? S_OK : S_FALSE;
}

STDAPI_(void) CoUninitialize() {
  if (initCount > 0) --initCount;
}

STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The count is per thread, so a thread that has not initialised COM is refused even when another
  // has.
  if (initCount == 0) return CO_E_NOTINITIALIZED;
  if (!IsEqualCLSID(rclsid, CLSID_WICImagingFactory2) || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  IWICImagingFactory* factory = platform::wic::NewImagingFactory();
  if (factory == nullptr) return E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference, so Release gives up only the one from creation.
  // If the interface is refused, that Release is what frees the factory.
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }
STDAPI_(void) CoTaskMemFree(LPVOID pv) { std::free(pv); }
