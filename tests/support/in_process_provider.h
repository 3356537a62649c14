// A provider made in-process and initialised with a stream, as the Shell
// hands it over; null when a step fails. For tests, fuzzers and benchmarks
// that link the thumbnail code itself.
#pragma once

#include <windows.h>

#include <thumbcache.h>

#include "thumbnail_provider.h"
#include "unique_handles.h"

namespace test {

inline plyx::ComPtr<IThumbnailProvider> InitializedProvider(IStream* stream) {
  plyx::ComPtr<IInitializeWithStream> init;
  plyx::ComPtr<IThumbnailProvider> provider;
  if (SUCCEEDED(CreateThumbnailProvider(IID_IInitializeWithStream, init.put_void())) &&
      SUCCEEDED(init->Initialize(stream, STGM_READ))) {
    init->QueryInterface(IID_IThumbnailProvider, provider.put_void());
  }
  return provider;
}

}  // namespace test
