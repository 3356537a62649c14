// CryptStringToBinaryA for CRYPT_STRING_BASE64.
#include <wincrypt.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

// For four digits at once: each digit's value already at its place in the
// group's 24 bits, and every byte that is no digit a mark above them, so
// that one OR gives the group and one test finds any non-digit.
constexpr std::uint32_t kNoDigit = 0xFF000000u;
constexpr std::array<std::uint32_t, 256> MakePlacedTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = kTable[c] < 64 ? static_cast<std::uint32_t>(kTable[c]) << shift : kNoDigit;
  return table;
}
constexpr std::array<std::uint32_t, 256> kPlaced0 = MakePlacedTable(18);
constexpr std::array<std::uint32_t, 256> kPlaced1 = MakePlacedTable(12);
constexpr std::array<std::uint32_t, 256> kPlaced2 = MakePlacedTable(6);
constexpr std::array<std::uint32_t, 256> kPlaced3 = MakePlacedTable(0);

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
    // Fast path: four digits in a row at the start of a group, as many
    // groups as both the text and the room left hold.
    if (digits == 0 && out != nullptr && written <= capacity) {
      const DWORD groups = std::min((length - i) / 4, (capacity - written) / 3);
      const BYTE* in = text + i;
      BYTE* to = out + written;
      DWORD done = 0;
      for (; done < groups; ++done, in += 4, to += 3) {
        const std::uint32_t bits = kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
        if (bits & kNoDigit) break;
        to[0] = static_cast<BYTE>(bits >> 16);
        to[1] = static_cast<BYTE>(bits >> 8);
        to[2] = static_cast<BYTE>(bits);
      }
      i += done * 4;
      written += done * 3;
    }
    while (digits == 0 && length - i >= 4) {
      const std::uint32_t bits =
          kPlaced0[text[i]] | kPlaced1[text[i + 1]] | kPlaced2[text[i + 2]] | kPlaced3[text[i + 3]];
      if (bits & kNoDigit) break;
      emit(static_cast<BYTE>(bits >> 16));
      emit(static_cast<BYTE>(bits >> 8));
      emit(static_cast<BYTE>(bits));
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
