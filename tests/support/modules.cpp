/*
 * Splits the build's module list into versions and paths, and keeps a library loaded for as long
 * as its LoadedModule lives, with its two COM exports looked up by name.
 */
#include "modules.h"

#include <sstream>

namespace test {

std::vector<ModuleFile> BuiltModules() {
  std::vector<ModuleFile> modules;
  std::stringstream list(PLYX_MODULES);
  std::string item;
  while (std::getline(list, item, ';')) {
    // Cut at the first equals sign: "7=out/a.dll" gives version 7 and path "out/a.dll".
    const auto equals = item.find('=');
    modules.push_back({static_cast<unsigned>(std::stoul(item.substr(0, equals))), item.substr(equals + 1)});
  }
  return modules;
}

LoadedModule::LoadedModule(const std::string& path) {
  const std::u16string wide(path.begin(), path.end());
  module_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(wide.c_str()));
  // The export pointers stay null too, so ok() is false.
  if (module_ == nullptr) return;
  getClassObject_ =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  canUnloadNow_ = reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
}

LoadedModule::~LoadedModule() {
  if (module_ != nullptr) FreeLibrary(module_);
}

}  // namespace test
