// The identity of each deliverable: its document format version and the
// strings derived from it, all constants of the build.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>

#include "guid_text.h"

namespace plyx {

struct FormatVariant {
  unsigned formatVersion;
  const char* clsidText;  // registry form: upper-case hex in braces
};

// Every format version there is a deliverable for, as format_versions.txt
// lists them (the build makes the rows from it).
inline constexpr FormatVariant kFormatVariants[] = {
#include "format_variant_rows.inc"
};

constexpr const FormatVariant& VariantFor(unsigned formatVersion) {
  for (const FormatVariant& variant : kFormatVariants) {
    if (variant.formatVersion == formatVersion) return variant;
  }
  throw "no such format version";  // a compile-time error where it is used
}

// A zero-terminated UTF-16 constant built at compile time.
template <std::size_t N>
struct WideString {
  WCHAR chars[N + 1]{};
  constexpr const WCHAR* c_str() const { return chars; }
  static constexpr std::size_t size() { return N; }
};

// Joins ASCII pieces; N must be their total length.
template <std::size_t N, std::size_t K>
constexpr WideString<N> Join(const char* const (&pieces)[K]) {
  WideString<N> out;
  std::size_t at = 0;
  for (const char* piece : pieces) {
    for (std::size_t i = 0; piece[i] != '\0'; ++i) {
      if (at == N) throw "pieces longer than the string";
      out.chars[at++] = static_cast<WCHAR>(piece[i]);
    }
  }
  if (at != N) throw "pieces shorter than the string";
  return out;
}

// The 16-byte form of a GUID in registry form; a compile-time error where
// the text is not one.
constexpr GUID GuidFromText(const char* text) {
  GUID guid{};
  if (!ParseGuid(text, std::string_view(text).size(), guid)) throw "not a GUID in registry form";
  return guid;
}

// Everything a deliverable of one format version derives from its variant.
template <unsigned kFormatVersion>
struct VariantStrings {
  static constexpr const FormatVariant& kVariant = VariantFor(kFormatVersion);
  static constexpr char kDigit[2] = {static_cast<char>('0' + kFormatVersion), '\0'};

  static constexpr GUID kClsid = GuidFromText(kVariant.clsidText);
  static constexpr auto kExtension = Join<6>({".plyx", kDigit});
  static constexpr auto kDisplayName = Join<24>({"PLYX", kDigit, " Thumbnail Provider"});
  static constexpr auto kClassKeyPath = Join<44>({"CLSID\\", kVariant.clsidText});
  static constexpr auto kServerKeyPath = Join<59>({"CLSID\\", kVariant.clsidText, "\\InprocServer32"});
  static constexpr auto kHandlerKeyPath = Join<53>({".plyx", kDigit, "\\shellex\\", kThumbnailProviderIidText});
  static constexpr auto kHandlerValue = Join<38>({kVariant.clsidText});
};

}  // namespace plyx
