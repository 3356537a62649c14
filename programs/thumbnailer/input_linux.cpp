// Inputs on Linux: a file name is bytes, opened as given (no UTF-16 on the
// way), and read through the one descriptor that was stat'ed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "ref_count.h"
#include "thumbnailer.h"

namespace plyx::tool {
namespace {

// A read-only IStream over a descriptor it owns.
class DescriptorStream final : public IStream {
 public:
  // Takes over the descriptor, which the destructor closes. After this the caller must not close
  // it.
  explicit DescriptorStream(int fd) : fd_(fd) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISequentialStream) || IsEqualGUID(riid, IID_IStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refCount_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return refCount_.Release(this); }

  // Reads at position_ with pread, so the descriptor's own offset is neither used nor moved. Short
  // reads are continued until cb bytes are there or the file ends. The end is no error: at
  // position 90 of a 100-byte file, a request for 64 gives 10 bytes and S_OK, so the caller must
  // look at the count.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    ULONG total = 0;
    while (total < cb) {
      const ssize_t got = pread(fd_, static_cast<BYTE*>(pv) + total, cb - total, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      // The bytes read before the fault are still counted, and position_ has already moved past
      // them, so count and position agree.
      if (got < 0) {
        if (pcbRead != nullptr) *pcbRead = total;
        return STG_E_READFAULT;
      }
      if (got == 0) break;
      total += static_cast<ULONG>(got);
      position_ += static_cast<ULONGLONG>(got);
    }
    if (pcbRead != nullptr) *pcbRead = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) {
      base = static_cast<LONGLONG>(position_);
    } else if (origin == STREAM_SEEK_END) {
      base = static_cast<LONGLONG>(Size());
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    // The base is not negative here, so negating it cannot overflow. From position 100 a move of
    // -100 reaches the start, and -101 is refused with the position unchanged. A position past the
    // end is allowed; Read then finds no bytes there.
    if (move.QuadPart < -base) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  // With writing refused, there is nothing to commit or revert, so both simply succeed.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    // The name in the cleared structure stays null whatever the flag asks, so the caller has no
    // string to free.
    stat->cbSize.QuadPart = Size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  friend class plyx::RefCount;
  ~DescriptorStream() { close(fd_); }
  // Asked anew each time, so a file that grows or shrinks is reported at its present size. A
  // failed fstat counts as 0.
  ULONGLONG Size() const {
    struct stat info {};
    return fstat(fd_, &info) == 0 ? static_cast<ULONGLONG>(info.st_size) : 0;
  }

  int fd_;
  RefCount refCount_;
  // The stream's place in the file, advanced by Read and set by Seek.
  ULONGLONG position_ = 0;
};

}  // namespace

Result OpenInput(const std::string& input, InputFile& file) {
  // Named as a desktop names it: ".." after a symbolic link to a folder
  // goes back up the name, not up the link's target (GLib's file names,
  // and Windows', are made so), so the file read is the one its URI names.
  std::error_code status;
  // For example "/a/link/../b.plyx3" becomes "/a/b.plyx3", wherever the link leads. If absolute
  // fails, status is set and nothing is opened.
  const std::filesystem::path path = std::filesystem::absolute(input, status).lexically_normal();
  // Not blocking: a FIFO or a device is refused, not waited on.
  const int fd = status ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // The error code is saved before any other call can change errno.
    const int error = status ? status.value() : errno;
    const char* reason = error == ENOENT || error == ENOTDIR ? "no such file"
                         : error == EACCES || error == EPERM ? "permission denied, or not a file"
                                                             : std::strerror(error);
    return {Outcome::kInputError, "cannot read " + Printable(input) + ": " + reason};
  }
  struct stat info {};
  // A folder opens without error for reading, so the type has to be checked as well. Checking the
  // descriptor, not the name, means the file tested is the one that will be read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return {Outcome::kInputError, "cannot read " + Printable(input) + ": permission denied, or not a file"};
  }
  // The flag was needed only for the open; the file is now known to be a regular one, and reads
  // get their usual mode back.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto* stream = new (std::nothrow) DescriptorStream(fd);
  // Until the stream exists, nobody else closes the descriptor, so each early return must.
  if (stream == nullptr) {
    close(fd);
    return {Outcome::kInputError, "cannot read " + Printable(input) + ": out of memory"};
  }
  file.stream.reset(stream);
  // Size and time come from the fstat of the open descriptor, so they belong to the file being
  // read even if the name is given to another one meanwhile.
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  file.mtimeNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  return {Outcome::kMade, {}};
}

}  // namespace plyx::tool
