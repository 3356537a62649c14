// The exports COM uses to get the class object and to ask about unloading.
#include <windows.h>

#include "build_variant.h"
#include "class_factory.h"
#include "module_state.h"
#include "result_macros.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  RETURN_HR_IF_NULL(E_INVALIDARG, ppv);
  RETURN_HR_IF(CLASS_E_CLASSNOTAVAILABLE, !IsEqualCLSID(rclsid, plyx::BuildVariant::kClsid));
  return CreateClassFactory(riid, ppv);
}

STDAPI DllCanUnloadNow() { return plyx::ReadModuleRefCount() == 0 ? S_OK : S_FALSE; }
