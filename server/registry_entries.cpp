/*
 * Writes a table of string values to the registry: each row's text is checked and measured first,
 * a row that passes goes to SHSetValueW, and the loop carries the latest failure to its end.
 */
#include "registry_entries.h"

#include <shlwapi.h>

namespace {

// The data and its size in bytes for a row, or E_INVALIDARG.
HRESULT RowData(const RegistryEntry& entry, LPCVOID& data, DWORD& size) {
  if (entry.valueType != REG_SZ) return E_INVALIDARG;
  const auto* text = reinterpret_cast<LPCWSTR>(entry.data);
  if (text == nullptr) return E_INVALIDARG;
  // The bound also keeps the size within a DWORD: at most 0x3FFFFFFF units with the terminator, or
  // 0x7FFFFFFE bytes. "ab" gives length 2 and size 6.
  SIZE_T length = 0;
  while (length < kMaxRegistryStringCharacters && text[length] != 0) ++length;
  if (length == kMaxRegistryStringCharacters) return E_INVALIDARG;
  data = text;
  size = static_cast<DWORD>((length + 1) * sizeof(WCHAR));  // with the terminator
  return S_OK;
}

}  // namespace

HRESULT WriteRegistryEntries(const RegistryEntry* entries, SIZE_T count) {
  HRESULT result = S_OK;
  for (SIZE_T i = 0; i < count; ++i) {
    const RegistryEntry& entry = entries[i];
    LPCVOID data = nullptr;
    DWORD size = 0;
    HRESULT row = RowData(entry, data, size);
    if (SUCCEEDED(row)) {
      const LSTATUS status = SHSetValueW(entry.rootKey, entry.keyPath, entry.valueName, entry.valueType, data, size);
      row = HresultFromStatus(status);
    }
    // A later success leaves an earlier failure in place.
    if (FAILED(row)) result = row;
  }
  return result;
}
