// Kernel pieces: last error, interlocked counts, modules, for the native build.
#pragma once

#include "windef.h"
#include "winerror.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

EXTERN_C DWORD WINAPI GetLastError();
EXTERN_C void WINAPI SetLastError(DWORD status);

inline LONG InterlockedIncrement(LONG volatile* addend) { return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* addend) { return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST); }

// The module's own path, UTF-16, as Windows gives it: the count of units
// written without the terminator; a path that does not fit is truncated,
// terminated, and reported with ERROR_INSUFFICIENT_BUFFER and the capacity.
EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD capacity);

EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
EXTERN_C BOOL WINAPI FreeLibrary(HMODULE module);
EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008

// Text conversion, for CP_UTF8 only. A length of -1 takes the text up to
// and with its terminator; an output size of 0 asks for the size needed.
EXTERN_C int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideSize);
EXTERN_C int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int textSize,
                                        LPCSTR defaultChar, BOOL* usedDefault);

EXTERN_C DWORD WINAPI GetCurrentProcessId();
