#include "preview_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/documents.h"
#include "support/failing_allocator.h"
#include "support/fake_stream.h"
#include "support/reader_peer.h"

#ifndef _WIN32
// Natively this program is linked with --wrap=XML_ParserCreate_MM
// (tests/CMakeLists.txt), so the reader's call comes here, whether Expat is
// the system's shared library or built in statically: it fails while
// failParserCreation is set and otherwise hands on to the real one.
namespace {
bool failParserCreation = false;
}
// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap gives.
extern "C" XML_Parser XMLCALL __real_XML_ParserCreate_MM(const XML_Char* encoding,
                                                         const XML_Memory_Handling_Suite* memory,
                                                         const XML_Char* separator);
extern "C" XML_Parser XMLCALL __wrap_XML_ParserCreate_MM(const XML_Char* encoding,
                                                         const XML_Memory_Handling_Suite* memory,
                                                         const XML_Char* separator) {
  return failParserCreation ? nullptr : __real_XML_ParserCreate_MM(encoding, memory, separator);
}
// NOLINTEND(bugprone-reserved-identifier)
#endif

namespace {

using test::Base64;
using test::FakeStream;
using test::SamplePayload;

std::string PayloadOf(FakeStream& stream) {
  PreviewExtractor extractor;
  PreviewPayload payload = extractor.Extract(&stream);
  if (!payload) return "<none>";
  return std::string(reinterpret_cast<const char*>(payload.bytes.get()), payload.size);
}

std::string Extracted(const std::string& document, ULONG maxReadSize = 0xFFFFFFFFu) {
  FakeStream stream(document);
  stream.maxReadSize = maxReadSize;
  return PayloadOf(stream);
}

const std::string kData = Base64(SamplePayload());

// Read sizes to rerun document cases with: whole blocks, short reads, one
// byte at a time.
const ULONG kReadSizes[] = {0xFFFFFFFFu, 5000, 1};

TEST(PreviewExtractor, FindsTheFirstPreviewElementAnywhere) {
  struct Row {
    const char* what;
    std::string document;
  };
  const Row rows[] = {
      {"root element", "<preview data='" + kData + "'/>"},
      {"root with content", "<preview data='" + kData + "'><x/></preview>"},
      {"deep", "<a><b><c><d><preview data='" + kData + "'></preview></d></c></b></a>"},
      {"after near misses",
       "<doc><Preview data='AAAA'/><previews data='AAAA'/><pre data='AAAA'/><p:preview xmlns:p='u' data='AAAA'/>"
       "<preview x='1' data='" +
           kData + "' y='2'/></doc>"},
      {"later previews ignored", "<doc><preview data='" + kData + "'/><preview data='AAAA'/></doc>"},
      {"malformed after the tag", "<doc><preview data='" + kData + "'/><<<&&& not xml"},
      {"unfinished after the tag", "<doc><preview data='" + kData + "'>"},
      {"beyond the first block", test::DocumentWithPreviewAfter(100000)},
      {"value from the document type's default for a bare tag",
       "<!DOCTYPE doc [<!ATTLIST preview data CDATA '" + kData + "'>]><doc><preview/></doc>"},
      {"exactly at a block boundary",
       "<doc>" + std::string(32768 - 5 - 10, ' ') + "<preview data='" + kData + "'/></doc>"},
  };
  for (const auto& row : rows) {
    for (ULONG readSize : kReadSizes) {
      SCOPED_TRACE(testing::Message() << row.what << ", read size " << readSize);
      EXPECT_EQ(Extracted(row.document, readSize), SamplePayload());
    }
  }
}

TEST(PreviewExtractor, GivesNoneWithoutAUsablePreview) {
  const char* const documents[] = {
      "",
      "<doc/>",
      "<doc><preview/></doc>",
      "<doc><preview Data='AAAA'/></doc>",
      "<doc><preview/><preview data='AAAA'/></doc>",  // only the first preview counts
      "<doc><preview data='not base64 at all!'/></doc>",
      "<doc><<broken><preview data='AAAA'/></doc>",
      "<doc attr='unterminated><preview data='AAAA'/></doc>",
      "<?xml version='1.0' encoding='KOI8-R'?><preview data='AAAA'/>",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    EXPECT_EQ(Extracted(document), "<none>");
  }
}

TEST(PreviewExtractor, AttributeValueIsDecodedAsTheParserDeliversIt) {
  // Line breaks and tabs in the value become spaces, which Base64 skips; a
  // character reference stands for its character.
  std::string wrapped;
  for (std::size_t i = 0; i < kData.size(); i += 8) wrapped += kData.substr(i, 8) + (i % 16 ? "\r\n" : "\n\t");
  const std::string withReference = "&#" + std::to_string(static_cast<int>(kData[0])) + ";" + kData.substr(1);
  const std::string withEntity = kData.substr(0, 4) + "&#x2B;" + "&#47;";  // '+' and '/'
  EXPECT_EQ(Extracted("<preview data='" + wrapped + "'/>"), SamplePayload());
  EXPECT_EQ(Extracted("<preview data=\"" + withReference + "\"/>"), SamplePayload());
  EXPECT_EQ(Extracted("<preview data='" + withEntity + "'/>").size(), 4u);
}

TEST(PreviewExtractor, ReadsOtherEncodings) {
  // UTF-16 with a byte-order mark, and ISO-8859-1 with Latin-1 text before it.
  const std::string ascii = "<?xml version='1.0' encoding='UTF-16'?><doc><preview data='" + kData + "'/></doc>";
  std::string utf16le = "\xFF\xFE";
  for (char c : ascii) utf16le += std::string{c, '\0'};
  std::string utf16be = "\xFE\xFF";
  for (char c : ascii) utf16be += std::string{'\0', c};
  const std::string latin1 =
      "<?xml version='1.0' encoding='ISO-8859-1'?><doc title='caf\xE9 \xFC'><preview data='" + kData + "'/></doc>";
  for (const auto& document : {utf16le, utf16be, latin1}) {
    EXPECT_EQ(Extracted(document), SamplePayload());
    EXPECT_EQ(Extracted(document, 3), SamplePayload());
  }
}

TEST(PreviewExtractor, ReadsInBlocksAndNothingPastTheBlockThatHoldsTheTag) {
  // Preview in the first block of a 1 MB document, then in the fourth.
  struct Row {
    std::size_t filler;
    std::size_t expectedReads;
  };
  const Row rows[] = {{100, 1}, {3 * 32768 + 100, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.filler);
    std::string document = test::DocumentWithPreviewAfter(row.filler);
    document += std::string(1 << 20, ' ');
    FakeStream stream(document);
    EXPECT_EQ(PayloadOf(stream), SamplePayload());
    ASSERT_EQ(stream.reads.size(), row.expectedReads);
    for (const auto& read : stream.reads) {
      EXPECT_EQ(read.requested, 32768u);
      EXPECT_EQ(read.delivered, 32768u);
    }
    EXPECT_EQ(stream.seeks, 0);
  }
}

TEST(PreviewExtractor, AHugeTagIsReadOnlyToTheReadThatEndsIt) {
  // The parser would defer a long unfinished tag until its input has about
  // doubled; the reader must still stop at the read that brought the '>'.
  const std::size_t tagSizes[] = {100000, 1 << 20, 4 << 20};
  const std::size_t offsets[] = {0, 32768 - 100, 3 * 32768 + 5000};
  for (std::size_t tagSize : tagSizes) {
    std::string image(tagSize * 3 / 4 - 30, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
    for (std::size_t offset : offsets) {
      std::string document = "<doc>" + test::FillerElements(offset);
      document += "<preview title='a wide tag' data='" + Base64(image) + "'/>";
      const std::size_t tagEnd = document.size();
      document += test::FillerElements(200000) + "</doc>";
      for (ULONG readSize : kReadSizes) {
        // One-byte reads of megabytes take long and show nothing more.
        if (readSize == 1 && tagSize > 100000) continue;
        SCOPED_TRACE(testing::Message() << "tag " << tagSize << ", offset " << offset << ", read size " << readSize);
        FakeStream stream(document);
        stream.maxReadSize = readSize;
        EXPECT_EQ(PayloadOf(stream), image);
        const std::size_t block = std::min<std::size_t>(readSize, PreviewExtractor::kReadSize);
        EXPECT_EQ(stream.bytesDelivered, (tagEnd + block - 1) / block * block);
      }
    }
  }
}

TEST(PreviewExtractor, StartsAtTheStreamsCurrentPosition) {
  // The first 8 bytes are not XML; read from byte 8 on, the document is.
  FakeStream stream("garbage!<preview data='" + kData + "'/>");
  stream.position = 8;
  EXPECT_EQ(PayloadOf(stream), SamplePayload());
  EXPECT_EQ(stream.seeks, 0);
}

TEST(PreviewExtractor, UsesBytesThatAReadDeliversWithAnError) {
  const std::string document = test::DocumentWithPreviewAfter(50000);
  struct Row {
    const char* what;
    ULONGLONG errorFrom;
    bool found;
  };
  const Row rows[] = {
      {"error on every read", 0, true},
      {"error from the middle on, bytes still delivered", 40000, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeStream stream(document);
    stream.errorFrom = row.errorFrom;
    EXPECT_EQ(PayloadOf(stream) == SamplePayload(), row.found);
  }
}

TEST(PreviewExtractor, AStreamThatStopsDeliveringBeforeTheTagGivesNone) {
  const std::string document = test::DocumentWithPreviewAfter(100000);
  FakeStream stream(document.substr(0, 70000));
  EXPECT_EQ(PayloadOf(stream), "<none>");
  // Two full blocks, a short one, and one more attempt that delivered nothing.
  ASSERT_EQ(stream.reads.size(), 4u);
  EXPECT_EQ(stream.reads.back().delivered, 0u);
}

TEST(PreviewExtractor, NoParserGivesNoneAfterOneRead) {
#ifdef _WIN32
  GTEST_SKIP() << "Expat is linked in statically here: its parser cannot be made to fail";
#else
  // The first block, adopted by no reader, is freed (the leak checker of
  // the sanitizer build would say otherwise).
  FakeStream stream(test::DocumentWithPreviewAfter(100));
  failParserCreation = true;
  const std::string result = PayloadOf(stream);
  failParserCreation = false;
  EXPECT_EQ(result, "<none>");
  EXPECT_EQ(stream.reads.size(), 1u);
  EXPECT_EQ(Extracted(test::DocumentWithPreviewAfter(100)), SamplePayload());
#endif
}

TEST(PreviewExtractor, NoSourceReadsNothing) {
  PreviewExtractor extractor;
  EXPECT_FALSE(extractor.Extract(nullptr));
}

TEST(PreviewExtractor, AnEndlessStreamStopsAtTheInputCap) {
  // Whitespace, or elements without a preview, forever.
  const std::uint32_t cap = 1u << 20;
  for (char fill : {' ', '\n'}) {
    FakeStream stream("<doc>");
    stream.endless = true;
    stream.fillByte = fill;
    // Its reader refuses input at a lower cap, reached without 2 GiB.
    PreviewExtractor extractor;
    XmlReaderTestPeer::LowerInputCap(extractor, cap);
    EXPECT_FALSE(extractor.Extract(&stream));
    // Reading stopped at the first block that did not fit any more.
    EXPECT_LE(stream.bytesDelivered, cap + PreviewExtractor::kReadSize);
    EXPECT_GE(stream.bytesDelivered, cap - PreviewExtractor::kReadSize);
  }
}

TEST(PreviewExtractor, OutOfMemoryAnywhereGivesNoneAndLeaksNothing) {
  if (!test::FailingAllocations::Supported()) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  const std::string document = test::DocumentWithPreviewAfter(80000);
  for (long failAt = 0;; ++failAt) {
    SCOPED_TRACE(failAt);
    FakeStream stream(document);
    std::string result;
    bool triggered = false;
    {
      test::FailingAllocations failing(failAt);
      result = PayloadOf(stream);
      triggered = failing.Triggered();
    }
    if (!triggered) {
      EXPECT_EQ(result, SamplePayload());
      EXPECT_GT(failAt, 3);
      break;
    }
    EXPECT_TRUE(result == "<none>" || result == SamplePayload());
  }
}

}  // namespace
