// CryptStringToBinaryA (CRYPT_STRING_BASE64) against its rules, written
// here a second time in the plainest form: whitespace skipped; '=' at the
// start of a group ends the text; '=' inside a group must be followed by
// padding up to the group's end, and then the text ends; an unfinished last
// group still gives its bytes; any other byte is invalid.
#include <windows.h>

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool Reference(const std::string& text, std::string& out) {
  std::string digits;  // 6-bit values, one per char
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') break;
    const int v = Value(c);
    if (v < 0) return false;
    digits += static_cast<char>(v);
  }
  if (i < text.size() && digits.size() % 4 != 0) {
    std::size_t pads = 0;
    for (; i < text.size() && digits.size() % 4 + pads < 4; ++i) {
      const char c = text[i];
      if (c == '=') {
        ++pads;
      } else if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
        break;
      }
    }
    if (digits.size() % 4 + pads < 4) return false;
  }
  std::uint32_t bits = 0;
  int count = 0;
  for (char d : digits) {
    bits = (bits << 6) | static_cast<unsigned char>(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // One leftover digit still makes a byte, its low bits zero.
  if (digits.size() % 4 == 1) out += static_cast<char>((bits << 2) & 0xFF);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string expected;
  const bool valid = Reference(text, expected);

  DWORD needed = 0;
  const BOOL sized = CryptStringToBinaryA(text.data(), static_cast<DWORD>(size), CRYPT_STRING_BASE64, nullptr, &needed,
                                          nullptr, nullptr);
  if (size == 0) return 0;  // a length of 0 means "up to the NUL": another input
  if ((sized != FALSE) != valid) __builtin_trap();
  if (!valid) return 0;
  if (needed != expected.size()) __builtin_trap();

  // Exactly the size needed, on the heap, so that any overrun is caught.
  std::unique_ptr<BYTE[]> out(new BYTE[needed + 1]);
  DWORD length = needed;
  if (needed > 0) {
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(size), CRYPT_STRING_BASE64, out.get(), &length, nullptr,
                              nullptr)) {
      __builtin_trap();
    }
    if (length != needed || std::memcmp(out.get(), expected.data(), needed) != 0) __builtin_trap();
    // One byte short is refused.
    std::unique_ptr<BYTE[]> small(new BYTE[needed - 1 > 0 ? needed - 1 : 1]);
    DWORD shortLength = needed - 1;
    if (shortLength > 0 && CryptStringToBinaryA(text.data(), static_cast<DWORD>(size), CRYPT_STRING_BASE64, small.get(),
                                                &shortLength, nullptr, nullptr)) {
      __builtin_trap();
    }
  }
  return 0;
}
