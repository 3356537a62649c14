// Writing a table of registry values, as self-registration does.
#pragma once

#include <windows.h>

struct RegistryEntry {
  HKEY rootKey;
  LPCWSTR keyPath;
  LPCWSTR valueName;  // null: the key's default value
  DWORD valueType;    // REG_SZ; a row of any other type is refused
  ULONG_PTR data;     // the zero-terminated string
};

// A string row is refused unless its terminator lies within this many
// characters.
constexpr SIZE_T kMaxRegistryStringCharacters = 0x3FFFFFFF;

// Win32 status to HRESULT: 0 is S_OK, a positive status goes to
// FACILITY_WIN32, a negative one is taken as it is. A function, unlike the
// SDK's HRESULT_FROM_WIN32 macro, which evaluates its argument twice.
constexpr HRESULT HresultFromStatus(LONG status) {
  return status == 0  ? S_OK
         : status > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(status) & 0xFFFFu))
                      : static_cast<HRESULT>(status);
}

// Writes every row in order; a failing row never stops the rest. S_OK when
// all succeeded, otherwise the HRESULT of the last row that failed.
HRESULT WriteRegistryEntries(const RegistryEntry* entries, SIZE_T count);
