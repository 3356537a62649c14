/*
 * Keeps one last-error code per thread, so a failure in one thread cannot overwrite another's, and
 * reports the process id.
 */
#include <windows.h>

namespace {
thread_local DWORD lastError = 0;
}

EXTERN_C DWORD WINAPI GetLastError() { return lastError; }
EXTERN_C void WINAPI SetLastError(DWORD status) { lastError = status; }

#include <unistd.h>

EXTERN_C DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
