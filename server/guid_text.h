// GUIDs in registry form, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": the one
// parser, for the build's constants and for what a program reads from the
// registry, and the interface ID that the Shell's handler keys name.
#pragma once

#include <windows.h>

#include <cstddef>

namespace plyx {

// IThumbnailProvider's: the Shell finds an extension's thumbnail handler
// under EXTENSION\shellex\{this}.
inline constexpr char kThumbnailProviderIidText[] = "{E357FCCD-A995-4576-B01F-234630154E96}";

template <typename Char>
constexpr int HexValue(Char c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The GUID that the length characters of text spell, hex digits of either
// case; false, with guid unchanged, when they are not one in registry form.
template <typename Char>
constexpr bool ParseGuid(const Char* text, std::size_t length, GUID& guid) {
  if (length != 38 || text[0] != '{' || text[37] != '}') return false;
  unsigned bytes[16] = {};
  std::size_t at = 1;
  for (unsigned& byte : bytes) {
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != '-') return false;
      ++at;
    }
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return false;
    byte = static_cast<unsigned>(high * 16 + low);
    at += 2;
  }
  guid.Data1 = static_cast<DWORD>((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]);
  guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(bytes[8 + i]);
  return true;
}

}  // namespace plyx
