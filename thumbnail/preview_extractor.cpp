#include "preview_extractor.h"

#include <wincrypt.h>

#include <cstring>
#include <new>

namespace {

constexpr char kPreviewName[] = "preview";
constexpr char kDataName[] = "data";

// What one Read delivered; its HRESULT is not looked at, since a stream that
// reports an error may still have delivered bytes.
ULONG ReadBlock(IStream* source, BYTE* buffer) {
  ULONG count = 0;
  source->Read(buffer, PreviewExtractor::kReadSize, &count);
  return count > PreviewExtractor::kReadSize ? PreviewExtractor::kReadSize : count;
}

}  // namespace

PreviewPayload PreviewExtractor::Extract(IStream* source) {
  if (source == nullptr) return {};
  source_ = source;

  plyx::ByteArray first(new (std::nothrow) BYTE[kReadSize]);
  if (!first) return {};
  const ULONG count = ReadBlock(source_, first.get());

  reader_.SetRefillHook(&PreviewExtractor::Refill, this);
  if (!reader_.OpenMemory(first.get(), count)) return {};
  first.release();  // the reader holds it now

  // The input is freed here, whatever was found; the parser, still
  // suspended at the tag, goes with the extractor.
  const ElementRecord* preview = FindPreviewElement(reader_);
  PreviewPayload payload = preview != nullptr ? DecodeDataAttribute(*preview) : PreviewPayload{};
  delete[] reader_.DetachInputBuffer();
  return payload;
}

void PreviewExtractor::Refill(void* context) {
  auto* self = static_cast<PreviewExtractor*>(context);
  plyx::ByteArray block(new (std::nothrow) BYTE[kReadSize]);
  if (!block || self->source_ == nullptr) return;
  const ULONG count = ReadBlock(self->source_, block.get());
  if (static_cast<std::int32_t>(count) > 0) {
    self->reader_.AppendInput(block.get(), static_cast<std::int32_t>(count));
  }
}

ElementRecord* PreviewExtractor::FindPreviewElement(CQT_VexaXmlReaderSAX& reader) {
  while (ElementRecord* record = reader.NextElement()) {
    if (std::strcmp(record->name, kPreviewName) == 0) return record;
  }
  return nullptr;
}

PreviewPayload PreviewExtractor::DecodeDataAttribute(const ElementRecord& record) {
  if (record.attributes == nullptr) return {};
  const char* value = nullptr;
  for (const XML_Char** pair = record.attributes; pair[0] != nullptr; pair += 2) {
    if (std::strcmp(pair[0], kDataName) == 0) {
      value = pair[1];
      break;
    }
  }
  if (value == nullptr) return {};

  // Room for the most the text could stand for, every byte of it a digit:
  // then the text is decoded in one pass, with no pass to size it first.
  const DWORD length = static_cast<DWORD>(std::strlen(value));
  DWORD size = length / 4 * 3 + 3;
  DWORD skip = 0;
  DWORD flags = 0;
  // A value of only whitespace or padding decodes to no bytes; new[] of any
  // size is still a distinct array, so that case is an empty payload, not none.
  PreviewPayload payload;
  payload.bytes.reset(new (std::nothrow) BYTE[size]);
  if (!payload.bytes) return {};
  if (!CryptStringToBinaryA(value, length, CRYPT_STRING_BASE64, payload.bytes.get(), &size, &skip, &flags)) {
    return {};
  }
  payload.size = size;
  return payload;
}
