// Shell initialisation interfaces, for the native (non-Windows) build.
#pragma once

#include "objidl.h"

EXTERN_C const IID IID_IInitializeWithStream;

struct IInitializeWithStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(IStream* pstream, DWORD grfMode) = 0;

 protected:
  ~IInitializeWithStream() = default;
};
