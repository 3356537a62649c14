// Self-registration of every built module, against the real registry under
// Wine and the platform's registry store natively.
#include <windows.h>

#include <thumbcache.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "format_variant.h"
#include "handler_lookup.h"
#include "support/documents.h"
#include "support/fake_stream.h"
#include "support/modules.h"
#include "unique_handles.h"

namespace {

using plyx::host::WideText;

// Each char becomes one wide character by value, with no decoding, so only ASCII text comes
// through unchanged.
WideText Wide(const std::string& text) { return WideText(text.begin(), text.end()); }

// One registry read: bytes is the size RegGetValueW reports, terminator included, and text stays
// empty when status is an error.
struct Value {
  LSTATUS status;
  DWORD type;
  DWORD bytes;
  WideText text;
};

// A null name reads the key's default value. RRF_RT_ANY lets every type through, so that a test
// can check the type itself. A value larger than the buffer comes back as an error status with
// empty text.
Value ReadValue(const WideText& key, const WCHAR* name) {
  Value value{};
  WCHAR buffer[1024] = {};
  value.bytes = sizeof buffer;
  value.status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_ANY, &value.type, buffer, &value.bytes);
  if (value.status == ERROR_SUCCESS) value.text = buffer;
  return value;
}

// Each test runs against one loaded module, with the keys that its registration is expected to
// write. The keys live in the real HKEY_CLASSES_ROOT, so what one test leaves there is visible to
// the next.
class RegistrationTest : public testing::TestWithParam<test::ModuleFile> {
 protected:
  void SetUp() override {
    module_ = std::make_unique<test::LoadedModule>(GetParam().path);
    ASSERT_TRUE(module_->ok());
    const auto& variant = plyx::VariantFor(GetParam().formatVersion);
    // The key names build on each other, so this order matters. With format version 6, digit_ is
    // "6" and handlerKey_ starts with ".plyx6\shellex".
    clsid_ = Wide(variant.clsidText);
    digit_ = std::to_string(GetParam().formatVersion);
    classKey_ = Wide("CLSID\\") + clsid_;
    serverKey_ = classKey_ + Wide("\\InprocServer32");
    handlerKey_ = Wide(".plyx" + digit_ + "\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}");
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey_.c_str());
    // Unregistering leaves this tree in place, so it has to go here; the test of the overlong path
    // expects the handler key to be absent.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, Wide(".plyx" + digit_).c_str());
  }

  // A missing export gives E_FAIL, so the caller's expectation fails instead of the test calling
  // through a null pointer.
  HRESULT Call(const char* name) {
    using Export = HRESULT(STDAPICALLTYPE*)();
    auto fn = reinterpret_cast<Export>(reinterpret_cast<void*>(module_->Export(name)));
    return fn != nullptr ? fn() : E_FAIL;
  }

  // GetModuleFileNameW returns the length without the terminator, or 0 on failure, which makes the
  // result empty.
  WideText ModulePath() {
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module_->handle(), path, MAX_PATH);
    return WideText(path, length);
  }

  // Held by pointer because GetParam() is used in SetUp to load it. It outlives TearDown, so the
  // module stays loaded for the whole test.
  std::unique_ptr<test::LoadedModule> module_;
  WideText clsid_, classKey_, serverKey_, handlerKey_;
  std::string digit_;
};

TEST_P(RegistrationTest, WritesTheFourValuesWithTheirTypesAndSizes) {
  for (int round = 0; round < 2; ++round) {  // registering again overwrites
    SCOPED_TRACE(round);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    const WideText path = ModulePath();
    ASSERT_FALSE(path.empty());
    struct Row {
      WideText key;
      const WCHAR* name;
      WideText text;
      // Two bytes per character and two for the terminator: "PLYX6 Thumbnail Provider" has 24
      // characters, so (24 + 1) * 2 = 50. The fixed 50 holds only for format versions of one
      // digit.
      DWORD bytes;
    };
    // Sizes include the terminator: 24, 9 and 38 characters, and the path.
    const Row rows[] = {
        {classKey_, nullptr, Wide("PLYX" + digit_ + " Thumbnail Provider"), 50},
        {serverKey_, nullptr, path, static_cast<DWORD>(path.size() * 2 + 2)},
        {serverKey_, TEXT("ThreadingModel"), Wide("Apartment"), 20},
        {handlerKey_, nullptr, clsid_, 78},
    };
    for (const auto& row : rows) {
      const Value value = ReadValue(row.key, row.name);
      ASSERT_EQ(value.status, ERROR_SUCCESS);
      EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(value.bytes, row.bytes);
      EXPECT_TRUE(value.text == row.text);
    }
  }
}

TEST_P(RegistrationTest, UnregisteringRemovesTheClassAndKeepsTheExtensionsHandlerKey) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  // RegGetValueW gives the same status for a missing key as for a missing value, so these three
  // reads cover the class key, its subkey and the named value beneath.
  EXPECT_EQ(ReadValue(classKey_, nullptr).status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue(serverKey_, nullptr).status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue(serverKey_, TEXT("ThreadingModel")).status, ERROR_FILE_NOT_FOUND);
  // The extension still names the class id, although the class itself is no longer registered.
  const Value handler = ReadValue(handlerKey_, nullptr);
  EXPECT_EQ(handler.status, ERROR_SUCCESS);
  EXPECT_TRUE(handler.text == clsid_);
  // The class key is gone now: the platform's not-found status, mapped.
  EXPECT_EQ(Call("DllUnregisterServer"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_P(RegistrationTest, TheShellsLookupFindsAndLoadsTheRegisteredModule) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  plyx::host::HandlerLocation location;
  // Only the extension goes in; the class id and the module path come back from what registration
  // wrote.
  ASSERT_EQ(plyx::host::LookupThumbnailHandler(Wide(".plyx" + digit_), location), S_OK);
  EXPECT_TRUE(location.modulePath == ModulePath());
  // Load it again from the path found, as the Shell would, and make a thumbnail.
  std::string narrow(location.modulePath.begin(), location.modulePath.end());
  // The path was narrowed character by character, so this load relies on an ASCII path.
  test::LoadedModule found(narrow);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.handle(), module_->handle());  // the same module, loaded once
  // Declared before the COM pointers so that it is destroyed after them: it lives on the stack,
  // and its Release only counts. The module in found outlives them too, which keeps their code
  // loaded for the final releases.
  test::FakeStream stream(test::DocumentWithPreviewAfter(100, test::ReadTestFile("images/alpha.png")));
  plyx::ComPtr<IClassFactory> factory;
  ASSERT_EQ(found.GetClassObject(location.clsid, IID_IClassFactory, factory.put_void()), S_OK);
  plyx::ComPtr<IInitializeWithStream> init;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IInitializeWithStream, init.put_void()), S_OK);
  // The object needs its stream before GetThumbnail can read a document.
  ASSERT_EQ(init->Initialize(&stream, STGM_READ), S_OK);
  plyx::ComPtr<IThumbnailProvider> provider;
  ASSERT_EQ(init->QueryInterface(IID_IThumbnailProvider, provider.put_void()), S_OK);
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  EXPECT_EQ(provider->GetThumbnail(96, &bitmap, &alpha), S_OK);
  // Takes ownership before the check, so the bitmap is freed on either outcome.
  plyx::UniqueBitmap owned(bitmap);
  EXPECT_NE(bitmap, nullptr);
}

TEST_P(RegistrationTest, AModulePathTooLongForTheBufferIsRefusedAndNothingWritten) {
  // A copy of the module in a folder whose path alone passes 259 characters.
  namespace fs = std::filesystem;
  std::string source = GetParam().path;
#ifdef _WIN32
  if (source.rfind("Z:", 0) == 0) source = source.substr(2);  // the host's view of the file
#endif
  // Each name stays within the usual limit of 255 characters for one component, while together
  // they add 1 + 125 + 1 + 120 = 247 characters to the temporary folder's path.
  const fs::path folder = fs::temp_directory_path() / ("plyx-" + std::string(120, 'd')) / std::string(120, 'e');
  fs::create_directories(folder);
  const fs::path copy = folder / fs::path(source).filename();
  // A copy left by an earlier run is replaced instead of making copy_file throw.
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  std::string copyPath = copy.string();
  test::LoadedModule deep(copyPath);
  if (!deep.ok()) {
    fs::remove_all(folder.parent_path());
    GTEST_SKIP() << "the platform cannot load a module from a path this long";
  }
  using Export = HRESULT(STDAPICALLTYPE*)();
  // Called on the copy directly, since Call would go to module_ and its shorter path.
  auto reg = reinterpret_cast<Export>(reinterpret_cast<void*>(deep.Export("DllRegisterServer")));
  EXPECT_EQ(reg(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  // The class key and the handler key hold the first and last rows of a registration, so finding
  // neither shows that it stopped before writing.
  EXPECT_EQ(ReadValue(classKey_, nullptr).status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue(handlerKey_, nullptr).status, ERROR_FILE_NOT_FOUND);
}

// GoogleTest needs distinct parameter names, so each format version may occur only once among the
// built modules.
std::string Name(const testing::TestParamInfo<test::ModuleFile>& info) {
  return "plyx" + std::to_string(info.param.formatVersion);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, RegistrationTest, testing::ValuesIn(test::BuiltModules()), Name);

}  // namespace
