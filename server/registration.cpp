// Self-registration: the four values that bind the class to its extension,
// and their removal.
#include <windows.h>

#include "build_variant.h"
#include "module_state.h"
#include "registration.h"
#include "registry_entries.h"

namespace {

using plyx::BuildVariant;

constexpr DWORD kPathCapacity = MAX_PATH;  // 260 UTF-16 units

ULONG_PTR Text(LPCWSTR text) { return reinterpret_cast<ULONG_PTR>(text); }

}  // namespace

STDAPI DllRegisterServer() {
  WCHAR modulePath[kPathCapacity] = {};
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameW(ModuleInstance, modulePath, kPathCapacity);
  // Without the full path the class would be registered with an empty or
  // cut-off server path that never loads; refuse and write nothing.
  if (length == 0) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  if (length >= kPathCapacity) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

  const RegistryEntry entries[] = {
      {HKEY_CLASSES_ROOT, BuildVariant::kClassKeyPath.c_str(), nullptr, REG_SZ,
       Text(BuildVariant::kDisplayName.c_str())},
      {HKEY_CLASSES_ROOT, BuildVariant::kServerKeyPath.c_str(), nullptr, REG_SZ, Text(modulePath)},
      {HKEY_CLASSES_ROOT, BuildVariant::kServerKeyPath.c_str(), TEXT("ThreadingModel"), REG_SZ,
       Text(TEXT("Apartment"))},
      {HKEY_CLASSES_ROOT, BuildVariant::kHandlerKeyPath.c_str(), nullptr, REG_SZ,
       Text(BuildVariant::kHandlerValue.c_str())},
  };
  return WriteRegistryEntries(entries, sizeof entries / sizeof entries[0]);
}

// Removes the class key and everything below it; the extension's handler
// key stays, as other versions of the handler may rely on it.
STDAPI DllUnregisterServer() {
  return HresultFromStatus(RegDeleteTreeW(HKEY_CLASSES_ROOT, BuildVariant::kClassKeyPath.c_str()));
}
