#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace plyx::tool {
namespace {

namespace fs = std::filesystem;

// The file steps, each as the C runtime of the platform has it.
#ifdef _WIN32
int OpenNew(const fs::path& path, unsigned) {
  return _wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int OpenExisting(const fs::path& path) { return _wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT); }
long long RawWrite(int fd, const std::uint8_t* bytes, std::size_t count) {
  return _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
int RawSync(int fd) { return _commit(fd); }
int RawClose(int fd) { return _close(fd); }
bool Empty(int fd) { return _chsize_s(fd, 0) == 0; }
bool IsEmptyFile(int fd) {
  struct _stat64 status;
  return _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG && status.st_size == 0;
}
unsigned ProcessId() { return static_cast<unsigned>(_getpid()); }
#else
int OpenNew(const fs::path& path, unsigned permissions) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
}
// A link swapped in after the check is refused, not written through.
int OpenExisting(const fs::path& path) { return open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }
long long RawWrite(int fd, const std::uint8_t* bytes, std::size_t count) { return write(fd, bytes, count); }
int RawSync(int fd) { return fsync(fd); }
int RawClose(int fd) { return close(fd); }
bool Empty(int fd) { return ftruncate(fd, 0) == 0; }
bool IsEmptyFile(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}
unsigned ProcessId() { return static_cast<unsigned>(getpid()); }
#endif

#ifdef PLYX_TOOL_FAULTS
// Test builds only: PLYX_TOOL_FAULT names the step that fails the way a
// full or failing disk makes it fail.
bool Faulty(const char* step) {
  const char* fault = std::getenv("PLYX_TOOL_FAULT");
  return fault != nullptr && std::strcmp(fault, step) == 0;
}
#else
constexpr bool Faulty(const char*) { return false; }
#endif

long long Write(int fd, const std::uint8_t* bytes, std::size_t count) {
  if (Faulty("no-space")) {
    // A disk filling up: each write stores half of what it is given, and
    // the last byte finds no room.
    if (count < 2) {
      errno = ENOSPC;
      return -1;
    }
    count /= 2;
  }
  return RawWrite(fd, bytes, count);
}

int Sync(int fd) {
  if (Faulty("sync")) {
    errno = EIO;
    return -1;
  }
  return RawSync(fd);
}

int Close(int fd) {
  const int closed = RawClose(fd);
  if (Faulty("close")) {
    // As a network file system reports a write it deferred.
    errno = EIO;
    return -1;
  }
  return closed;
}

std::string Because(const char* step, int code) {
  return std::string(step) + ": " + std::generic_category().message(code);
}

// Writes every byte, syncs and closes fd (closed in any case). With
// emptyOnFailure, a failure leaves the file empty, as it was.
bool WriteWhole(int fd, const std::vector<std::uint8_t>& bytes, bool emptyOnFailure, std::string& error) {
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const long long written = Write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? Because("writing it", errno) : "writing it: no byte was taken";
      ok = false;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  if (ok && Sync(fd) != 0) {
    error = Because("syncing it", errno);
    ok = false;
  }
  if (!ok && emptyOnFailure && !Empty(fd))
    error += "; then emptying it again: " + std::generic_category().message(errno);
  if (Close(fd) != 0 && ok) {
    error = Because("closing it", errno);
    ok = false;
  }
  return ok;
}

// Sixteen random hexadecimal digits, and the process's id.
std::string RandomName() {
  static std::mutex lock;
  static std::random_device source;
  std::uint64_t bits = 0;
  {
    const std::lock_guard<std::mutex> guard(lock);
    bits = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string name = std::to_string(ProcessId()) + "-";
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kDigits[bits & 15];
  return name;
}

}  // namespace

bool PutInPlace(const std::vector<std::uint8_t>& png, const fs::path& target, std::string& error) {
  std::error_code status;
  if (fs::symlink_status(target, status).type() == fs::file_type::regular && fs::file_size(target, status) == 0) {
    const int fd = OpenExisting(target);
    if (fd >= 0 && IsEmptyFile(fd)) {
      if (WriteWhole(fd, png, true, error)) return true;
      fs::resize_file(target, 0, status);  // a close that failed may have left bytes
      return false;
    }
    if (fd >= 0) RawClose(fd);
  }
  return ReplaceFile(png, target, 0666, error);
}

bool ReplaceFile(const std::vector<std::uint8_t>& png, const fs::path& target, unsigned permissions,
                 std::string& error) {
  std::error_code status;
  fs::path temporary;
  int fd = -1;
  // A name no other process picks: a process id repeats (in another pid
  // namespace, or after a reboot), and a file left by an interrupted run
  // must not block the entry.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporary = target;
    temporary += kPartMark + RandomName();
    fd = OpenNew(temporary, permissions);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = Because("creating it", errno);
    return false;
  }
  bool ok = WriteWhole(fd, png, false, error);
  if (ok) {
    fs::rename(temporary, target, status);
    if (status) error = "replacing it: " + status.message();
    ok = !status;
  }
  if (!ok) fs::remove(temporary, status);
  return ok;
}

}  // namespace plyx::tool
