// The Shell's thumbnail provider interface, for the native (non-Windows) build.
#pragma once

#include "objidl.h"
#include "propsys.h"

EXTERN_C const IID IID_IThumbnailProvider;

enum WTS_ALPHATYPE { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

struct IThumbnailProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) = 0;

 protected:
  ~IThumbnailProvider() = default;
};
