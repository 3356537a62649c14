// CryptoAPI string conversion, for the native (non-Windows) build.
#pragma once

#include "windef.h"

#define CRYPT_STRING_BASE64HEADER 0x00000000
#define CRYPT_STRING_BASE64 0x00000001
#define CRYPT_STRING_BINARY 0x00000002

// Decodes Base64 text (CRYPT_STRING_BASE64 only). cchString 0 reads up to
// the terminating NUL. With a null pbBinary (or a *pcbBinary of 0), the size
// needed goes to *pcbBinary; with a buffer too small, FALSE and
// ERROR_MORE_DATA. Spaces, tabs, CR and LF are skipped; padding ends the
// text; any other byte outside the alphabet gives FALSE and
// ERROR_INVALID_DATA. The details follow what the platform answers.
EXTERN_C BOOL WINAPI CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                          DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags);
