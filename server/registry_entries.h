// Writing a table of registry values, as self-registration does.
#pragma once

#include <windows.h>

struct RegistryEntry {
  HKEY rootKey;
  LPCWSTR keyPath;
  LPCWSTR valueName;  // null: the key's default value
  DWORD valueType;    // REG_SZ, REG_EXPAND_SZ or REG_DWORD
  // REG_SZ / REG_EXPAND_SZ: a zero-terminated string; REG_DWORD: the value
  // itself, in the first four bytes of this field.
  ULONG_PTR data;
};

// A string row is refused unless its terminator lies within this many
// characters.
constexpr SIZE_T kMaxRegistryStringCharacters = 0x3FFFFFFF;

// Writes every row in order; a failing row never stops the rest. S_OK when
// all succeeded, otherwise the HRESULT of the last row that failed.
HRESULT WriteRegistryEntries(const RegistryEntry* entries, SIZE_T count);
