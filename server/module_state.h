// The state one loaded module shares between its entry points: its handle,
// and the count of its live COM objects.
#pragma once

#include <windows.h>

// Set by DllMain at process attach, read by registration.
extern HINSTANCE ModuleInstance;

// Live factories and providers; changed only by the two calls below.
extern LONG ModuleRefCount;

namespace plyx {

inline void IncrementModuleRefCount() { InterlockedIncrement(&ModuleRefCount); }
inline void DecrementModuleRefCount() { InterlockedDecrement(&ModuleRefCount); }
// A plain aligned 32-bit read, as DllCanUnloadNow needs.
inline LONG ReadModuleRefCount() { return *static_cast<volatile LONG*>(&ModuleRefCount); }

}  // namespace plyx
