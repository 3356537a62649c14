// Documents an attacker would send. Each yields no thumbnail, or the right
// one, without crashing, leaking or hanging, and the module stays usable.
#include <windows.h>

#include <thumbcache.h>

#include <gtest/gtest.h>

#include <expat.h>

#include <string>

#ifndef _WIN32
#include <platform_diagnostics.h>
#endif

#include "module_state.h"
#include "support/bitmaps.h"
#include "support/documents.h"
#include "support/expat_features.h"
#include "support/fake_stream.h"
#include "support/in_process_provider.h"
#include "support/live_dibs.h"
#include "thumbnail_provider.h"
#include "unique_handles.h"

namespace {

using plyx::ComPtr;
using test::Base64;

const std::string& Png() {
  static const std::string png = test::ReadTestFile("images/alpha.png");
  return png;
}

std::string Preview(const std::string& data) { return "<preview data='" + data + "'/>"; }

// S_OK with the bitmap's width, or the failure.
HRESULT Thumbnail(test::FakeStream& stream, LONG* width = nullptr) {
  ComPtr<IThumbnailProvider> provider = test::InitializedProvider(&stream);
  EXPECT_TRUE(provider);
  if (!provider) return E_FAIL;
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  const HRESULT hr = provider->GetThumbnail(256, &raw, &alpha);
  plyx::UniqueBitmap bitmap(raw);
  if (hr == S_OK && width != nullptr) {
    BITMAP info{};
    GetObject(raw, sizeof info, &info);
    *width = info.bmWidth;
  }
  if (hr != S_OK) {
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(alpha, WTSAT_UNKNOWN);
  }
  // The same provider answers again; its stream is used up by now.
  HRESULT again = provider->GetThumbnail(256, &raw, &alpha);
  plyx::UniqueBitmap second(raw);
  EXPECT_EQ(again, E_NOTIMPL);
  return hr;
}

HRESULT Thumbnail(const std::string& document, LONG* width = nullptr) {
  test::FakeStream stream(document);
  return Thumbnail(stream, width);
}

std::string Laughs(int levels, int fanout) {
  std::string doc = "<!DOCTYPE d [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= levels; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < fanout; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  return doc + "]>";
}

class HostileTest : public testing::Test {
 protected:
  void SetUp() override { dibs_ = test::LiveDibSections(); }
  void TearDown() override {
    // Nothing stays alive, and a good document still gives its thumbnail.
    EXPECT_EQ(ModuleRefCount, 0);
    EXPECT_EQ(test::LiveDibSections(), dibs_);
    LONG width = 0;
    EXPECT_EQ(Thumbnail("<d>" + Preview(Base64(Png())) + "</d>", &width), S_OK);
    EXPECT_EQ(width, 32);
  }
  long dibs_ = 0;
};

TEST_F(HostileTest, EntityExpansion) {
  const std::string data = Base64(Png());
  struct Row {
    const char* what;
    std::string document;
    HRESULT result;
  };
  std::string chain = "<!DOCTYPE d [<!ENTITY e0 'x'>";
  for (int i = 1; i < 2000; ++i) chain += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
  chain += "]>";
  const Row rows[] = {
      {"billion laughs before the preview", Laughs(9, 10) + "<d>&l9;" + Preview(data) + "</d>", E_NOTIMPL},
      {"a long chain of entities", chain + "<d>&e1999;" + Preview(data) + "</d>", S_OK},
      // Markup in an internal entity is part of the document.
      {"an entity expanding to the preview", "<!DOCTYPE d [<!ENTITY p \"<preview data='" + data + "'/>\">]><d>&p;</d>",
       S_OK},
      {"the preview behind an amplification breach", Laughs(8, 10) + "<d>&l8;&l8;" + Preview(data) + "</d>", E_NOTIMPL},
      {"an external entity, never fetched",
       "<!DOCTYPE d [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><d>&x;" + Preview(data) + "</d>", S_OK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Thumbnail(row.document), row.result);
  }
}

// Expat 2.7.2 and later refuse a document that makes them allocate far more
// than it holds; the handler then gives no thumbnail, and nothing leaks.
TEST_F(HostileTest, AllocationAmplification) {
  if (!test::ExpatTracksAllocations()) GTEST_SKIP() << XML_ExpatVersion() << " does not track its allocations";
  EXPECT_EQ(Thumbnail(test::AllocationAmplification() + Preview(Base64(Png())) + "</d>"), E_NOTIMPL);
}

TEST_F(HostileTest, HugeStructures) {
  const std::string data = Base64(Png());
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<n>";
  std::string attributes = "<d ";
  for (int i = 0; i < 50000; ++i) attributes += "a" + std::to_string(i) + "='" + std::to_string(i) + "' ";
  struct Row {
    const char* what;
    std::string document;
    HRESULT result;
  };
  const Row rows[] = {
      {"100000 nested elements before the preview", nested + Preview(data), S_OK},
      {"a start tag with 50000 attributes", attributes + ">" + Preview(data) + "</d>", S_OK},
      {"the preview with 50000 attributes", "<preview " + attributes.substr(3) + " data='" + data + "'/>", S_OK},
      // Quadratic in Expat 2.8.3 (CVE-2026-66046); bench/ row 8 times it.
      {"a start tag with 20000 attributes declared tokenized",
       test::TokenizedAttributes(20000) + Preview(data) + "</e>", S_OK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Thumbnail(row.document), row.result);
  }
}

// Documents that cost the parser far more than any good one of their size
// (the kinds of tests/data/make-busy-documents.py): the handler's budget
// ends them early, and they get no thumbnail.
TEST_F(HostileTest, DocumentsPastTheBudgetGetNoThumbnail) {
  const std::string preview = Preview(Base64(Png())) + "</plyx>";
  std::string split = "<!DOCTYPE plyx [<!ATTLIST e";
  for (int i = 0; i < 32768; ++i) split += " a" + std::to_string(i) + " CDATA 'v'";
  split += "><!ATTLIST f b CDATA 'v'><!ATTLIST e z CDATA 'v'>]>";
  struct Row {
    const char* what;
    std::string document;
  };
  const Row rows[] = {
      // A tenth of the attributes and elements of that file (which the tool
      // test reads whole): cheaper under a sanitizer, past the budget as far.
      {"4000 defaulted attributes on each of 10000 elements", test::DefaultedAttributes(4000, 10000) + preview},
      {"4 million nested elements", test::DeepNesting(4000000) + preview},
      // Within the work budget, past the bound on one element's defaults:
      // in one declaration, and in two with another element's between.
      {"32769 defaulted attributes on one element", test::DefaultedAttributes(32769, 1) + preview},
      {"32769 defaulted attributes on one element, declared in two lists", split + "<plyx><e/>" + preview},
      // Refused whether or not the linked Expat tracks its allocations.
      {"an attribute value of 40 MB from 300 KB of entity references",
       test::AllocationAmplification() + Preview(Base64(Png())) + "</d>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Thumbnail(row.document), E_NOTIMPL);
  }
}

// The largest good documents of these kinds stay well within the budget and
// give the same bitmap, pixel for pixel, as the preview in a bare document.
// (Those of hundreds of megabytes are in large_documents_test.cpp.)
TEST_F(HostileTest, GoodDocumentsWithinTheBudgetKeepTheirExactThumbnails) {
  const std::string preview = Preview(Base64(Png()));
  const auto pixels = [](const std::string& document, test::Pixels& out) {
    test::FakeStream stream(document);
    ComPtr<IThumbnailProvider> provider = test::InitializedProvider(&stream);
    HBITMAP raw = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    const HRESULT hr = provider ? provider->GetThumbnail(256, &raw, &alpha) : E_FAIL;
    plyx::UniqueBitmap bitmap(raw);
    return hr == S_OK && test::ReadDib(raw, out);
  };
  test::Pixels expected;
  ASSERT_TRUE(pixels("<d>" + preview + "</d>", expected));
  std::string fewDefaults = "<!DOCTYPE d [<!ATTLIST e";
  for (int i = 0; i < 16; ++i) fewDefaults += " a" + std::to_string(i) + " CDATA 'v'";
  fewDefaults += ">]><d>";
  for (int i = 0; i < 250000; ++i) fewDefaults += "<e/>";
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<n>";
  struct Row {
    const char* what;
    std::string document;
  };
  const Row rows[] = {
      {"16 defaulted attributes on each of 250000 elements", fewDefaults + preview + "</d>"},
      {"100000 nested elements", nested + preview},
      {"4000 defaulted attributes on each of 100 elements", test::DefaultedAttributes(4000, 100) + preview},
      {"32768 defaulted attributes on each of 100 elements", test::DefaultedAttributes(32768, 100) + preview},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::Pixels got;
    ASSERT_TRUE(pixels(row.document, got));
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.bgra, expected.bgra);
  }
}

TEST_F(HostileTest, ALargeDataAttributeDecodes) {
  // 4 MiB of Base64: a PNG with a large text chunk in front of its pixels.
  std::string png = Png();
  std::string filler(3u << 20, 'x');
  const std::string chunk = std::string("\0\0\0\0tEXt", 8);
  std::string big = png.substr(0, 33);  // signature and IHDR
  std::string text = "Comment";
  text += '\0';
  text += filler;
  std::string length(4, '\0');
  for (int i = 0; i < 4; ++i) length[i] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xFF);
  // CRC of "tEXt" + text.
  std::uint32_t crc = 0xFFFFFFFFu;
  const std::string crcInput = "tEXt" + text;
  for (unsigned char c : crcInput) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  std::string crcBytes(4, '\0');
  for (int i = 0; i < 4; ++i) crcBytes[i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  big += length + "tEXt" + text + crcBytes + png.substr(33);
  const std::string data = Base64(big);
  ASSERT_GE(data.size(), 4u << 20);
  LONG width = 0;
  EXPECT_EQ(Thumbnail("<d>" + Preview(data) + "</d>", &width), S_OK);
  EXPECT_EQ(width, 32);
}

TEST_F(HostileTest, BadBase64) {
  const std::string data = Base64(Png());
  const std::string rows[] = {
      data.substr(0, data.size() / 2),                // truncated
      data.substr(0, 8) + "=" + data.substr(8),       // padding that ends the text early
      data.substr(0, 9) + "=" + data.substr(9),       // padding inside a group
      data.substr(0, 100) + "!*" + data.substr(100),  // invalid bytes inside
      "%%%%" + data,                                  // invalid bytes in front
      std::string(100000, ' '),                       // whitespace only: zero bytes
      "====",                                         // padding only: zero bytes
      "",                                             // empty
  };
  for (const auto& value : rows) {
    SCOPED_TRACE(value.substr(0, 40));
    EXPECT_EQ(Thumbnail("<d>" + Preview(value) + "</d>"), E_NOTIMPL);
  }
  // Whitespace all through the text is skipped.
  std::string spaced;
  for (char c : data) spaced += std::string(1, c) + " \t";
  EXPECT_EQ(Thumbnail("<d>" + Preview(spaced) + "</d>"), S_OK);
}

TEST_F(HostileTest, BrokenImages) {
  struct Row {
    const char* file;
    HRESULT expected;
  };
  const Row rows[] = {
      {"truncated.png", E_NOTIMPL},
      // The damage is in a text chunk, which no longer matches its checksum:
      // the picture itself is whole.
      {"badcrc.png", S_OK},
      {"bomb.png", E_NOTIMPL},
      {"zero.png", E_NOTIMPL},
      {"broken-lzw.gif", E_NOTIMPL},
      {"strips-outside.tif", E_NOTIMPL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(Thumbnail("<d>" + Preview(Base64(test::ReadTestFile(std::string("images/") + row.file))) + "</d>"),
              row.expected);
  }
}

TEST_F(HostileTest, TiffPreviewsThatDeclareAPictureTheyDoNotHold) {
  // Found by fuzzing: 886-byte documents whose TIFF declares 33032 x 1028
  // pixels of 16-bit samples in 624 bytes, without a photometric
  // interpretation and with one strip offset for four strips. No thumbnail,
  // refused from the header: nothing is converted.
  for (const char* file : {"tiff-33032x1028-no-photometric-one-strip-offset-1.plyx6",
                           "tiff-33032x1028-no-photometric-one-strip-offset-2.plyx6"}) {
    SCOPED_TRACE(file);
#ifndef _WIN32
    const long converters = PlatformFormatConvertersCreated();
#endif
    test::FakeStream stream(test::ReadTestFile(std::string("documents/") + file));
    EXPECT_EQ(Thumbnail(stream), E_NOTIMPL);
#ifndef _WIN32
    EXPECT_EQ(PlatformFormatConvertersCreated(), converters);
#endif
  }
}

TEST_F(HostileTest, Streams) {
  const std::string document = test::DocumentWithPreviewAfter(100000, Png());
  {
    SCOPED_TRACE("fails mid-file, before the preview, delivering nothing more");
    test::FakeStream stream(document.substr(0, 50000));
    stream.errorFrom = 50000;
    EXPECT_EQ(Thumbnail(stream), E_NOTIMPL);
  }
  {
    SCOPED_TRACE("one byte per read");
    test::FakeStream stream(document);
    stream.maxReadSize = 1;
    EXPECT_EQ(Thumbnail(stream), S_OK);
  }
  {
    SCOPED_TRACE("elements without end, 16 MiB of them");
    std::string endless = "<d>";
    while (endless.size() < (16u << 20)) endless += "<e/>";
    EXPECT_EQ(Thumbnail(endless), E_NOTIMPL);
  }
}

}  // namespace
