/*
 * Answers QueryInterface from a table whose rows pair an interface ID with that interface's offset
 * in the object, returning the first match with a reference added; a row with a null piid must end
 * the table.
 */
#include <shlwapi.h>

STDAPI QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (LPCQITAB row = pqit; row->piid != nullptr; ++row) {
    if (IsEqualIID(riid, *row->piid)) {
      auto* unknown = reinterpret_cast<IUnknown*>(static_cast<BYTE*>(that) + row->dwOffset);
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
  }
  // IUnknown need not be listed: the first row then stands for it, so repeated requests give the
  // same pointer, as COM identity requires.
  if (IsEqualIID(riid, IID_IUnknown) && pqit->piid != nullptr) {
    auto* unknown = reinterpret_cast<IUnknown*>(static_cast<BYTE*>(that) + pqit->dwOffset);
    unknown->AddRef();
    *ppv = unknown;
    return S_OK;
  }
  return E_NOINTERFACE;
}
