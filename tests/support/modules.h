// The built modules, and calling into one through its exports as COM does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace test {

struct ModuleFile {
  unsigned formatVersion;
  std::string path;
};

// Every module of this build (PLYX_MODULES: "version=path;...").
std::vector<ModuleFile> BuiltModules();

// A loaded module and its two COM exports.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool ok() const { return module_ != nullptr && getClassObject_ != nullptr && canUnloadNow_ != nullptr; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const { return getClassObject_(clsid, iid, ppv); }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }
  HMODULE handle() const { return module_; }
  FARPROC Export(const char* name) const { return GetProcAddress(module_, name); }

 private:
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  CanUnloadNowFn canUnloadNow_ = nullptr;
};

}  // namespace test
