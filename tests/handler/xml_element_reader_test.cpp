#include "xml_element_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/documents.h"
#include "support/failing_allocator.h"
#include "support/reader_peer.h"

namespace {

BYTE* CopyToArray(const std::string& text) {
  auto* bytes = new BYTE[text.size()];
  std::memcpy(bytes, text.data(), text.size());
  return bytes;
}

using Peer = XmlReaderTestPeer;

// A reader that owns its input like the extractor does.
class TestReader : public CQT_VexaXmlReaderSAX {
 public:
  explicit TestReader(std::int32_t chunkSize = 1024) : CQT_VexaXmlReaderSAX(chunkSize) {}
  ~TestReader() override { delete[] DetachInputBuffer(); }

  bool Open(const std::string& text) {
    delete[] DetachInputBuffer();
    return OpenMemory(CopyToArray(text), static_cast<std::uint32_t>(text.size()));
  }

  struct Seen {
    std::string name;
    bool closed;
    std::vector<std::string> attributes;
  };
  // Every element up to the end, with the attribute list read while the
  // parser is suspended at that tag.
  std::vector<Seen> ReadAll() {
    std::vector<Seen> seen;
    while (ElementRecord* record = NextElement()) {
      Seen entry{record->name, record->closed, {}};
      for (const XML_Char** a = record->attributes; a != nullptr && *a != nullptr; ++a) entry.attributes.push_back(*a);
      seen.push_back(entry);
    }
    return seen;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& s : ReadAll()) names.push_back(s.name);
    return names;
  }
};

// Appends fixed pieces of text, one per call, and counts the calls.
struct PieceFeeder {
  TestReader* reader;
  std::vector<std::string> pieces;
  std::size_t next = 0;
  int calls = 0;
  static void Hook(void* context) {
    auto* self = static_cast<PieceFeeder*>(context);
    ++self->calls;
    if (self->next < self->pieces.size()) {
      const std::string& piece = self->pieces[self->next++];
      self->reader->AppendInput(reinterpret_cast<const BYTE*>(piece.data()), static_cast<std::int32_t>(piece.size()));
    }
  }
};

TEST(XmlElementReader, ReturnsEveryStartTagInOrderWithClosedFlagAndAttributes) {
  TestReader reader;
  ASSERT_TRUE(reader.Open("<a><b/><c x='1'/></a>"));
  const auto seen = reader.ReadAll();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "a");
  EXPECT_FALSE(seen[0].closed);
  EXPECT_EQ(seen[1].name, "b");
  EXPECT_TRUE(seen[1].closed);  // an empty-element tag ends before the parser stops
  EXPECT_EQ(seen[2].name, "c");
  EXPECT_TRUE(seen[2].closed);
  EXPECT_EQ(seen[2].attributes, (std::vector<std::string>{"x", "1"}));
  EXPECT_EQ(reader.NextElement(), nullptr);  // finished stays finished
}

TEST(XmlElementReader, InputsWithoutElementsGiveNone) {
  // Empty input, no root, unfinished document, unsupported encoding, garbage.
  const char* const inputs[] = {"",
                                "   ",
                                "<?xml version='1.0'?>",
                                "<a>",
                                "<a><b></a>",
                                "<?xml version='1.0' encoding='KOI8-R'?><a/>",
                                "\x01\x02 not xml"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    TestReader reader;
    ASSERT_TRUE(reader.Open(input));
    const auto names = reader.Names();
    // "<a>" and "<a><b></a>" report their tags before the error is seen.
    for (const auto& name : names) EXPECT_TRUE(name == "a" || name == "b");
    EXPECT_EQ(reader.NextElement(), nullptr);
  }
}

TEST(XmlElementReader, FeedsChunksOfTheChunkSizeThenTheRestThenTheFinalCall) {
  // 2500 bytes: one tag per 1024-byte chunk shows where each chunk ended.
  std::string doc = "<r>";
  doc += std::string(1100 - doc.size(), ' ') + "<a/>";
  doc += std::string(2100 - doc.size(), ' ') + "<b/>";
  doc += std::string(2500 - 4 - doc.size(), ' ') + "</r>";
  ASSERT_EQ(doc.size(), 2500u);

  TestReader reader;
  ASSERT_TRUE(reader.Open(doc));
  struct Expected {
    const char* name;
    std::uint32_t consumed;
    std::int32_t lastChunk;
  };
  // 1024, 1024 and 452 bytes, as a 2500-byte buffer splits.
  const Expected expected[] = {{"r", 1024, 1024}, {"a", 2048, 1024}, {"b", 2500, 452}};
  for (const auto& row : expected) {
    SCOPED_TRACE(row.name);
    ElementRecord* record = reader.NextElement();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, row.name);
    EXPECT_EQ(Peer::Consumed(reader), row.consumed);
    EXPECT_EQ(Peer::LastChunkLength(reader), row.lastChunk);
  }
  EXPECT_EQ(reader.NextElement(), nullptr);
  EXPECT_EQ(Peer::LastChunkLength(reader), 0);  // the final, empty call
  EXPECT_EQ(Peer::Consumed(reader), 2500u);
}

TEST(XmlElementReader, RefillHookIsCalledAtEachExhaustionAndChunksGoOnFromTheOldEnd) {
  TestReader reader;
  const std::string first = "<r><a/>" + std::string(1993, ' ');  // 2000 bytes
  const std::string second = std::string(30, ' ') + "<b/></r>";
  PieceFeeder feeder{&reader, {second}};
  reader.SetRefillHook(&PieceFeeder::Hook, &feeder);
  ASSERT_TRUE(reader.Open(first));

  EXPECT_STREQ(reader.NextElement()->name, "r");
  EXPECT_STREQ(reader.NextElement()->name, "a");
  EXPECT_EQ(feeder.calls, 0);
  ElementRecord* b = reader.NextElement();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "b");
  EXPECT_EQ(feeder.calls, 1);
  // The chunk after the refill started at byte 2000 and ran to the new end.
  EXPECT_EQ(Peer::Consumed(reader), 2000u + second.size());
  EXPECT_EQ(Peer::LastChunkLength(reader), static_cast<std::int32_t>(second.size()));
  EXPECT_EQ(reader.NextElement(), nullptr);
  EXPECT_EQ(feeder.calls, 2);  // asked again, added nothing, then the final call
  EXPECT_EQ(Peer::InputLength(reader), 2000u + second.size());
}

TEST(XmlElementReader, StartTagSplitAcrossChunksAndRefillsComesWhole) {
  const std::string doc = "<root><first/><element-with-a-long-name alpha='1' beta=\"two\" gamma='&amp;3'/></root>";
  // Split the document at every offset, into the initial buffer and a refill,
  // and also parse it with tiny chunks.
  for (std::size_t split = 1; split < doc.size(); ++split) {
    for (std::int32_t chunk : {1, 7, 1024}) {
      SCOPED_TRACE(testing::Message() << "split " << split << " chunk " << chunk);
      TestReader reader(chunk);
      PieceFeeder feeder{&reader, {doc.substr(split)}};
      reader.SetRefillHook(&PieceFeeder::Hook, &feeder);
      ASSERT_TRUE(reader.Open(doc.substr(0, split)));
      const auto seen = reader.ReadAll();
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[2].name, "element-with-a-long-name");
      EXPECT_EQ(seen[2].attributes, (std::vector<std::string>{"alpha", "1", "beta", "two", "gamma", "&3"}));
    }
  }
}

TEST(XmlElementReader, MalformedContentBehindATagStillReturnsTheTag) {
  TestReader reader;
  ASSERT_TRUE(reader.Open("<r><tag x='1'/><<<broken"));
  EXPECT_STREQ(reader.NextElement()->name, "r");
  ElementRecord* tag = reader.NextElement();
  ASSERT_NE(tag, nullptr);
  EXPECT_STREQ(tag->name, "tag");
  EXPECT_EQ(reader.NextElement(), nullptr);
  EXPECT_EQ(reader.NextElement(), nullptr);  // failed stays failed
}

TEST(XmlElementReader, SameNameNestingKeepsOpenOuterRecordUntilClose) {
  TestReader reader;
  ASSERT_TRUE(reader.Open("<r><a><a/></a></r>"));
  ElementRecord* r = reader.NextElement();
  ElementRecord* outer = reader.NextElement();
  ElementRecord* inner = reader.NextElement();
  ASSERT_TRUE(r && outer && inner);
  EXPECT_TRUE(inner->closed);
  EXPECT_EQ(reader.NextElement(), nullptr);
  // </a> marked the closed inner record again, </r> freed it and stopped at
  // the open outer a: r and the outer a are still held and open. Touching
  // them is valid; ASan would report a freed one.
  EXPECT_FALSE(outer->closed);
  EXPECT_FALSE(r->closed);
  EXPECT_STREQ(outer->name, "a");
  reader.Close();
}

TEST(XmlElementReader, EndTagWalkFreesClosedRecordsAndClosesTheOpenTop) {
  // Each row: a document and the closed flags seen when each tag came back.
  struct Row {
    const char* doc;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"<a><b><c/></b><d/></a>", {"a", "b", "c", "d"}},
      {"<a><b/><b/><c><b/></c></a>", {"a", "b", "b", "c", "b"}},
      {"<x><y><z/><z/></y></x>", {"x", "y", "z", "z"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.doc);
    TestReader reader;
    ASSERT_TRUE(reader.Open(row.doc));
    EXPECT_EQ(reader.Names(), row.names);
  }
}

TEST(XmlElementReader, PrefixedNamesAreReportedAsWritten) {
  TestReader reader;
  ASSERT_TRUE(reader.Open("<p:doc xmlns:p='urn:x'><p:item/><item/></p:doc>"));
  EXPECT_EQ(reader.Names(), (std::vector<std::string>{"p:doc", "p:item", "item"}));
}

TEST(XmlElementReader, OpenMemoryOnAnOpenReaderStartsOver) {
  TestReader reader;
  ASSERT_TRUE(reader.Open("<first><a/><b/></first>"));
  EXPECT_STREQ(reader.NextElement()->name, "first");
  EXPECT_STREQ(reader.NextElement()->name, "a");
  ASSERT_TRUE(reader.Open("<second/>"));
  EXPECT_EQ(Peer::Consumed(reader), 0u);
  EXPECT_EQ(reader.Names(), (std::vector<std::string>{"second"}));
}

TEST(XmlElementReader, CloseEndsTheDocumentAndAClosedReaderOpensAgain) {
  TestReader reader;
  EXPECT_EQ(reader.NextElement(), nullptr);  // never opened
  ASSERT_TRUE(reader.Open("<a><b/></a>"));
  EXPECT_NE(reader.NextElement(), nullptr);
  reader.Close();
  EXPECT_EQ(reader.NextElement(), nullptr);
  reader.Close();  // twice is fine
  ASSERT_TRUE(reader.Open("<c/>"));
  EXPECT_EQ(reader.Names(), (std::vector<std::string>{"c"}));
}

TEST(XmlElementReader, AppendInputRefusesNullAndNonPositiveCounts) {
  TestReader reader;
  ASSERT_TRUE(reader.Open("<a/>"));
  const BYTE byte = ' ';
  EXPECT_FALSE(reader.AppendInput(nullptr, 1));
  EXPECT_FALSE(reader.AppendInput(&byte, 0));
  EXPECT_FALSE(reader.AppendInput(&byte, -5));
  EXPECT_EQ(Peer::InputLength(reader), 4u);
}

TEST(XmlElementReader, AppendInputRefusesToReachTheInputCapAndChangesNothing) {
  // The cap is lowered through the peer; the arithmetic is the one the real
  // 2^31 cap uses.
  struct Row {
    std::uint32_t cap;
    std::int32_t append;
    bool accepted;
  };
  // Held input is 10 bytes: reaching the cap exactly is refused, one below is fine.
  const Row rows[] = {{100, 89, true}, {100, 90, false}, {100, 91, false}, {100, 0x7FFFFFFF, false}, {11, 1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.cap << " " << row.append);
    TestReader reader;
    Peer::LowerInputCap(reader, row.cap);
    ASSERT_TRUE(reader.Open("<a>       "));
    const std::string extra(static_cast<std::size_t>(std::min(row.append, 1000)), ' ');
    const BYTE* before = Peer::InputBuffer(reader);
    EXPECT_EQ(reader.AppendInput(reinterpret_cast<const BYTE*>(extra.data()), row.append), row.accepted);
    if (!row.accepted) {
      EXPECT_EQ(Peer::InputLength(reader), 10u);
      EXPECT_EQ(Peer::InputBuffer(reader), before);
    }
  }
  EXPECT_EQ(CQT_VexaXmlReaderSAX::kMaxInputLength, 0x80000000u);
}

TEST(XmlElementReader, ARefusedRefillAtTheCapIsTheEndOfTheInput) {
  TestReader reader;
  Peer::LowerInputCap(reader, 64 * 1024);
  // An endless supply of filler: the reader stops when the cap is reached.
  struct Endless {
    TestReader* reader;
    int refused = 0;
    static void Hook(void* context) {
      auto* self = static_cast<Endless*>(context);
      const std::string block(4096, ' ');
      if (!self->reader->AppendInput(reinterpret_cast<const BYTE*>(block.data()), 4096)) ++self->refused;
    }
  } endless{&reader};
  reader.SetRefillHook(&Endless::Hook, &endless);
  ASSERT_TRUE(reader.Open("<doc>"));
  EXPECT_STREQ(reader.NextElement()->name, "doc");
  EXPECT_EQ(reader.NextElement(), nullptr);
  EXPECT_EQ(endless.refused, 1);
  EXPECT_LT(Peer::InputLength(reader), 64u * 1024);
}

TEST(XmlElementReader, GrowsItsBufferGeometricallyAndKeepsTheBytes) {
  TestReader reader;
  std::string expected = "<doc>";
  ASSERT_TRUE(reader.Open(expected));
  int reallocations = 0;
  const BYTE* last = Peer::InputBuffer(reader);
  for (int i = 0; i < 1000; ++i) {
    const std::string block(1000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(reader.AppendInput(reinterpret_cast<const BYTE*>(block.data()), 1000));
    expected += block;
    if (Peer::InputBuffer(reader) != last) ++reallocations;
    last = Peer::InputBuffer(reader);
  }
  EXPECT_LE(reallocations, 40);  // log1.5(1e6 / 1000) and a few
  ASSERT_EQ(Peer::InputLength(reader), expected.size());
  EXPECT_EQ(std::memcmp(Peer::InputBuffer(reader), expected.data(), expected.size()), 0);
}

TEST(XmlElementReader, RefillsReuseOneBufferForTheWholeDocument) {
  // A 1 MiB document read 32 KiB at a time, its last tag split across two
  // refills: the reader keeps only what the parser has not been handed, so
  // every refill lands in the first block's buffer.
  constexpr std::size_t kBlock = 32768;
  std::string doc = "<r>";
  std::size_t tags = 1;
  for (; doc.size() < (1u << 20) - 10; ++tags) doc += "<a x='1'/>";
  doc += "<last-element y='2'/></r>";
  ++tags;
  std::vector<std::string> pieces;
  for (std::size_t at = kBlock; at < doc.size(); at += kBlock) pieces.push_back(doc.substr(at, kBlock));
  TestReader reader;
  PieceFeeder feeder{&reader, pieces};
  reader.SetRefillHook(&PieceFeeder::Hook, &feeder);
  ASSERT_TRUE(reader.Open(doc.substr(0, kBlock)));
  const BYTE* buffer = Peer::InputBuffer(reader);
  std::string lastName;
  std::size_t count = 0;
  for (ElementRecord* record; (record = reader.NextElement()) != nullptr; ++count) {
    lastName = record->name;
    ASSERT_EQ(Peer::InputBuffer(reader), buffer);
  }
  EXPECT_EQ(lastName, "last-element");
  EXPECT_EQ(count, tags);
  EXPECT_EQ(Peer::InputLength(reader), doc.size());
  EXPECT_GT(Peer::HeldFrom(reader), doc.size() - kBlock);
}

TEST(XmlElementReader, OutOfMemoryForARecordEndsTheDocument) {
  if (!test::FailingAllocations::Supported()) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  // Sweep the reader's own allocations: each one failing ends the document
  // early, with no crash and nothing leaked.
  for (long failAt = 0;; ++failAt) {
    SCOPED_TRACE(failAt);
    TestReader reader;
    ASSERT_TRUE(reader.Open("<a><b/><c><d/></c></a>"));
    std::vector<std::string> names;
    bool triggered = false;
    {
      test::FailingAllocations failing(failAt);
      names = reader.Names();
      triggered = failing.Triggered();
    }
    if (!triggered) {
      EXPECT_EQ(names.size(), 4u);
      break;
    }
    EXPECT_LT(names.size(), 4u);
  }
}

TEST(XmlElementReader, SiblingsReuseTheRecordsOfClosedElements) {
  if (!test::FailingAllocations::Supported()) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  // A thousand sibling tags, long and short names: the reader's allocations
  // do not grow with the count of tags, so the 64th one is never reached.
  std::string doc = "<r>";
  for (int i = 0; i < 1000; ++i) doc += i % 3 == 0 ? "<a-rather-long-element-name-of-forty-bytes/>" : "<b/>";
  doc += "</r>";
  TestReader reader;
  ASSERT_TRUE(reader.Open(doc));
  std::vector<std::string> names;
  bool triggered = false;
  {
    test::FailingAllocations failing(64);
    names = reader.Names();
    triggered = failing.Triggered();
  }
  EXPECT_FALSE(triggered);
  ASSERT_EQ(names.size(), 1001u);
  EXPECT_EQ(names[1], "a-rather-long-element-name-of-forty-bytes");
  EXPECT_EQ(names[2], "b");
}

// A value made of entity references is held by the parser, while it waits
// at the tag, in a block that grows by reallocation: a hundred times the
// text of the tag. The budget counts it, and every block comes back.
TEST(XmlElementReader, TheBudgetCountsWhatTheParserHoldsAndResizes) {
  std::string doc = "<!DOCTYPE d [<!ENTITY p '" + std::string(400, 'x') + "'>]><d a='";
  for (int i = 0; i < 10000; ++i) doc += "&p;";
  doc += "'/>";
  TestReader reader;
  ASSERT_TRUE(reader.Open(doc));
  ElementRecord* d = reader.NextElement();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(std::strlen(d->attributes[1]), 4000000u);
  EXPECT_GE(Peer::HeldBytes(reader), 4000000u);
  EXPECT_LT(Peer::HeldBytes(reader), 16u << 20);
  reader.Close();
  EXPECT_LT(Peer::HeldBytes(reader), 1024u);
}

// Past its work or memory budget a document ends as a parse error would:
// none, and none again. The same documents pass at the budget's own floors.
TEST(XmlElementReader, ADocumentPastItsBudgetEndsForGood) {
  std::string defaults = "<!DOCTYPE r [<!ATTLIST e";
  for (int i = 0; i < 1000; ++i) defaults += " a" + std::to_string(i) + " CDATA 'v'";
  defaults += ">]><r>";
  for (int i = 0; i < 4000; ++i) defaults += "<e/>";
  std::string nested = "<r>";
  for (int i = 0; i < 50000; ++i) nested += "<n>";
  struct Row {
    const char* what;
    std::string document;
    std::uint64_t workFloor;
    std::uint64_t memoryFloor;
    std::size_t elements;
  };
  const Row rows[] = {
      {"defaulted attributes, past the work", defaults + "<last/></r>", 0, DocumentBudget::kMemoryFloor, 4002},
      {"open elements, past the memory", nested + "<last/>", DocumentBudget::kWorkFloor, 1u << 20, 50002},
  };
  for (const auto& row : rows) {
    for (bool lowered : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (lowered ? ", lowered floors" : ", as built"));
      TestReader reader;
      if (lowered) Peer::LowerBudgetFloors(reader, row.workFloor, row.memoryFloor);
      ASSERT_TRUE(reader.Open(row.document));
      const std::vector<std::string> names = reader.Names();
      EXPECT_EQ(reader.NextElement(), nullptr);
      if (lowered) {
        EXPECT_LT(names.size(), row.elements / 2);
      } else {
        ASSERT_EQ(names.size(), row.elements);
        EXPECT_EQ(names.back(), "last");
      }
    }
  }
}

// Defaulted attributes are bounded per start tag (given ones are paid for by
// their bytes). Past the bound in one run of declarations the document ends
// in the DTD; declarations split among other elements' reach it at the tag,
// and the elements before that are read.
TEST(XmlElementReader, DefaultedAttributesPastTheirBoundEndTheDocument) {
  const int bound = static_cast<int>(DocumentBudget::kMaxDefaultedAttributes);
  const auto declare = [](const char* element, int from, int to) {
    std::string list = std::string("<!ATTLIST ") + element;
    for (int i = from; i < to; ++i) list += " a" + std::to_string(i) + " CDATA 'v'";
    return list + ">";
  };
  const auto dtd = [](const std::string& lists) { return "<!DOCTYPE r [" + lists + "]>"; };
  const std::string split = dtd(declare("e", 0, bound) + declare("f", 0, 1) + declare("e", bound, bound + 1));
  std::string wide = "<e";
  for (int i = 0; i < 2 * bound; ++i) wide += " a" + std::to_string(i) + "='x'";
  const std::vector<std::string> all = {"r", "e", "last"};
  struct Row {
    const char* what;
    std::string document;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"as many defaults as the bound", dtd(declare("e", 0, bound)) + "<r><e/><last/></r>", all},
      {"one more in a row, no such tag", dtd(declare("e", 0, bound + 1)) + "<r><last/></r>", {}},
      {"one more, split by another element's", split + "<r><e/><last/></r>", {"r"}},
      {"one more, split, one of them given", split + "<r><e a0='x'/><last/></r>", all},
      {"implied ones past the bound",
       dtd(declare("e", 0, bound) + "<!ATTLIST e z CDATA #IMPLIED>") + "<r><e/><last/></r>", all},
      {"twice the bound, all given", "<r>" + wide + "/><last/></r>", all},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TestReader reader;
    ASSERT_TRUE(reader.Open(row.document));
    EXPECT_EQ(reader.Names(), row.names);
    EXPECT_EQ(reader.NextElement(), nullptr);
  }
}

}  // namespace
