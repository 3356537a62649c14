// Registry calls, for the native (non-Windows) build. The store lives in one
// SQLite file: $PLYX_REGISTRY when set, otherwise
// $XDG_DATA_HOME/plyx/registry.sqlite (~/.local/share when unset).
#pragma once

#include "windef.h"
#include "winerror.h"

// The roots are fixed numbers cast to handles, so compare them and never dereference them.
// RegDeleteTreeW and RegGetValueW accept no other handle; a deeper key is reached through the
// sub-key path.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// One bit for each REG_ type a caller will take. The type numbers are not bits themselves:
// REG_QWORD is 11 but its flag is 0x40. RRF_NOEXPAND lies outside the RRF_RT_ANY mask, so it never
// counts as a type.
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_ANY 0x0000FFFF
#define RRF_NOEXPAND 0x10000000

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

using REGSAM = DWORD;

EXTERN_C LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
EXTERN_C LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                                     PVOID pvData, LPDWORD pcbData);
