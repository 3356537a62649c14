/*
 * Checks the registry strings and CLSIDs that are derived from a format version number, and the
 * parser that reads a GUID from text. The derived strings are compile-time arrays of wide
 * characters, so they are narrowed first and then compared with strings put together at run time
 * from the digit and the expected CLSID. The parser is run on narrow and wide copies of each text,
 * and its result is compared with the version 6 constant.
 */
#include "format_variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// N leaves out the terminator, so chars must hold N + 1 elements and chars[N] is the last. The
// cast keeps the low byte only, which is enough for ASCII text.
template <std::size_t N>
std::string Narrow(const plyx::WideString<N>& text) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += static_cast<char>(text.chars[i]);
  EXPECT_EQ(text.chars[N], 0);  // zero-terminated
  return out;
}

// V has to be a template argument because the strings are static members of VariantStrings<V>. For
// V = 3 the extension must be ".plyx3" and the handler key must start with ".plyx3\shellex\".
template <unsigned V>
void ExpectStrings(const char* clsid) {
  using S = plyx::VariantStrings<V>;
  const std::string digit = std::to_string(V);
  SCOPED_TRACE(digit);
  EXPECT_EQ(Narrow(S::kExtension), ".plyx" + digit);
  EXPECT_EQ(Narrow(S::kDisplayName), "PLYX" + digit + " Thumbnail Provider");
  EXPECT_EQ(Narrow(S::kClassKeyPath), std::string("CLSID\\") + clsid);
  EXPECT_EQ(Narrow(S::kServerKeyPath), std::string("CLSID\\") + clsid + "\\InprocServer32");
  EXPECT_EQ(Narrow(S::kHandlerKeyPath), ".plyx" + digit + "\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}");
  EXPECT_EQ(Narrow(S::kHandlerValue), clsid);
}

TEST(FormatVariant, DerivedStringsOfEveryVersion) {
  // The build matrix's CLSIDs.
  ExpectStrings<3>("{B7E2049D-1C6A-4F83-9E5D-72A0C4B8E316}");
  ExpectStrings<4>("{3D9C81E7-5A24-4B6F-8C13-E0F7294A6B85}");
  ExpectStrings<5>("{F0485B2A-E7C3-4918-B6D1-9A3E5C07D2F4}");
  ExpectStrings<6>("{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C}");
}

TEST(FormatVariant, ClsidBytesMatchTheRegistryForm) {
  const GUID v6 = plyx::VariantStrings<6>::kClsid;
  EXPECT_EQ(v6.Data1, 0x6A1F3C52u);
  EXPECT_EQ(v6.Data2, 0x9B0E);
  EXPECT_EQ(v6.Data3, 0x4D27);
  // The last eight bytes stand in the order of the text, A8C4 and then 3E5B7D91F02C, whereas Data1
  // to Data3 are compared as whole numbers.
  const BYTE tail[8] = {0xA8, 0xC4, 0x3E, 0x5B, 0x7D, 0x91, 0xF0, 0x2C};
  EXPECT_EQ(std::memcmp(v6.Data4, tail, 8), 0);
  // Versions 3 on both processors share one CLSID; versions differ.
  EXPECT_FALSE(IsEqualGUID(plyx::VariantStrings<3>::kClsid, plyx::VariantStrings<6>::kClsid));
}

TEST(GuidText, ReadsTheRegistryFormInEitherCaseAndNothingElse) {
  struct Row {
    const char* text;
    bool valid;
  };
  // The refused rows lack a brace, have a character too many, have a dash one place late, end in a
  // digit that is not hexadecimal, or have a plus for a dash.
  const Row rows[] = {
      {"{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C}", true},
      {"{6a1f3c52-9b0e-4d27-a8c4-3e5b7d91f02c}", true},  // the registry may hold either case
      {"6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C", false},
      {"{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C", false},
      {"{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02C}x", false},
      {"{6A1F3C529-B0E-4D27-A8C4-3E5B7D91F02C}", false},
      {"{6A1F3C52-9B0E-4D27-A8C4-3E5B7D91F02G}", false},
      {"{6A1F3C52+9B0E-4D27-A8C4-3E5B7D91F02C}", false},
  };
  const GUID v6 = plyx::VariantStrings<6>::kClsid;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string text = row.text;
    const std::basic_string<WCHAR> wide(text.begin(), text.end());
    GUID narrowGuid{};
    GUID wideGuid{};
    EXPECT_EQ(plyx::ParseGuid(text.c_str(), text.size(), narrowGuid), row.valid);
    EXPECT_EQ(plyx::ParseGuid(wide.c_str(), wide.size(), wideGuid), row.valid);
    // The parsed value is compared only for valid rows; what a refused text leaves in the GUID is
    // not tested.
    if (row.valid) {
      EXPECT_TRUE(IsEqualGUID(narrowGuid, v6));
      EXPECT_TRUE(IsEqualGUID(wideGuid, v6));
    }
  }
}

}  // namespace
