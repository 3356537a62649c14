// SHCreateMemStream and SHCreateStreamOnFileEx.
#include <fcntl.h>
#include <shlwapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

#include "com_object.h"
#include "memory_bytes.h"
#include "utf16.h"

namespace {

// What both stream kinds share; the methods a kind does not support answer
// as Windows' streams do.
class StreamBase : public platform::ComObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  // Passes the bytes through a stack buffer with the derived class's Read and the target's Write,
  // so this stream's position moves as in any other read. The loop ends at cb bytes or at the
  // first read that brings nothing, which is how a copy asked for more than the source holds comes
  // to its end.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    BYTE buffer[4096];
    ULONGLONG total = 0;
    ULONGLONG written = 0;
    while (total < cb.QuadPart) {
      const ULONG want = static_cast<ULONG>(cb.QuadPart - total < sizeof buffer ? cb.QuadPart - total : sizeof buffer);
      ULONG got = 0;
      if (FAILED(Read(buffer, want, &got)) || got == 0) break;
      // Counted before the write, so after a failed write pcbRead can be larger than pcbWritten.
      total += got;
      ULONG put = 0;
      const HRESULT hr = target->Write(buffer, got, &put);
      written += put;
      if (FAILED(hr)) break;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = total;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

 protected:
  ~StreamBase() override = default;

  // Moves position within [0, size] as Seek asks.
  static HRESULT Reposition(ULONGLONG& position, ULONGLONG size, LARGE_INTEGER move, DWORD origin,
                            ULARGE_INTEGER* newPosition) {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_SET) {
      base = 0;
    } else if (origin == STREAM_SEEK_CUR) {
      base = static_cast<LONGLONG>(position);
    } else if (origin == STREAM_SEEK_END) {
      base = static_cast<LONGLONG>(size);
    } else {
      return STG_E_INVALIDFUNCTION;
    }
    // size matters only as the base for STREAM_SEEK_END: a target past it is accepted. With size
    // 10, a move of -3 from the end gives 7; a move of -11 is refused and leaves position as it
    // was.
    const LONGLONG target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position = static_cast<ULONGLONG>(target);
    if (newPosition != nullptr) newPosition->QuadPart = position;
    return S_OK;
  }

  // Clears the whole structure first, so pwcsName stays null whatever flag the caller gave Stat.
  static void FillStat(STATSTG* stat, ULONGLONG size, DWORD mode) {
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size;
    stat->grfMode = mode;
  }
};

// Holds its content in data_, which grows when a write passes the end. position_ is independent of
// it and can lie beyond the end after a Seek or a shrinking SetSize, so the methods that use it as
// an offset check for that.
class MemoryStream final : public StreamBase {
 public:
  bool Assign(const BYTE* bytes, UINT count) {
    try {
      data_.assign(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    // Past the end the unsigned subtraction would wrap to a huge count, hence the test. With 10
    // bytes held and position_ at 8, a read of 4 copies 2, leaves position_ at 10 and returns
    // S_FALSE.
    const ULONGLONG available = position_ < data_.size() ? data_.size() - position_ : 0;
    const ULONG count = static_cast<ULONG>(cb < available ? cb : available);
    if (count > 0) std::copy_n(data_.data() + position_, count, static_cast<BYTE*>(pv));
    position_ += count;
    if (pcbRead != nullptr) *pcbRead = count;
    return count < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    try {
      // resize fills any gap with zeros: 3 bytes written at 12 into a stream of 10 give a size of
      // 15, with bytes 10 and 11 zero. Growing comes before the copy, so a bad_alloc leaves
      // content and position_ unchanged.
      if (position_ + cb > data_.size()) data_.resize(position_ + cb);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::copy_n(static_cast<const BYTE*>(pv), cb, data_.data() + position_);
    position_ += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    return Reposition(position_, data_.size(), move, origin, newPosition);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    try {
      // A size beyond the vector's limit throws length_error rather than bad_alloc, hence the
      // wider catch. position_ is not moved.
      data_.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    FillStat(stat, data_.size(), STGM_READWRITE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    *clone = nullptr;
    // The clone gets its own copy of the bytes, so a later write to one stream does not show in
    // the other. It starts at the same position.
    auto* copy = new (std::nothrow) MemoryStream;
    if (copy == nullptr || !copy->Assign(data_.data(), static_cast<UINT>(data_.size()))) {
      if (copy != nullptr) copy->Release();
      return E_OUTOFMEMORY;
    }
    copy->position_ = position_;
    *clone = copy;
    return S_OK;
  }

  // What MemoryStreamBytes hands out.
  const BYTE* Rest(std::size_t* size) const {
    // Clamped to the end, so a position past it gives a size of 0. The pointer leads into data_
    // and holds only until the vector is changed or the stream destroyed.
    const std::size_t at = position_ < data_.size() ? static_cast<std::size_t>(position_) : data_.size();
    *size = data_.size() - at;
    return data_.data() + at;
  }

 private:
  std::vector<BYTE> data_;
  ULONGLONG position_ = 0;
};

}  // namespace

// Gives the unread bytes in place, with no copy and without advancing the stream. A null pointer
// or another kind of stream gives false and leaves both outputs untouched.
bool platform::MemoryStreamBytes(IStream* stream, const BYTE** data, std::size_t* size) {
  const auto* memory = dynamic_cast<const MemoryStream*>(stream);
  if (memory == nullptr) return false;
  *data = memory->Rest(size);
  return true;
}

namespace {

// Owns fd_ from construction on. Reads and writes name their offset through pread and pwrite, so
// position_ alone says where the stream stands and the descriptor's own offset plays no part.
class FileStream final : public StreamBase {
 public:
  FileStream(int fd, DWORD mode) : fd_(fd), mode_(mode) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    ULONG total = 0;
    // pread may bring fewer bytes than asked for before the end of the file, so a short result
    // alone does not end the read.
    while (total < cb) {
      const ssize_t got = pread(fd_, static_cast<BYTE*>(pv) + total, cb - total, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      // End of file and failure both report the bytes already taken, and position_ has moved past
      // them; only the result tells the two apart.
      if (got <= 0) {
        if (pcbRead != nullptr) *pcbRead = total;
        if (got < 0) return STG_E_READFAULT;
        return S_FALSE;
      }
      total += static_cast<ULONG>(got);
      position_ += static_cast<ULONGLONG>(got);
    }
    if (pcbRead != nullptr) *pcbRead = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    ULONG total = 0;
    while (total < cb) {
      const ssize_t put = pwrite(fd_, static_cast<const BYTE*>(pv) + total, cb - total, static_cast<off_t>(position_));
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing ends the loop as an error does, since repeating it might never
      // get further.
      if (put <= 0) {
        if (pcbWritten != nullptr) *pcbWritten = total;
        return STG_E_ACCESSDENIED;
      }
      total += static_cast<ULONG>(put);
      position_ += static_cast<ULONGLONG>(put);
    }
    if (pcbWritten != nullptr) *pcbWritten = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    return Reposition(position_, Size(), move, origin, newPosition);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    return ftruncate(fd_, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    FillStat(stat, Size(), mode_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Private, so other code can neither delete a FileStream directly nor make one on the stack.
  ~FileStream() override { close(fd_); }
  ULONGLONG Size() const {
    struct stat info {};
    return fstat(fd_, &info) == 0 ? static_cast<ULONGLONG>(info.st_size) : 0;
  }

  int fd_;
  DWORD mode_;
  ULONGLONG position_ = 0;
};

HRESULT HresultFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case EEXIST:
      return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

}  // namespace

STDAPI_(IStream*) SHCreateMemStream(const BYTE* pInit, UINT cbInit) {
  auto* stream = new (std::nothrow) MemoryStream;
  if (stream == nullptr) return nullptr;
  // Without pInit the stream starts empty, whatever cbInit says.
  if (pInit != nullptr && !stream->Assign(pInit, cbInit)) {
    stream->Release();
    return nullptr;
  }
  return stream;
}

STDAPI SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD, BOOL fCreate, IStream*, IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (pszFile == nullptr) return E_INVALIDARG;
  const std::string path = platform::ToUtf8(pszFile);
  int flags = O_CLOEXEC;
  // The low two bits choose the access. STGM_READ is 0 and has no case of its own: it falls to the
  // default.
  switch (grfMode & 0x3) {
    case STGM_WRITE:
      flags |= O_WRONLY;
      break;
    case STGM_READWRITE:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  // STGM_CREATE wins over fCreate and empties a file that exists. fCreate alone adds O_EXCL, so an
  // existing file fails with EEXIST, which the caller sees as ERROR_FILE_EXISTS.
  if ((grfMode & STGM_CREATE) != 0) {
    flags |= O_CREAT | O_TRUNC;
  } else if (fCreate) {
    flags |= O_CREAT | O_EXCL;
  }
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return HresultFromErrno(errno);
  struct stat info {};
  // Opening a directory for reading succeeds, so it has to be turned away here. No stream owns fd
  // yet, which is why this path and the failed allocation below close it themselves.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    return E_ACCESSDENIED;
  }
  auto* stream = new (std::nothrow) FileStream(fd, grfMode);
  if (stream == nullptr) {
    close(fd);
    return E_OUTOFMEMORY;
  }
  *ppstm = stream;
  return S_OK;
}
