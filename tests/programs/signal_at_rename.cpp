// Preloaded into plyx-thumbnail by its tests (LD_PRELOAD): every rename()
// that puts a PNG file in place is preceded by the signal that
// PLYX_SIGNAL_AT_RENAME names, sent to the process itself, as a logout or
// timeout(1) may send it at that very moment; a line in the file that
// PLYX_SIGNAL_SENT names says it was sent. The test looks at what the
// program left.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using Rename = int (*)(const char*, const char*);

// A SIGQUIT leaves no core file behind.
[[gnu::constructor]] void NoCoreFile() {
  if (std::getenv("PLYX_SIGNAL_AT_RENAME") == nullptr) return;
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const char* signal = std::getenv("PLYX_SIGNAL_AT_RENAME");
  const std::size_t length = std::strlen(to);
  if (signal != nullptr && length > 4 && std::strcmp(to + length - 4, ".png") == 0) {
    if (const char* sent = std::getenv("PLYX_SIGNAL_SENT"); sent != nullptr) {
      const int fd = open(sent, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        static_cast<void>(write(fd, "sent\n", 5));
        close(fd);
      }
    }
    kill(getpid(), std::atoi(signal));
  }
  return real(from, to);
}
