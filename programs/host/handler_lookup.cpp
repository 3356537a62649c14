/*
 * Resolves an extension to a CLSID and module path by two reads under HKEY_CLASSES_ROOT, the
 * second keyed by the text the first returned.
 */
#include "handler_lookup.h"

#include "guid_text.h"

namespace plyx::host {
namespace {

WideText Ascii(const char* text) {
  WideText out;
  while (*text != '\0') out += static_cast<WCHAR>(*text++);
  return out;
}

HRESULT ReadDefaultString(const WideText& keyPath, WideText& value) {
  DWORD bytes = 0;
  // REG_EXPAND_SZ values come back expanded, as REG_SZ.
  const DWORD flags = RRF_RT_REG_SZ;
  LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, keyPath.c_str(), nullptr, flags, nullptr, nullptr, &bytes);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // The first call only measures, in bytes. If it reports 8 for "abc", the buffer gets 4 + 1
  // characters, and the second call sets bytes to what it wrote; the trim below then drops the
  // terminator, which would otherwise end up inside the key path built from this value.
  WideText buffer(bytes / sizeof(WCHAR) + 1, 0);
  bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
  status = RegGetValueW(HKEY_CLASSES_ROOT, keyPath.c_str(), nullptr, flags, nullptr, buffer.data(), &bytes);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  buffer.resize(bytes / sizeof(WCHAR));
  while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
  value = buffer;
  return S_OK;
}

}  // namespace

HRESULT LookupThumbnailHandler(const WideText& extension, HandlerLocation& location) {
  WideText clsidText;
  HRESULT hr = ReadDefaultString(extension + Ascii("\\shellex\\") + Ascii(kThumbnailProviderIidText), clsidText);
  if (FAILED(hr)) return hr;
  if (!ParseGuid(clsidText.c_str(), clsidText.size(), location.clsid)) return REGDB_E_CLASSNOTREG;
  hr = ReadDefaultString(Ascii("CLSID\\") + clsidText + Ascii("\\InprocServer32"), location.modulePath);
  // File-not-found is kept for an extension with no handler; a CLSID without its module key
  // becomes REGDB_E_CLASSNOTREG.
  if (FAILED(hr)) return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? REGDB_E_CLASSNOTREG : hr;
  if (location.modulePath.empty()) return REGDB_E_CLASSNOTREG;
  return S_OK;
}

}  // namespace plyx::host
