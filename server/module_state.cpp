#include "module_state.h"

HINSTANCE ModuleInstance = nullptr;
LONG ModuleRefCount = 0;

// Records the module handle at load; nothing else, for any reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ModuleInstance = instance;
  return TRUE;
}
