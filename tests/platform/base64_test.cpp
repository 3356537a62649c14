// CryptStringToBinaryA with CRYPT_STRING_BASE64: the same cases run against
// the platform's own function on Windows (under Wine) and the native
// stand-in, so both must agree. Each row says what it rests on: Windows'
// documentation of the function (and RFC 4648 for the alphabet), or only
// what Wine's crypt32 answers, whose own tests pass on Windows.
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

enum Basis { kDocumented, kWineAnswers };

struct Decoded {
  bool ok;
  DWORD error;
  std::string bytes;
};

Decoded Decode(const std::string& text, DWORD length) {
  DWORD size = 0;
  SetLastError(0);
  if (!CryptStringToBinaryA(text.c_str(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
    return {false, GetLastError(), {}};
  }
  std::string bytes(size, '\0');
  DWORD skip = 7;
  DWORD flags = 7;
  if (!CryptStringToBinaryA(text.c_str(), length, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(bytes.data()), &size,
                            &skip, &flags)) {
    return {false, GetLastError(), {}};
  }
  bytes.resize(size);
  return {true, 0, bytes};
}

TEST(Base64, DecodesTheAlphabetPaddingAndSkippedWhitespace) {
  // Values from RFC 4648, section 10, and whitespace the platform skips.
  struct Row {
    const char* text;
    const char* bytes;
    Basis basis;
  };
  const Row rows[] = {
      {"Zg==", "f", kDocumented},
      {"Zm8=", "fo", kDocumented},
      {"Zm9v", "foo", kDocumented},
      {"Zm9vYg==", "foob", kDocumented},
      {"Zm9vYmE=", "fooba", kDocumented},
      {"Zm9vYmFy", "foobar", kDocumented},
      {"Zm9v\r\nYmFy", "foobar", kWineAnswers},
      {" Zm9v YmFy ", "foobar", kWineAnswers},
      {"\tZm9v\tYm\nFy\n", "foobar", kWineAnswers},
      {"Zm9vYg==\r\n", "foob", kWineAnswers},
      {"+/+/", "\xFB\xFF\xBF", kDocumented},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text) + (row.basis == kDocumented ? " (documented)" : " (Wine's answer)"));
    const Decoded decoded = Decode(row.text, 0);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.bytes, row.bytes);
    // An explicit length reads the same.
    EXPECT_EQ(Decode(row.text, static_cast<DWORD>(std::string(row.text).size())).bytes, row.bytes);
  }
}

// Wine's answers.
TEST(Base64, RefusesBytesOutsideTheAlphabet) {
  const char* const rows[] = {"Zm9v!mFy", "Zm9v-_Fy", "Zm9v\vYmFy", "Zm9v\fYmFy", "Zm9v\xC3\xA9"};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    const Decoded decoded = Decode(text, 0);
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.error, static_cast<DWORD>(ERROR_INVALID_DATA));
  }
}

TEST(Base64, AnExplicitLengthStopsBeforeTheRest) {
  EXPECT_EQ(Decode("Zm9vYmFy!!!!", 8).bytes, "foobar");
  EXPECT_EQ(Decode("Zm9v", 4).bytes, "foo");
}

// Documented: the size query, FALSE for a buffer too small. Wine's answers:
// nothing is written into that buffer.
TEST(Base64, SizeQueryThenTooSmallBufferGivesMoreDataAndWritesNothing) {
  DWORD size = 0;
  ASSERT_TRUE(CryptStringToBinaryA("Zm9vYmFy", 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr));
  EXPECT_EQ(size, 6u);
  BYTE buffer[6] = {};
  for (const char* text : {"Zm9vYmFy", "Zm9vYg==", "Zm9v\r\nYmFy"}) {
    SCOPED_TRACE(text);
    std::memset(buffer, 0xAA, sizeof buffer);
    DWORD small = 3;
    SetLastError(0);
    EXPECT_FALSE(CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, buffer, &small, nullptr, nullptr));
    // The documented code is ERROR_MORE_DATA, which the stand-in gives;
    // Wine's crypt32 answers ERROR_INSUFFICIENT_BUFFER. The caller only needs
    // FALSE.
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == static_cast<DWORD>(ERROR_MORE_DATA) || error == static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
        << error;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), std::string(sizeof buffer, '\xAA'));
  }
  DWORD exact = 6;
  ASSERT_TRUE(CryptStringToBinaryA("Zm9vYmFy", 0, CRYPT_STRING_BASE64, buffer, &exact, nullptr, nullptr));
  EXPECT_EQ(exact, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "foobar");
}

// Edge cases where the rule is the platform's and undocumented: every row
// rests on Wine's answers alone; the stand-in follows them.
TEST(Base64, EdgeCasesAgreeWithThePlatform) {
  struct Row {
    const char* text;
    bool ok;
    const char* bytes;
  };
  const Row rows[] = {
      // Nothing to decode is no error.
      {"", true, ""},
      {"  \r\n", true, ""},
      // An unfinished last group still gives its bytes, spare bits kept.
      {"Z", true, "\x64"},
      {"Zg", true, "f"},
      {"Zm8", true, "fo"},
      {"Zm9vY", true, "foo\x60"},
      // Padding at the start of a group ends the text; what follows is not read.
      {"Zm9v=", true, "foo"},
      {"====", true, ""},
      {"=Zm9v", true, ""},
      {"Zm9vYmFy==", true, "foobar"},
      // Padding inside a group must fill it, then the text ends.
      {"Zg=", false, ""},
      {"Z=", false, ""},
      {"Zm9vY==", false, ""},
      {"Zm=9v", false, ""},
      {"Zg=!=", false, ""},
      {"Zg= =", true, "f"},
      {"Zg===", true, "f"},
      {"Z===", true, "\x64"},
      {"Zm9=x", true, "fo"},
      {"Zg==Zg==", true, "f"},
      {"Zg==!!", true, "f"},
      // Bytes outside the alphabet before the end are invalid.
      {"Zm9vYmF!", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Decoded decoded = Decode(row.text, 0);
    EXPECT_EQ(decoded.ok, row.ok) << decoded.error;
    if (row.ok) {
      EXPECT_EQ(decoded.bytes, row.bytes);
    } else {
      EXPECT_EQ(decoded.error, static_cast<DWORD>(ERROR_INVALID_DATA));
    }
  }
}

// Wine's answer.
TEST(Base64, NulInsideAnExplicitLengthIsInvalid) {
  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(CryptStringToBinaryA("QUJD\0RUY", 8, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
