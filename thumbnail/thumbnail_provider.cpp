#include "thumbnail_provider.h"

#include <shlwapi.h>

#include <new>
#include <utility>

#include "bitmap_builder.h"
#include "module_state.h"
#include "preview_extractor.h"
#include "result_macros.h"

HRESULT CreateThumbnailProvider(REFIID riid, void** ppv) {
  *ppv = nullptr;
  auto* provider = new (std::nothrow) CThumbnailProvider;
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, provider);
  const HRESULT hr = provider->QueryInterface(riid, ppv);
  provider->Release();
  return hr;
}

CThumbnailProvider::CThumbnailProvider() { plyx::IncrementModuleRefCount(); }

CThumbnailProvider::~CThumbnailProvider() {
  // The references first: the module's count falls only once they are gone.
  stream_.reset();
  site_.reset();
  plyx::DecrementModuleRefCount();
}

// IUnknown

IFACEMETHODIMP CThumbnailProvider::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB interfaces[] = {
      // The first row also answers IUnknown: this pointer is the identity.
      {&IID_IInitializeWithStream, OFFSETOFCLASS(IInitializeWithStream, CThumbnailProvider)},
      // What the Shell asks for the picture.
      {&IID_IThumbnailProvider, OFFSETOFCLASS(IThumbnailProvider, CThumbnailProvider)},
      // A site the Shell may hand over; kept only to be given back.
      {&IID_IObjectWithSite, OFFSETOFCLASS(IObjectWithSite, CThumbnailProvider)},
      {nullptr, 0},
  };
  return QISearch(this, interfaces, riid, ppv);
}

IFACEMETHODIMP_(ULONG) CThumbnailProvider::AddRef() { return refCount_.AddRef(); }

IFACEMETHODIMP_(ULONG) CThumbnailProvider::Release() { return refCount_.Release(this); }

// IThumbnailProvider

IFACEMETHODIMP CThumbnailProvider::GetThumbnail(UINT, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) {
  RETURN_HR_IF(E_INVALIDARG, phbmp == nullptr || pdwAlpha == nullptr);
  *phbmp = nullptr;
  *pdwAlpha = WTSAT_UNKNOWN;
  RETURN_HR_IF(E_NOTIMPL, !stream_);

  // The extractor goes before the bitmap is built: its parser still holds
  // the preview's tag, as large as the picture's Base64 text, twice over.
  PreviewPayload payload;
  {
    PreviewExtractor extractor;
    payload = extractor.Extract(stream_.get());
  }
  // The size asked for is not used: the bitmap has the preview's own size.
  if (payload) CreateThumbnailBitmap(std::move(payload.bytes), payload.size, phbmp, pdwAlpha);
  return *phbmp != nullptr ? S_OK : E_NOTIMPL;
}

// IObjectWithSite

IFACEMETHODIMP CThumbnailProvider::SetSite(IUnknown* punkSite) {
  // The new reference first: when the caller passes the site held here, and
  // this holds its last reference, releasing first would free it.
  if (punkSite != nullptr) punkSite->AddRef();
  site_.reset(punkSite);
  return S_OK;
}

IFACEMETHODIMP CThumbnailProvider::GetSite(REFIID riid, void** ppvSite) {
  if (!site_) {
    if (ppvSite != nullptr) *ppvSite = nullptr;
    return E_NOINTERFACE;
  }
  return site_->QueryInterface(riid, ppvSite);
}

// IInitializeWithStream

IFACEMETHODIMP CThumbnailProvider::Initialize(IStream* pstream, DWORD) {
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), stream_);
  RETURN_HR_IF_NULL(E_INVALIDARG, pstream);
  // The stream is never repositioned: reading goes on from where it is.
  return pstream->QueryInterface(IID_IStream, stream_.put_void());
}
