// DocumentBudget: how much one document may make the parser and the reader
// do and hold, in proportion to the bytes handed to the parser, with a floor
// for small documents. Counted, never timed: a document gets the same answer
// on every machine and in every run, whatever Expat is linked.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>

class DocumentBudget {
 public:
  // Work: start tags plus their attributes, the defaulted ones included, as
  // the parser delivers them to the reader.
  static constexpr std::uint64_t kWorkFloor = std::uint64_t{1} << 22;
  static constexpr std::uint64_t kWorkPerByte = 64;
  // Defaulted attributes of one start tag. They cost the document no bytes
  // of its own, and Expat's cost for each grows with the tag's arrays (a
  // few per attribute, out of the caches once the tag has tens of
  // thousands), so past this many the budget is spent at once. Real
  // elements have a few dozen; given attributes are paid for by their bytes.
  static constexpr std::uint64_t kMaxDefaultedAttributes = std::uint64_t{1} << 15;
  // Memory: bytes the parser holds through its memory functions, and the
  // reader's records and element stack.
  static constexpr std::uint64_t kMemoryFloor = std::uint64_t{32} << 20;
  static constexpr std::uint64_t kMemoryPerByte = 8;

  // Memory functions for XML_ParserCreate_MM: they count every block the
  // parser takes, gives back or resizes against the budget that a
  // ParserScope names on this thread, and refuse a block past its limit.
  static const XML_Memory_Handling_Suite kParserMemory;

  // While one lives, the parser's new blocks on this thread are charged to
  // the budget given. Scopes nest.
  class ParserScope {
   public:
    explicit ParserScope(DocumentBudget& budget);
    ParserScope(const ParserScope&) = delete;
    ParserScope& operator=(const ParserScope&) = delete;
    ~ParserScope();

   private:
    DocumentBudget* previous_;
  };

  // A new document; heldBytes is what the reader holds already.
  void Reset(std::uint64_t heldBytes);
  void NoteBytesFed(std::uint32_t count) { bytesFed_ += count; }

  // False, with nothing charged and the budget spent for good, when the
  // charge would pass the limit.
  bool ChargeWork(std::uint64_t units);
  // One start tag: work for the tag and each attribute, and the bound on
  // its defaulted ones.
  bool ChargeStartTag(std::uint64_t given, std::uint64_t defaulted);
  // An attribute with a default value that the DTD declares for element
  // (the parser's own name for it, compared, never read). Every start tag
  // of the element carries it, so more than kMaxDefaultedAttributes in a
  // row for one element spend the budget in the DTD, before Expat's tables
  // for them grow; declarations split among other elements' reach the
  // bound on the tag instead.
  bool ChargeDefaultDeclaration(const void* element);
  bool ChargeMemory(std::uint64_t bytes);
  void RefundMemory(std::uint64_t bytes) { held_ -= bytes < held_ ? bytes : held_; }

  bool Spent() const { return spent_; }

 private:
  // Tests read the counts and lower the floors through the reader's peer.
  friend class XmlReaderTestPeer;

  std::uint64_t bytesFed_ = 0;
  std::uint64_t work_ = 0;
  std::uint64_t held_ = 0;
  bool spent_ = false;
  const void* declaring_ = nullptr;
  std::uint64_t declaredInARow_ = 0;
  std::uint64_t workFloor_ = kWorkFloor;
  std::uint64_t memoryFloor_ = kMemoryFloor;
};
