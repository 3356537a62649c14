// Finds the thumbnail handler of a file extension the way the Shell does:
// the extension's shellex key for IThumbnailProvider names a CLSID, whose
// InprocServer32 key names the module.
#pragma once

#include <windows.h>

#include <string>

namespace plyx::host {

using WideText = std::basic_string<WCHAR>;

struct HandlerLocation {
  CLSID clsid{};
  WideText modulePath;
};

// S_OK with the location, or the mapped registry status of the missing
// piece (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when nothing is registered).
HRESULT LookupThumbnailHandler(const WideText& extension, HandlerLocation& location);

}  // namespace plyx::host
