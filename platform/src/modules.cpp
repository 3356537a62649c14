// Modules: a module's handle is its base address, as on Windows.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "utf16.h"

namespace {

// The dlopen handle of a module and the number of LoadLibraryW calls not yet matched by
// FreeLibrary. However high the count, the entry holds a single dlopen reference.
struct Loaded {
  void* handle;
  int count;
};

std::mutex modulesLock;
std::map<HMODULE, Loaded>& Modules() {
  // Never deleted, so modules can still be looked up and freed while static destructors run.
  static auto* modules = new std::map<HMODULE, Loaded>;
  return *modules;
}

// Turns dlopen's opaque handle into the module's base address, the key of the table and the value
// callers hold. Null when the loader cannot tell.
HMODULE BaseOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  Dl_info info{};
  // Any address inside the module names it; the dynamic section is one.
  if (dladdr(map->l_ld, &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

}  // namespace

EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the module's symbols from later loads.
  void* handle = dlopen(platform::ToUtf8(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = BaseOf(handle);
  if (base == nullptr) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(modulesLock);
  // The count starts at 0 because the line below raises it for new and known modules alike: two
  // loads of one file give one entry with a count of 2.
  auto [entry, inserted] = Modules().try_emplace(base, Loaded{handle, 0});
  if (!inserted) dlclose(handle);  // dlopen counted it; our count does
  ++entry->second.count;
  return base;
}

EXTERN_C BOOL WINAPI FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(modulesLock);
    auto found = Modules().find(module);
    if (found == Modules().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--found->second.count > 0) return TRUE;
    handle = found->second.handle;
    Modules().erase(found);
  }
  // Closing can run the module's own destructors. The lock is already released, so they may call
  // back into these functions without a deadlock.
  return dlclose(handle) == 0 ? TRUE : FALSE;
}

EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(modulesLock);
    auto found = Modules().find(module);
    if (found != Modules().end()) handle = found->second.handle;
  }
  if (handle == nullptr || procName == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(handle, procName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD capacity) {
  std::string path;
  if (module == nullptr) {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the path is taken by its returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<std::size_t>(n));
  } else {
    Dl_info info{};
    // dladdr accepts any address inside a module; the comparison with the base refuses those that
    // are not a module handle.
    if (dladdr(module, &info) != 0 && info.dli_fname != nullptr && info.dli_fbase == module) {
      char* resolved = realpath(info.dli_fname, nullptr);
      path = resolved != nullptr ? resolved : info.dli_fname;
      std::free(resolved);
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = platform::ToUtf16(path);
  if (capacity == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size leaves out the terminator, so equal is already too small: a path of 10 units needs a
  // capacity of 11, and with 10 the caller gets 9 units, a terminator and the result 10.
  if (wide.size() >= capacity) {
    // As Windows does: truncated, terminated, the capacity returned.
    wide.copy(fileName, capacity - 1);
    fileName[capacity - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  wide.copy(fileName, wide.size());
  fileName[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
