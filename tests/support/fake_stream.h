// An IStream over bytes in memory for the tests: it counts and records the
// reads, can cap the bytes per read, start at an offset, and report an error
// from some offset on while still delivering bytes.
#pragma once

#include <objidl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "stream_stub.h"

namespace test {

struct ReadCall {
  ULONG requested;
  ULONG delivered;
};

class FakeStream final : public StreamStub {
 public:
  // Room for the reads of a short document, so that Read itself allocates
  // nothing inside an out-of-memory sweep.
  explicit FakeStream(std::string data) : data_(std::move(data)) { reads.reserve(16); }

  // Options; set before the stream is used.
  ULONG maxReadSize = 0xFFFFFFFFu;  // at most this many bytes per Read
  ULONGLONG position = 0;           // where the next Read starts
  ULONGLONG errorFrom = ~0ull;      // reads reaching this offset return errorCode
  HRESULT errorCode = E_FAIL;
  bool endless = false;        // past the data, repeat fillByte forever
  HRESULT queryResult = S_OK;  // a failure here: QueryInterface answers it for every IID
  char fillByte = ' ';

  std::vector<std::string>* releaseLog = nullptr;  // each Release adds "stream"

  std::vector<ReadCall> reads;
  ULONGLONG bytesDelivered = 0;
  LONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (SUCCEEDED(queryResult) && IsStreamIid(riid)) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return FAILED(queryResult) ? queryResult : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    if (releaseLog != nullptr) releaseLog->push_back("stream");
    return static_cast<ULONG>(InterlockedDecrement(&refs));
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    ULONG want = cb < maxReadSize ? cb : maxReadSize;
    ULONG count = 0;
    auto* out = static_cast<char*>(pv);
    while (count < want) {
      if (position < data_.size()) {
        out[count] = data_[static_cast<std::size_t>(position)];
      } else if (endless) {
        out[count] = fillByte;
      } else {
        break;
      }
      ++count;
      ++position;
    }
    reads.push_back({cb, count});
    bytesDelivered += count;
    if (pcbRead != nullptr) *pcbRead = count;
    if (position >= errorFrom) return errorCode;
    return count < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    ++seeks;
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position)
                                                : static_cast<LONGLONG>(data_.size());
    position = static_cast<ULONGLONG>(base + move.QuadPart);
    if (newPosition != nullptr) newPosition->QuadPart = position;
    return S_OK;
  }

  int seeks = 0;

 private:
  std::string data_;
};

}  // namespace test
