#include "handler_lookup.h"

namespace plyx::host {
namespace {

constexpr char kThumbnailProviderIid[] = "{E357FCCD-A995-4576-B01F-234630154E96}";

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
  WideText buffer(bytes / sizeof(WCHAR) + 1, 0);
  bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
  status = RegGetValueW(HKEY_CLASSES_ROOT, keyPath.c_str(), nullptr, flags, nullptr, buffer.data(), &bytes);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  buffer.resize(bytes / sizeof(WCHAR));
  while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
  value = buffer;
  return S_OK;
}

int HexValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseGuid(const WideText& text, GUID& guid) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  unsigned char bytes[16];
  std::size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != '-') return false;
      ++at;
    }
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
    at += 2;
  }
  guid.Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return true;
}

HRESULT LookupThumbnailHandler(const WideText& extension, HandlerLocation& location) {
  WideText clsidText;
  HRESULT hr = ReadDefaultString(extension + Ascii("\\shellex\\") + Ascii(kThumbnailProviderIid), clsidText);
  if (FAILED(hr)) return hr;
  if (!ParseGuid(clsidText, location.clsid)) return REGDB_E_CLASSNOTREG;
  hr = ReadDefaultString(Ascii("CLSID\\") + clsidText + Ascii("\\InprocServer32"), location.modulePath);
  if (FAILED(hr)) return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? REGDB_E_CLASSNOTREG : hr;
  if (location.modulePath.empty()) return REGDB_E_CLASSNOTREG;
  return S_OK;
}

}  // namespace plyx::host
