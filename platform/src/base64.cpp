// CryptStringToBinaryA for CRYPT_STRING_BASE64.
#include <wincrypt.h>
#include <windows.h>

#include <array>
#include <cstring>

namespace {

constexpr BYTE kSkip = 0xFE;     // whitespace between characters
constexpr BYTE kPad = 0xFD;      // '='
constexpr BYTE kInvalid = 0xFF;  // anything else outside the alphabet

constexpr std::array<BYTE, 256> MakeTable() {
  std::array<BYTE, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (BYTE i = 0; i < 64; ++i) table[static_cast<BYTE>(alphabet[i])] = i;
  table[' '] = table['\t'] = table['\r'] = table['\n'] = kSkip;
  table['='] = kPad;
  return table;
}
constexpr std::array<BYTE, 256> kTable = MakeTable();

// Bytes that k leftover digits of an unfinished group stand for.
constexpr DWORD kTailBytes[4] = {0, 1, 1, 2};

struct DecodeResult {
  bool valid;
  DWORD size;  // bytes the text stands for (up to the failure, when invalid)
};

// One pass over the text, writing while the output has room. The rule:
// whitespace (space, tab, CR, LF) is skipped anywhere; a '=' at the start of
// a group ends the text; a '=' inside a group must be followed by as many
// more as fill the group, and then the text ends, whatever follows; a group
// left unfinished at the end still yields its bytes; any other byte is
// invalid.
DecodeResult Decode(const BYTE* text, DWORD length, BYTE* out, DWORD capacity) {
  DWORD written = 0;
  DWORD digits = 0;  // in the current group
  std::uint32_t group = 0;
  auto emit = [&](BYTE value) {
    if (out != nullptr && written < capacity) out[written] = value;
    ++written;
  };
  auto flushTail = [&] {
    // The leftover digits, left-aligned in 24 bits.
    const std::uint32_t bits = group << (6 * (4 - digits));
    if (digits >= 1) emit(static_cast<BYTE>(bits >> 16));
    if (digits == 3) emit(static_cast<BYTE>(bits >> 8));
  };
  DWORD i = 0;
  for (; i < length; ++i) {
    // Fast path: four digits in a row at the start of a group.
    while (digits == 0 && length - i >= 4) {
      const std::uint32_t a = kTable[text[i]];
      const std::uint32_t b = kTable[text[i + 1]];
      const std::uint32_t c = kTable[text[i + 2]];
      const std::uint32_t d = kTable[text[i + 3]];
      if ((a | b | c | d) >= 64) break;
      const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
      if (out != nullptr && capacity - written >= 3 && written <= capacity) {
        out[written] = static_cast<BYTE>(bits >> 16);
        out[written + 1] = static_cast<BYTE>(bits >> 8);
        out[written + 2] = static_cast<BYTE>(bits);
        written += 3;
      } else {
        emit(static_cast<BYTE>(bits >> 16));
        emit(static_cast<BYTE>(bits >> 8));
        emit(static_cast<BYTE>(bits));
      }
      i += 4;
    }
    if (i >= length) break;
    const BYTE code = kTable[text[i]];
    if (code < 64) {
      group = (group << 6) | code;
      if (++digits == 4) {
        emit(static_cast<BYTE>(group >> 16));
        emit(static_cast<BYTE>(group >> 8));
        emit(static_cast<BYTE>(group));
        digits = 0;
        group = 0;
      }
    } else if (code == kPad) {
      break;
    } else if (code == kInvalid) {
      const DWORD size = written + kTailBytes[digits];
      return {false, size};
    }
  }
  if (i < length && digits > 0) {
    // Padding inside a group: the rest of the group must be padding too.
    DWORD pads = 1;
    for (++i; i < length && digits + pads < 4; ++i) {
      const BYTE code = kTable[text[i]];
      if (code == kPad) {
        ++pads;
      } else if (code != kSkip) {
        break;
      }
    }
    if (digits + pads < 4) return {false, written + kTailBytes[digits]};
  }
  flushTail();
  return {true, written};
}

// The most bytes a text of this length can stand for: every byte a digit.
DWORD MostBytes(DWORD length) { return length / 4 * 3 + kTailBytes[length % 4]; }

}  // namespace

EXTERN_C BOOL WINAPI CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                          DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags) {
  if (pszString == nullptr || pcbBinary == nullptr || dwFlags != CRYPT_STRING_BASE64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD length = cchString != 0 ? cchString : static_cast<DWORD>(std::strlen(pszString));
  const auto* text = reinterpret_cast<const BYTE*>(pszString);

  // A buffer given with a size of 0 is taken as a size query, as the
  // platform does.
  BYTE* out = pbBinary != nullptr && *pcbBinary != 0 ? pbBinary : nullptr;
  // Nothing at all is written into a buffer too small for the result, as
  // the platform does: unless the buffer holds the most the text could
  // stand for, the size is found first.
  if (out != nullptr && *pcbBinary < MostBytes(length)) {
    const DecodeResult sized = Decode(text, length, nullptr, 0);
    if (!sized.valid || sized.size > *pcbBinary) {
      SetLastError(sized.valid ? ERROR_MORE_DATA : ERROR_INVALID_DATA);
      if (!sized.valid) *pcbBinary = sized.size;
      return FALSE;
    }
  }
  const DecodeResult result = Decode(text, length, out, out != nullptr ? *pcbBinary : 0);
  if (!result.valid) {
    *pcbBinary = result.size;
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (out != nullptr && *pcbBinary < result.size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  *pcbBinary = result.size;
  if (pdwSkip != nullptr) *pdwSkip = 0;
  if (pdwFlags != nullptr) *pdwFlags = CRYPT_STRING_BASE64;
  return TRUE;
}
