#include "document_budget.h"

#include <cstdlib>
#include <limits>

namespace {

// The budget the parser's allocations on this thread go to; none outside a
// ParserScope (such blocks are counted nowhere).
thread_local DocumentBudget* tCurrentBudget = nullptr;

// Every block carries its owner and size in front of it, so that resizing
// and freeing, wherever they happen, settle with the budget that paid.
struct BlockHeader {
  DocumentBudget* owner;
  std::size_t size;
};

// Rounded up so that the caller's part keeps malloc's alignment.
constexpr std::size_t kHeaderSize =
    (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
constexpr std::size_t kMaxBlock = std::numeric_limits<std::size_t>::max() - kHeaderSize;

void* UserPart(void* block) { return static_cast<char*>(block) + kHeaderSize; }
BlockHeader* HeaderOf(void* user) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(user) - kHeaderSize); }

void* CountedMalloc(std::size_t size) {
  if (size > kMaxBlock) return nullptr;
  DocumentBudget* owner = tCurrentBudget;
  if (owner != nullptr && !owner->ChargeMemory(kHeaderSize + size)) return nullptr;
  void* block = std::malloc(kHeaderSize + size);
  if (block == nullptr) {
    if (owner != nullptr) owner->RefundMemory(kHeaderSize + size);
    return nullptr;
  }
  *static_cast<BlockHeader*>(block) = BlockHeader{owner, size};
  return UserPart(block);
}

void* CountedRealloc(void* user, std::size_t size) {
  if (user == nullptr) return CountedMalloc(size);
  if (size > kMaxBlock) return nullptr;
  BlockHeader* header = HeaderOf(user);
  DocumentBudget* owner = header->owner;
  const std::size_t old = header->size;
  if (owner != nullptr && size > old && !owner->ChargeMemory(size - old)) return nullptr;
  void* block = std::realloc(header, kHeaderSize + size);
  if (block == nullptr) {
    // The old block stands, as realloc leaves it.
    if (owner != nullptr && size > old) owner->RefundMemory(size - old);
    return nullptr;
  }
  if (owner != nullptr && size < old) owner->RefundMemory(old - size);
  static_cast<BlockHeader*>(block)->size = size;
  return UserPart(block);
}

void CountedFree(void* user) {
  if (user == nullptr) return;
  BlockHeader* header = HeaderOf(user);
  if (header->owner != nullptr) header->owner->RefundMemory(kHeaderSize + header->size);
  std::free(header);
}

}  // namespace

const XML_Memory_Handling_Suite DocumentBudget::kParserMemory = {CountedMalloc, CountedRealloc, CountedFree};

DocumentBudget::ParserScope::ParserScope(DocumentBudget& budget) : previous_(tCurrentBudget) {
  tCurrentBudget = &budget;
}

DocumentBudget::ParserScope::~ParserScope() { tCurrentBudget = previous_; }

void DocumentBudget::Reset(std::uint64_t heldBytes) {
  bytesFed_ = 0;
  work_ = 0;
  held_ = heldBytes;
  spent_ = false;
  declaring_ = nullptr;
  declaredInARow_ = 0;
}

// Both limits grow with the bytes fed; in 64 bits no count of a document
// below 2^31 bytes comes near wrapping.
bool DocumentBudget::ChargeWork(std::uint64_t units) {
  if (spent_ || work_ + units > workFloor_ + kWorkPerByte * bytesFed_) {
    spent_ = true;
    return false;
  }
  work_ += units;
  return true;
}

bool DocumentBudget::ChargeStartTag(std::uint64_t given, std::uint64_t defaulted) {
  if (defaulted > kMaxDefaultedAttributes) {
    spent_ = true;
    return false;
  }
  return ChargeWork(1 + given + defaulted);
}

bool DocumentBudget::ChargeDefaultDeclaration(const void* element) {
  if (element != declaring_) {
    declaring_ = element;
    declaredInARow_ = 0;
  }
  if (spent_ || ++declaredInARow_ > kMaxDefaultedAttributes) {
    spent_ = true;
    return false;
  }
  return true;
}

bool DocumentBudget::ChargeMemory(std::uint64_t bytes) {
  if (spent_ || held_ + bytes > memoryFloor_ + kMemoryPerByte * bytesFed_) {
    spent_ = true;
    return false;
  }
  held_ += bytes;
  return true;
}
