// Shell light-weight utilities, for the native (non-Windows) build.
#pragma once

#include "objidl.h"
#include "winreg.h"

// One row of an interface table for QISearch: the IID and the offset of the
// interface's base within the implementing object. The table ends with a row
// whose IID pointer is null.
struct QITAB {
  const IID* piid;
  int dwOffset;
};
using LPCQITAB = const QITAB*;

#define OFFSETOFCLASS(base, derived) \
  (static_cast<int>(reinterpret_cast<DWORD_PTR>(static_cast<base*>(reinterpret_cast<derived*>(8))) - 8))

// Searches the table; IUnknown is answered with the first row. The answer
// gets one reference. A null ppv gives E_POINTER; a missing IID gives
// E_NOINTERFACE with *ppv null.
STDAPI QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv);

// A read-write stream over a private copy of the bytes, positioned at 0.
// Returns null when the copy cannot be made.
STDAPI_(IStream*) SHCreateMemStream(const BYTE* pInit, UINT cbInit);

// A stream over a file. STGM_READ opens an existing file for reading;
// STGM_CREATE (with fCreate) makes or truncates one for writing.
STDAPI SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate, IStream* pstmTemplate,
                              IStream** ppstm);

STDAPI_(LSTATUS)
SHSetValueW(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValue, DWORD dwType, LPCVOID pvData, DWORD cbData);
