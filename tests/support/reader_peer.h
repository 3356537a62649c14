// What the reader tests look at inside CQT_VexaXmlReaderSAX (the chunking,
// the buffer, the budget) and the input cap and budget floors they lower, so
// that the limits are reached without allocating 2 GiB, through the same
// arithmetic.
#pragma once

#include <cstdint>

#include "preview_extractor.h"
#include "xml_element_reader.h"

class XmlReaderTestPeer {
 public:
  // Bytes handed to the parser so far, and the length of the last chunk (0
  // once the input was found used up).
  static std::uint32_t Consumed(const CQT_VexaXmlReaderSAX& reader) { return reader.consumed_; }
  static std::int32_t LastChunkLength(const CQT_VexaXmlReaderSAX& reader) { return reader.lastChunkLength_; }

  // The buffer holds the input from byte HeldFrom to InputLength, the
  // length of all input so far.
  static const BYTE* InputBuffer(const CQT_VexaXmlReaderSAX& reader) { return reader.inputBuffer_; }
  static std::uint32_t InputLength(const CQT_VexaXmlReaderSAX& reader) { return reader.inputLength_; }
  static std::uint32_t HeldFrom(const CQT_VexaXmlReaderSAX& reader) { return reader.heldFrom_; }

  // Lowers the input cap, never raises it.
  static void LowerInputCap(CQT_VexaXmlReaderSAX& reader, std::uint32_t cap) {
    if (cap < reader.maxInputLength_) reader.maxInputLength_ = cap;
  }
  static void LowerInputCap(PreviewExtractor& extractor, std::uint32_t cap) { LowerInputCap(extractor.reader_, cap); }

  // The document's budget: bytes held by the parser and the records so far,
  // and its floors, lowered (never raised) so that a small document reaches
  // them; they stay lowered for every later document of the reader.
  static std::uint64_t HeldBytes(const CQT_VexaXmlReaderSAX& reader) { return reader.budget_.held_; }
  static void LowerBudgetFloors(CQT_VexaXmlReaderSAX& reader, std::uint64_t work, std::uint64_t memory) {
    DocumentBudget& budget = reader.budget_;
    if (work < budget.workFloor_) budget.workFloor_ = work;
    if (memory < budget.memoryFloor_) budget.memoryFloor_ = memory;
  }
};
