// Finds a document's first "preview" element and decodes its Base64 "data"
// attribute: the preview payload, an image file.
#pragma once

#include <objidl.h>
#include <windows.h>

#include <cstdint>

#include "unique_handles.h"
#include "xml_element_reader.h"

struct PreviewPayload {
  plyx::ByteArray bytes;  // from new[]; empty when there is no preview
  std::uint32_t size = 0;

  explicit operator bool() const { return bytes != nullptr; }
};

class PreviewExtractor {
 public:
  static constexpr ULONG kReadSize = 32768;
  static constexpr std::int32_t kParseChunkSize = 1024;

  PreviewExtractor() = default;
  PreviewExtractor(const PreviewExtractor&) = delete;
  PreviewExtractor& operator=(const PreviewExtractor&) = delete;

  // Reads the stream from its current position, 32768 bytes at a time and no
  // further than the block that completes the preview's start tag. The
  // stream is borrowed. Called once per extractor.
  PreviewPayload Extract(IStream* source);

  static void Refill(void* context);
  static ElementRecord* FindPreviewElement(CQT_VexaXmlReaderSAX& reader);
  static PreviewPayload DecodeDataAttribute(const ElementRecord& record);

 private:
  // Tests lower the reader's input cap through their peer.
  friend class XmlReaderTestPeer;

  IStream* source_ = nullptr;
  CQT_VexaXmlReaderSAX reader_{kParseChunkSize};
};
