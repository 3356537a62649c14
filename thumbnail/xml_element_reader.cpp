#include "xml_element_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A record and its name share one allocation. Every record has room for a
// name of some length, so that a spare record fits most later tags.
constexpr std::size_t kMinNameRoom = 32;

}  // namespace

ElementStack::~ElementStack() { delete[] items_; }

bool ElementStack::Push(ElementRecord* record) {
  if (count_ == capacity_) {
    if (capacity_ > 0x3FFFFFFFu) return false;
    const std::uint32_t newCapacity = capacity_ == 0 ? 16 : capacity_ * 2;
    auto* grown = new (std::nothrow) ElementRecord*[newCapacity];
    if (grown == nullptr) return false;
    std::copy(items_, items_ + count_, grown);
    delete[] items_;
    items_ = grown;
    capacity_ = newCapacity;
  }
  items_[count_++] = record;
  return true;
}

CQT_VexaXmlReaderSAX::CQT_VexaXmlReaderSAX(std::int32_t chunkSize) : chunkSize_(chunkSize) {}

CQT_VexaXmlReaderSAX::~CQT_VexaXmlReaderSAX() { Close(); }

bool CQT_VexaXmlReaderSAX::OpenMemory(BYTE* data, std::uint32_t length) {
  Close();
  // The parser's memory functions count what it holds against the budget;
  // otherwise it is the parser that XML_ParserCreate(NULL) makes.
  budget_.Reset(elementStack_.StorageBytes());
  {
    DocumentBudget::ParserScope scope(budget_);
    parser_ = XML_ParserCreate_MM(nullptr, &DocumentBudget::kParserMemory, nullptr);
  }
  if (parser_ == nullptr) return false;
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, StartElementAdaptor, EndElementAdaptor);
  XML_SetAttlistDeclHandler(parser_, AttributeDeclarationAdaptor);
  inputLength_ = length;
  inputCapacity_ = length;
  lastChunkLength_ = 0;
  consumed_ = 0;
  tagEndFed_ = false;
  fedSinceStartTag_ = 0;
  reparseBudget_ = 0;
  heldFrom_ = 0;
  inputBuffer_ = data;
  cursor_ = data;
  return true;
}

ElementRecord* CQT_VexaXmlReaderSAX::NextElement() {
  currentRecord_ = nullptr;
  if (parser_ == nullptr) return nullptr;
  DocumentBudget::ParserScope scope(budget_);
  for (;;) {
    // A spent budget ends the document as an error would, for good.
    if (budget_.Spent()) return nullptr;
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser_, &status);
    XML_Status result;
    if (status.parsing == XML_FINISHED) return nullptr;
    if (status.parsing == XML_SUSPENDED) {
      result = XML_ResumeParser(parser_);
    } else if (ReparseDue()) {
      result = ReparseHeldInput();
    } else {
      TakeNextChunk();
      budget_.NoteBytesFed(static_cast<std::uint32_t>(lastChunkLength_));
      const XML_Bool isFinal = lastChunkLength_ == 0 ? XML_TRUE : XML_FALSE;
      result = XML_Parse(parser_, reinterpret_cast<const char*>(cursor_), lastChunkLength_, isFinal);
      NoteChunkFed();
    }
    if (result == XML_STATUS_ERROR || budget_.Spent()) return nullptr;
    if (currentRecord_ != nullptr) return currentRecord_;
  }
}

void CQT_VexaXmlReaderSAX::TakeNextChunk() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    cursor_ += lastChunkLength_;
    if (consumed_ + static_cast<std::uint32_t>(chunkSize_) > inputLength_) {
      lastChunkLength_ = static_cast<std::int32_t>(inputLength_ - consumed_);
      consumed_ = inputLength_;
    } else {
      lastChunkLength_ = chunkSize_;
      consumed_ += static_cast<std::uint32_t>(chunkSize_);
    }
    if (lastChunkLength_ != 0 || refillHook_ == nullptr || attempt == 1) return;
    refillHook_(refillContext_);
  }
}

// Expat defers re-parsing an unfinished token until the input it holds has
// about doubled: that keeps a huge tag linear, but a tag whose end has been
// fed can stay unreported for as many bytes again, and the refill hook would
// read that far past it. So before the hook runs, the parser looks once more
// at what it holds, deferral off for that one call, when a '>' came in since
// the last such look (no tag can have ended otherwise; in UTF-16 the byte
// still shows). One look costs at most the bytes fed since the last start
// tag; the looks may together cost twice the bytes fed, which keeps them
// linear even where attribute values are full of '>'.
bool CQT_VexaXmlReaderSAX::ReparseDue() const {
  return refillHook_ != nullptr && lastChunkLength_ != 0 && consumed_ == inputLength_ && tagEndFed_ &&
         reparseBudget_ >= fedSinceStartTag_;
}

XML_Status CQT_VexaXmlReaderSAX::ReparseHeldInput() {
  tagEndFed_ = false;
  reparseBudget_ -= fedSinceStartTag_;
  XML_SetReparseDeferralEnabled(parser_, XML_FALSE);
  const XML_Status result = XML_Parse(parser_, reinterpret_cast<const char*>(cursor_), 0, XML_FALSE);
  XML_SetReparseDeferralEnabled(parser_, XML_TRUE);
  return result;
}

void CQT_VexaXmlReaderSAX::NoteChunkFed() {
  const auto length = static_cast<std::uint32_t>(lastChunkLength_);
  if (!tagEndFed_ && length != 0 && std::memchr(cursor_, '>', length) != nullptr) tagEndFed_ = true;
  fedSinceStartTag_ += length;
  reparseBudget_ += 2ull * length;
}

bool CQT_VexaXmlReaderSAX::AppendInput(const BYTE* bytes, std::int32_t count) {
  if (bytes == nullptr || count <= 0) return false;
  const std::uint32_t added = static_cast<std::uint32_t>(count);
  // Compare without forming the sum, which could wrap.
  if (inputLength_ >= maxInputLength_ || added >= maxInputLength_ - inputLength_) return false;
  // Bytes already handed to the parser are not kept: Expat copies what it
  // has not parsed yet into its own buffer before XML_Parse returns. So at
  // a refill, when every byte held has been handed over, the new bytes go
  // to the front of the same buffer.
  const std::uint32_t handedOver = consumed_ - heldFrom_;
  const std::uint32_t kept = inputLength_ - consumed_;
  const std::uint32_t needed = kept + added;
  if (needed > inputCapacity_ || inputBuffer_ == nullptr) {
    // Half as much again: linear copying overall at a modest peak (old and
    // new buffer together stay below 2.5 times the input). Never past the
    // cap: the largest buffer is one below it.
    const std::uint64_t larger = static_cast<std::uint64_t>(inputCapacity_) + inputCapacity_ / 2;
    const std::uint32_t limited =
        larger > maxInputLength_ - 1 ? maxInputLength_ - 1 : static_cast<std::uint32_t>(larger);
    const std::uint32_t newCapacity = std::max(needed, limited);
    auto* grown = new (std::nothrow) BYTE[newCapacity];
    if (grown == nullptr) return false;
    if (kept > 0) std::memcpy(grown, inputBuffer_ + handedOver, kept);
    delete[] inputBuffer_;
    inputBuffer_ = grown;
    inputCapacity_ = newCapacity;
  } else if (handedOver > 0 && kept > 0) {
    std::memmove(inputBuffer_, inputBuffer_ + handedOver, kept);
  }
  heldFrom_ = consumed_;
  std::memcpy(inputBuffer_ + kept, bytes, added);
  inputLength_ += added;
  cursor_ = inputBuffer_;
  return true;
}

BYTE* CQT_VexaXmlReaderSAX::DetachInputBuffer() {
  BYTE* buffer = inputBuffer_;
  inputBuffer_ = nullptr;
  inputCapacity_ = 0;
  return buffer;
}

void CQT_VexaXmlReaderSAX::Close() {
  if (parser_ != nullptr) {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser_, &status);
    if (status.parsing == XML_SUSPENDED) XML_StopParser(parser_, XML_FALSE);
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  currentRecord_ = nullptr;
  // What the buffer holds counts as the whole input again, none of it parsed.
  inputLength_ -= heldFrom_;
  heldFrom_ = 0;
  consumed_ = 0;
  FreeAllRecords();
}

// A record and its name share one allocation, charged to the budget.
ElementRecord* CQT_VexaXmlReaderSAX::NewRecord(std::size_t nameRoom) {
  if (!budget_.ChargeMemory(sizeof(ElementRecord) + nameRoom)) return nullptr;
  auto* block = new (std::nothrow) char[sizeof(ElementRecord) + nameRoom];
  if (block == nullptr) {
    budget_.RefundMemory(sizeof(ElementRecord) + nameRoom);
    return nullptr;
  }
  return new (block) ElementRecord{block + sizeof(ElementRecord), nullptr, false, static_cast<std::uint32_t>(nameRoom)};
}

void CQT_VexaXmlReaderSAX::FreeRecord(ElementRecord* record) {
  budget_.RefundMemory(sizeof(ElementRecord) + record->nameRoom);
  record->~ElementRecord();
  delete[] reinterpret_cast<char*>(record);
}

ElementRecord* CQT_VexaXmlReaderSAX::TakeRecord(const XML_Char* name, const XML_Char** attributes) {
  const std::size_t length = std::strlen(name);
  ElementRecord* record = nullptr;
  if (spareCount_ > 0 && spareRecords_[spareCount_ - 1]->nameRoom > length) {
    record = spareRecords_[--spareCount_];
  } else {
    record = NewRecord(std::max(length + 1, kMinNameRoom));
    if (record == nullptr) return nullptr;
  }
  std::memcpy(record->name, name, length + 1);
  record->attributes = attributes;
  record->closed = false;
  return record;
}

void CQT_VexaXmlReaderSAX::DiscardRecord(ElementRecord* record) {
  if (spareCount_ < kMaxSpareRecords) {
    spareRecords_[spareCount_++] = record;
  } else {
    FreeRecord(record);
  }
}

void CQT_VexaXmlReaderSAX::FreeAllRecords() {
  while (!elementStack_.Empty()) {
    FreeRecord(elementStack_.Top());
    elementStack_.Pop();
  }
  while (spareCount_ > 0) FreeRecord(spareRecords_[--spareCount_]);
}

void XMLCALL CQT_VexaXmlReaderSAX::StartElementAdaptor(void* userData, const XML_Char* name,
                                                       const XML_Char** attributes) {
  static_cast<CQT_VexaXmlReaderSAX*>(userData)->OnStartElement(name, attributes);
}

void XMLCALL CQT_VexaXmlReaderSAX::EndElementAdaptor(void* userData, const XML_Char* name) {
  static_cast<CQT_VexaXmlReaderSAX*>(userData)->OnEndElement(name);
}

// Only the declarations that give a default value (#FIXED ones too) add
// attributes to every start tag of their element.
void XMLCALL CQT_VexaXmlReaderSAX::AttributeDeclarationAdaptor(void* userData, const XML_Char* element,
                                                               const XML_Char* /*name*/, const XML_Char* /*type*/,
                                                               const XML_Char* defaultValue, int /*required*/) {
  auto* self = static_cast<CQT_VexaXmlReaderSAX*>(userData);
  if (defaultValue != nullptr && !self->budget_.ChargeDefaultDeclaration(element)) {
    XML_StopParser(self->parser_, XML_FALSE);
  }
}

void CQT_VexaXmlReaderSAX::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  while (!elementStack_.Empty() && elementStack_.Top()->closed) {
    DiscardRecord(elementStack_.Top());
    elementStack_.Pop();
  }
  // Every attribute the parser hands over: the given ones come first.
  std::uint64_t delivered = 0;
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) ++delivered;
  const int specified = XML_GetSpecifiedAttributeCount(parser_);
  const std::uint64_t given = specified > 0 ? std::min<std::uint64_t>(specified / 2, delivered) : 0;
  const std::uint64_t stackBytes = elementStack_.StorageBytes();
  ElementRecord* record = budget_.ChargeStartTag(given, delivered - given) ? TakeRecord(name, attributes) : nullptr;
  if (record == nullptr || !elementStack_.Push(record) ||
      !budget_.ChargeMemory(elementStack_.StorageBytes() - stackBytes)) {
    // Out of memory or past the budget: end the document here. The error
    // makes this and every later NextElement return null; nothing is thrown
    // through the parser. (A record already pushed goes with the stack.)
    if (record != nullptr && (elementStack_.Empty() || elementStack_.Top() != record)) DiscardRecord(record);
    XML_StopParser(parser_, XML_FALSE);
    return;
  }
  currentRecord_ = record;
  fedSinceStartTag_ = 0;
  XML_StopParser(parser_, XML_TRUE);
}

void CQT_VexaXmlReaderSAX::OnEndElement(const XML_Char* name) {
  if (elementStack_.Empty()) return;
  ElementRecord* top = elementStack_.Top();
  if (std::strcmp(top->name, name) == 0) {
    top->closed = true;
    return;
  }
  bool topFreed = false;
  while (!elementStack_.Empty()) {
    ElementRecord* record = elementStack_.Top();
    if (std::strcmp(record->name, name) == 0) {
      record->closed = true;
      return;
    }
    if (!record->closed) break;
    if (record == top) topFreed = true;
    DiscardRecord(record);
    elementStack_.Pop();
  }
  if (!topFreed) top->closed = true;
}
