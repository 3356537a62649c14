// UTF-16 <-> UTF-8 for the platform's path and registry strings.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(LPCWSTR text);
std::u16string ToUtf16(const std::string& text);
std::size_t WideLength(LPCWSTR text);

}  // namespace platform
