// CQT_VexaXmlReaderSAX: a pull reader over Expat's callbacks. Each
// NextElement call hands back the next start tag of the document and leaves
// the parser suspended right behind it, so a caller that finds what it wants
// early parses, and holds, no more.
#pragma once

#include <expat.h>
#include <windows.h>

#include <cstdint>

#include "document_budget.h"

// One start tag. The attribute array is the parser's own and is valid only
// while the parser is suspended at this very tag.
struct ElementRecord {
  char* name;                   // owned copy, NUL-terminated UTF-8, kept behind the record
  const XML_Char** attributes;  // name, value, ..., null; borrowed
  bool closed;
  std::uint32_t nameRoom;  // bytes behind the record for the name
};

// Records of open elements, with closed ones not yet discarded above them.
// Growth never throws: a failed push reports false.
class ElementStack {
 public:
  ElementStack() = default;
  ElementStack(const ElementStack&) = delete;
  ElementStack& operator=(const ElementStack&) = delete;
  ~ElementStack();

  bool Push(ElementRecord* record);
  ElementRecord* Top() const { return items_[count_ - 1]; }
  void Pop() { --count_; }
  bool Empty() const { return count_ == 0; }
  std::uint64_t StorageBytes() const { return std::uint64_t{capacity_} * sizeof(void*); }

 private:
  ElementRecord** items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

class CQT_VexaXmlReaderSAX {
 public:
  using RefillHook = void (*)(void* context);

  // The input of one document stays below this many bytes.
  static constexpr std::uint32_t kMaxInputLength = 0x80000000u;

  explicit CQT_VexaXmlReaderSAX(std::int32_t chunkSize);
  CQT_VexaXmlReaderSAX(const CQT_VexaXmlReaderSAX&) = delete;
  CQT_VexaXmlReaderSAX& operator=(const CQT_VexaXmlReaderSAX&) = delete;
  virtual ~CQT_VexaXmlReaderSAX();

  // The hook runs inside NextElement whenever the buffer is used up; it may
  // call AppendInput on this reader. OpenMemory and Close keep it.
  void SetRefillHook(RefillHook hook, void* context) {
    refillHook_ = hook;
    refillContext_ = context;
  }

  // Starts a new document over data (from new[]), which the reader adopts.
  // False when no parser can be created.
  bool OpenMemory(BYTE* data, std::uint32_t length);

  // The next start tag, or null at the end, on an error, without parser, or
  // once the document has spent its budget (see DocumentBudget).
  ElementRecord* NextElement();

  // Copies count bytes behind the input so far. Input already handed to the
  // parser is dropped then, so the buffer holds only what follows it. False,
  // with nothing changed, for null bytes, a count below 1, or when the input
  // would reach kMaxInputLength.
  bool AppendInput(const BYTE* bytes, std::int32_t count);

  void Close();

  // The input buffer is the owner's to free once it needs no more elements:
  // it takes it from here and frees it with delete[].
  BYTE* DetachInputBuffer();

 private:
  // Tests watch the chunking and the buffer, and lower the input cap,
  // through this peer of theirs.
  friend class XmlReaderTestPeer;

  static void XMLCALL StartElementAdaptor(void* userData, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL EndElementAdaptor(void* userData, const XML_Char* name);
  void OnStartElement(const XML_Char* name, const XML_Char** attributes);
  void OnEndElement(const XML_Char* name);
  static void XMLCALL AttributeDeclarationAdaptor(void* userData, const XML_Char* element, const XML_Char* name,
                                                  const XML_Char* type, const XML_Char* defaultValue, int required);
  void TakeNextChunk();
  bool ReparseDue() const;
  XML_Status ReparseHeldInput();
  void NoteChunkFed();
  ElementRecord* TakeRecord(const XML_Char* name, const XML_Char** attributes);
  ElementRecord* NewRecord(std::size_t nameRoom);
  void FreeRecord(ElementRecord* record);
  void DiscardRecord(ElementRecord* record);
  void FreeAllRecords();

  // Records of discarded elements, kept for the next start tags: a document
  // is mostly siblings, so a few spares save a heap call per tag.
  static constexpr std::uint32_t kMaxSpareRecords = 8;

  RefillHook refillHook_ = nullptr;
  void* refillContext_ = nullptr;
  ElementStack elementStack_;
  ElementRecord* spareRecords_[kMaxSpareRecords] = {};
  std::uint32_t spareCount_ = 0;
  XML_Parser parser_ = nullptr;
  std::int32_t chunkSize_;
  std::uint32_t inputLength_ = 0;
  BYTE* inputBuffer_ = nullptr;
  const BYTE* cursor_ = nullptr;
  std::int32_t lastChunkLength_ = 0;
  std::uint32_t consumed_ = 0;
  ElementRecord* currentRecord_ = nullptr;
  // Where inputBuffer_ starts in the document, and its room: a refill after
  // the parser took everything reuses the buffer; input appended without
  // parsing grows it geometrically.
  std::uint32_t heldFrom_ = 0;
  std::uint32_t inputCapacity_ = 0;
  std::uint32_t maxInputLength_ = kMaxInputLength;  // tests lower it, to reach it cheaply
  // What decides a re-parse of held input before a refill (see ReparseDue):
  // whether a '>' was fed since the last one, the bytes fed since the last
  // start tag (more than the parser can be holding), and the bytes such
  // re-parses may still cost.
  bool tagEndFed_ = false;
  std::uint32_t fedSinceStartTag_ = 0;
  std::uint64_t reparseBudget_ = 0;
  // What this document's parser and records may cost; reset by OpenMemory.
  DocumentBudget budget_;
};
