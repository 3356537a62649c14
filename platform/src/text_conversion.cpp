// MultiByteToWideChar and WideCharToMultiByte, UTF-8 only.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "utf16.h"

EXTERN_C int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR wide, int wideSize) {
  if (codePage != CP_UTF8 || text == nullptr || length == 0 || wideSize < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length takes in the terminator, so the result has one too; a given length yields
  // one only if it covers it. A two-byte character with length -1 is 3 bytes and gives 2 units.
  const std::size_t bytes = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
  const std::u16string out = platform::ToUtf16(std::string(text, bytes));
  // A wideSize of 0 only measures: wide is not touched and may be null.
  if (wideSize == 0) return static_cast<int>(out.size());
  // Checked before the copy, so a buffer that is too small gets nothing rather than a cut-off
  // text.
  if (out.size() > static_cast<std::size_t>(wideSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  out.copy(wide, out.size());
  return static_cast<int>(out.size());
}

EXTERN_C int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int length, LPSTR text, int textSize,
                                        LPCSTR, BOOL* usedDefault) {
  if (codePage != CP_UTF8 || wide == nullptr || length == 0 || textSize < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = FALSE;
  const std::size_t units = length < 0 ? platform::WideLength(wide) + 1 : static_cast<std::size_t>(length);
  std::string out;
  // ToUtf8 stops at a NUL, so convert the pieces between them.
  for (std::size_t start = 0; start <= units;) {
    // For the three units a, NUL, b the pieces are a and b, with the NUL put back between them.
    // Each piece is copied because ToUtf8 needs a terminator, which wide may lack after its last
    // unit.
    std::size_t end = start;
    while (end < units && wide[end] != 0) ++end;
    out += platform::ToUtf8(std::u16string(wide + start, end - start).c_str());
    if (end < units) out += '\0';
    start = end + 1;
  }
  if (textSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(textSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), text);  // with a terminator only where the input had one
  return static_cast<int>(out.size());
}
