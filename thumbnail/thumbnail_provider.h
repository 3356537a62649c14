// The COM object the Shell asks for thumbnails.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <propsys.h>
#include <thumbcache.h>

#include "ref_count.h"
#include "unique_handles.h"

// Creates a provider and queries it for riid; the caller then holds the
// only reference. *ppv is null on failure, and no provider stays alive.
HRESULT CreateThumbnailProvider(REFIID riid, void** ppv);

class CThumbnailProvider final : public IThumbnailProvider, public IObjectWithSite, public IInitializeWithStream {
 public:
  CThumbnailProvider();
  CThumbnailProvider(const CThumbnailProvider&) = delete;
  CThumbnailProvider& operator=(const CThumbnailProvider&) = delete;

  // IUnknown
  IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  IFACEMETHODIMP_(ULONG) AddRef() override;
  IFACEMETHODIMP_(ULONG) Release() override;

  // IThumbnailProvider
  IFACEMETHODIMP GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override;

  // IObjectWithSite
  IFACEMETHODIMP SetSite(IUnknown* punkSite) override;
  IFACEMETHODIMP GetSite(REFIID riid, void** ppvSite) override;

  // IInitializeWithStream
  IFACEMETHODIMP Initialize(IStream* pstream, DWORD grfMode) override;

 private:
  friend class plyx::RefCount;
  ~CThumbnailProvider();  // only Release destroys

  plyx::RefCount refCount_;
  plyx::ComPtr<IUnknown> site_;
  plyx::ComPtr<IStream> stream_;
};
