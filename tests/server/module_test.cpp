// Every built module, driven through its exports as COM drives it for the
// Shell: DllGetClassObject, CreateInstance, Initialize, GetThumbnail.
#include <windows.h>

#include <shlwapi.h>
#include <ocidl.h>
#include <propsys.h>
#include <thumbcache.h>

#include <gtest/gtest.h>

#include <memory>

#include "format_variant.h"
#include "support/bitmaps.h"
#include "support/documents.h"
#include "support/fake_site.h"
#include "support/fake_stream.h"
#include "support/modules.h"
#include "unique_handles.h"

namespace {

using plyx::ComPtr;
using plyx::UniqueBitmap;

GUID ClsidOf(unsigned version) { return plyx::GuidFromText(plyx::VariantFor(version).clsidText); }

// Gives the suffix of each test's name, such as "plyx6". GoogleTest needs these to be unique, so
// the modules of one run must differ in format version.
std::string Name(const testing::TestParamInfo<test::ModuleFile>& info) {
  return "plyx" + std::to_string(info.param.formatVersion);
}

// Loads the module under test afresh for each test and offers shortcuts for making its objects.
// Smart pointers local to a test body are released before the fixture is destroyed, so module_
// outlives the objects whose code lies in the module.
class ModuleTest : public testing::TestWithParam<test::ModuleFile> {
 protected:
  void SetUp() override {
    module_ = std::make_unique<test::LoadedModule>(GetParam().path);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need not check
    // module_ again.
    ASSERT_TRUE(module_->ok()) << GetParam().path;
    clsid_ = ClsidOf(GetParam().formatVersion);
  }

  // EXPECT is used here and in Provider because the ASSERT macros return without a value and so
  // work only in void functions.
  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(module_->GetClassObject(clsid_, IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
  }

  // With a null stream the provider is returned uninitialized. The temporary factory is released
  // at the end of the CreateInstance statement and init at the end of its block, so the returned
  // pointer holds the only reference to an object of the module that is left over from this call.
  ComPtr<IThumbnailProvider> Provider(IStream* stream) {
    ComPtr<IThumbnailProvider> provider;
    EXPECT_EQ(Factory()->CreateInstance(nullptr, IID_IThumbnailProvider, provider.put_void()), S_OK);
    if (stream != nullptr && provider) {
      ComPtr<IInitializeWithStream> init;
      EXPECT_EQ(provider->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
      EXPECT_EQ(init->Initialize(stream, STGM_READ), S_OK);
    }
    return provider;
  }

  std::unique_ptr<test::LoadedModule> module_;
  GUID clsid_{};
};

const std::string& PngPreviewDocument() {
  // Built on the first call and shared by the later ones, so the image file is read once per
  // process.
  static const std::string document = test::DocumentWithPreviewAfter(200, test::ReadTestFile("images/alpha.png"));
  return document;
}

TEST_P(ModuleTest, ExportsTheFourEntryPointsAndCanUnloadRightAfterLoading) {
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(module_->Export(name), nullptr) << name;
  }
  // DllMain is called by the loader through the image's entry point, so it needs no export.
  EXPECT_EQ(module_->Export("DllMain"), nullptr);
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_P(ModuleTest, GetClassObjectAnswersOnlyItsOwnClass) {
  EXPECT_EQ(module_->GetClassObject(clsid_, IID_IClassFactory, nullptr), E_INVALIDARG);
  for (const auto& variant : plyx::kFormatVariants) {
    const GUID other = plyx::GuidFromText(variant.clsidText);
    if (IsEqualGUID(other, clsid_)) continue;
    SCOPED_TRACE(variant.clsidText);
    // A marker that is neither null nor a real object shows whether the call wrote to the output
    // pointer. A foreign class must leave it as it was, while a refused interface of the module's
    // own class, tested below, must set it to null.
    void* untouched = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
    EXPECT_EQ(module_->GetClassObject(other, IID_IClassFactory, &untouched), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150)));
  }
  void* provider = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
  EXPECT_EQ(module_->GetClassObject(clsid_, IID_IThumbnailProvider, &provider), E_NOINTERFACE);
  EXPECT_EQ(provider, nullptr);
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_P(ModuleTest, FactoryIdentityAndReferenceCounts) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(module_->GetClassObject(clsid_, IID_IUnknown, unknown.put_void()), S_OK);
  ComPtr<IClassFactory> factory = Factory();
  ComPtr<IClassFactory> again;
  ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, again.put_void()), S_OK);
  // COM compares identity through IUnknown pointers. Going to IClassFactory by QueryInterface and
  // back to IUnknown must give the same address.
  EXPECT_EQ(static_cast<IUnknown*>(again.get()), unknown.get());
  again.reset();
  // A new factory for each call, with one reference.
  EXPECT_NE(static_cast<IUnknown*>(factory.get()), unknown.get());
  // AddRef returning 2 shows that the factory held exactly one reference before; Release then
  // brings it back to 1.
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
  unknown.reset();
  // Detaching lets the test see the count returned by the last Release and keeps the smart pointer
  // from releasing a second time.
  EXPECT_EQ(factory.detach()->Release(), 0u);
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_P(ModuleTest, CreateInstanceFailuresLeaveNoObject) {
  ComPtr<IClassFactory> factory = Factory();
  // A second factory stands in for the outer object. It keeps the module in use as well, so it is
  // reset before the final unload check.
  ComPtr<IUnknown> outer;
  ASSERT_EQ(module_->GetClassObject(clsid_, IID_IUnknown, outer.put_void()), S_OK);
  void* untouched = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
  // Aggregation is refused before the output is touched, unlike the unsupported interface below,
  // which sets it to null.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &untouched), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150)));
  outer.reset();
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IThumbnailProvider, nullptr), E_INVALIDARG);
  void* none = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), E_NOTIMPL);
  EXPECT_EQ(factory->LockServer(FALSE), E_NOTIMPL);
  factory.reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);  // neither lock nor failures hold it
}

TEST_P(ModuleTest, ProvidersAndFactoriesCountUntilTheirLastRelease) {
  ComPtr<IClassFactory> factory = Factory();
  ComPtr<IThumbnailProvider> first;
  ComPtr<IThumbnailProvider> second;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IThumbnailProvider, first.put_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IThumbnailProvider, second.put_void()), S_OK);
  EXPECT_NE(first.get(), second.get());
  factory.reset();  // providers outlive the factory that made them
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
  // The module must still report that it is in use after the first of two providers is gone.
  first.reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
  second.reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_P(ModuleTest, ProviderInterfacesShareOneIdentity) {
  ComPtr<IThumbnailProvider> provider = Provider(nullptr);
  ComPtr<IUnknown> unknown;
  ComPtr<IInitializeWithStream> init;
  ComPtr<IObjectWithSite> withSite;
  ASSERT_EQ(provider->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  ASSERT_EQ(provider->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  ASSERT_EQ(provider->QueryInterface(IID_IObjectWithSite, withSite.put_void()), S_OK);
  // QueryInterface for IUnknown must return the address reached through the IInitializeWithStream
  // base. An object with several interfaces has several IUnknown bases, so one of them has to
  // serve as its identity.
  EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(init.get()));
  void* none = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
  EXPECT_EQ(provider->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_P(ModuleTest, MakesTheThumbnailOfTheDocumentWhateverSizeIsAsked) {
  // The sizes lie below and above the 32 by 32 image. The bitmap keeps the image's own size each
  // time, so the requested size neither shrinks nor enlarges it.
  for (UINT cx : {16u, 256u, 1024u}) {
    SCOPED_TRACE(cx);
    // The stream is a local object and is declared before the provider, so it is destroyed after
    // the provider has released it.
    test::FakeStream stream(PngPreviewDocument());
    ComPtr<IThumbnailProvider> provider = Provider(&stream);
    HBITMAP raw = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(provider->GetThumbnail(cx, &raw, &alpha), S_OK);
    UniqueBitmap bitmap(raw);
    EXPECT_EQ(alpha, WTSAT_ARGB);
    test::Pixels pixels;
    ASSERT_TRUE(test::ReadDib(bitmap.get(), pixels));
    EXPECT_EQ(pixels.width, 32);
    EXPECT_EQ(pixels.height, 32);
    // Two points with different expected colours make a bitmap filled with a single colour fail.
    EXPECT_EQ(pixels.At(4, 4), "0,0,255,255");
    EXPECT_EQ(pixels.At(20, 20), "255,0,0,255");
    provider.reset();
    EXPECT_EQ(stream.refs, 1);  // the provider gave its reference back
  }
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_P(ModuleTest, WithoutAUsablePreviewThereIsNoThumbnail) {
  // In turn: a document without a preview, an empty stream, and a preview whose content cannot be
  // decoded as an image.
  const std::string documents[] = {"<doc/>", "", test::DocumentWithPreviewAfter(10, "not an image")};
  for (const auto& document : documents) {
    test::FakeStream stream(document);
    ComPtr<IThumbnailProvider> provider = Provider(&stream);
    // The outputs start with values other than those expected after the failure, so the checks
    // below prove that GetThumbnail resets both.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x1234));
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    EXPECT_EQ(provider->GetThumbnail(256, &bitmap, &alpha), E_NOTIMPL);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(alpha, WTSAT_UNKNOWN);
  }
}

TEST_P(ModuleTest, GetThumbnailBeforeInitializeTouchesNoStream) {
  ComPtr<IThumbnailProvider> provider = Provider(nullptr);
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x1234));
  WTS_ALPHATYPE alpha = WTSAT_ARGB;
  EXPECT_EQ(provider->GetThumbnail(256, &bitmap, &alpha), E_NOTIMPL);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(alpha, WTSAT_UNKNOWN);
  // Each output pointer is tested as null on its own while the other one is valid.
  EXPECT_EQ(provider->GetThumbnail(256, nullptr, &alpha), E_INVALIDARG);
  EXPECT_EQ(provider->GetThumbnail(256, &bitmap, nullptr), E_INVALIDARG);
}

TEST_P(ModuleTest, InitializeOnceKeepsTheFirstStream) {
  test::FakeStream first(PngPreviewDocument());
  test::FakeStream second("<doc/>");
  ComPtr<IThumbnailProvider> provider = Provider(nullptr);
  ComPtr<IInitializeWithStream> init;
  ASSERT_EQ(provider->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  // A null stream is refused without using up the single Initialize, since the next call succeeds.
  EXPECT_EQ(init->Initialize(nullptr, STGM_READ), E_INVALIDARG);
  ASSERT_EQ(init->Initialize(&first, STGM_READ), S_OK);
  EXPECT_EQ(init->Initialize(&second, STGM_READ), static_cast<HRESULT>(0x800704DF));
  // The count of 1 is the test's own reference, so the refused stream was not kept.
  EXPECT_EQ(second.refs, 1);
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  ASSERT_EQ(provider->GetThumbnail(256, &raw, &alpha), S_OK);
  UniqueBitmap bitmap(raw);
  // The recorded reads show which stream supplied the thumbnail. The second document has no
  // preview, so using it would also have made GetThumbnail fail.
  EXPECT_FALSE(first.reads.empty());
  EXPECT_TRUE(second.reads.empty());
}

TEST_P(ModuleTest, AnInitializeWhoseStreamRefusesIStreamHoldsNothingAndMayBeRepeated) {
  test::FakeStream refusing(PngPreviewDocument());
  // The stream's own error must come back from Initialize unchanged, and the failed call must
  // leave the provider as if it had never been initialized.
  refusing.queryResult = E_ACCESSDENIED;
  test::FakeStream good(PngPreviewDocument());
  ComPtr<IThumbnailProvider> provider = Provider(nullptr);
  ComPtr<IInitializeWithStream> init;
  ASSERT_EQ(provider->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  EXPECT_EQ(init->Initialize(&refusing, STGM_READ), E_ACCESSDENIED);
  EXPECT_EQ(refusing.refs, 1);
  HBITMAP raw = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_RGB;
  // With no stream held, this gives the same result as before any Initialize, and the refusing
  // stream is not read.
  EXPECT_EQ(provider->GetThumbnail(256, &raw, &alpha), E_NOTIMPL);
  EXPECT_TRUE(refusing.reads.empty());
  ASSERT_EQ(init->Initialize(&good, STGM_READ), S_OK);
  ASSERT_EQ(provider->GetThumbnail(256, &raw, &alpha), S_OK);
  UniqueBitmap bitmap(raw);
  EXPECT_EQ(alpha, WTSAT_ARGB);
}

TEST_P(ModuleTest, ASecondGetThumbnailReadsOnWhereTheFirstStopped) {
  // Two documents back to back; the first fills exactly one 32768-byte
  // block, so the second call starts reading at the second document.
  std::string first = test::DocumentWithPreviewAfter(10, test::ReadTestFile("images/alpha.png"));
  // Padding with spaces gives the first part its exact length. The document has to be shorter than
  // 32768 bytes, or resize would cut it off instead.
  first.resize(32768, ' ');
  const std::string second = test::DocumentWithPreviewAfter(10, test::ReadTestFile("images/multipage.tif"));
  test::FakeStream stream(first + second);
  ComPtr<IThumbnailProvider> provider = Provider(&stream);
  // The width tells which document was used: 32 for alpha.png and 8 for the first image made from
  // multipage.tif.
  LONG widths[2] = {};
  for (LONG& width : widths) {
    HBITMAP raw = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(provider->GetThumbnail(256, &raw, &alpha), S_OK);
    UniqueBitmap bitmap(raw);
    test::Pixels pixels;
    ASSERT_TRUE(test::ReadDib(bitmap.get(), pixels));
    width = pixels.width;
  }
  EXPECT_EQ(widths[0], 32);
  EXPECT_EQ(widths[1], 8);
  // The provider never moves the stream position itself, so a second call does not produce the
  // same thumbnail again.
  EXPECT_EQ(stream.seeks, 0);
}

TEST_P(ModuleTest, SiteIsHeldGivenBackAndReplaced) {
  ComPtr<IThumbnailProvider> provider = Provider(nullptr);
  ComPtr<IObjectWithSite> withSite;
  ASSERT_EQ(provider->QueryInterface(IID_IObjectWithSite, withSite.put_void()), S_OK);
  void* got = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5150));
  // Without a site GetSite reports E_NOINTERFACE, both at the start and after SetSite(nullptr) at
  // the end.
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, &got), E_NOINTERFACE);
  test::FakeSite first;
  test::FakeSite second;
  ASSERT_EQ(withSite->SetSite(&first), S_OK);
  // One reference belongs to the test and one to the provider.
  EXPECT_EQ(first.refs, 2);
  ComPtr<IUnknown> site;
  ASSERT_EQ(withSite->GetSite(IID_IUnknown, site.put_void()), S_OK);
  EXPECT_EQ(site.get(), &first);
  // GetSite handed out a reference of its own. Unless it is released here, the count of the first
  // site would be 2 instead of 1 after the replacement.
  site.reset();
  ASSERT_EQ(withSite->SetSite(&second), S_OK);
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(second.refs, 2);
  ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
  EXPECT_EQ(second.refs, 1);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, &got), E_NOINTERFACE);
}

TEST_P(ModuleTest, SettingTheHeldSiteAgainWhenOnlyTheProviderHoldsItKeepsItAlive) {
  ComPtr<IThumbnailProvider> provider = Provider(nullptr);
  ComPtr<IObjectWithSite> withSite;
  ASSERT_EQ(provider->QueryInterface(IID_IObjectWithSite, withSite.put_void()), S_OK);
  test::FakeSite site;
  ASSERT_EQ(withSite->SetSite(&site), S_OK);
  // The count goes from 2 to 1.
  site.Release();  // the provider's reference is the only one now
  // SetSite has to take the new reference before it drops the old one: 1, 2, 1. In the opposite
  // order the count would reach 0 and the site would be freed while it is being set.
  ASSERT_EQ(withSite->SetSite(&site), S_OK);
  EXPECT_EQ(site.freed, 0);
  EXPECT_FALSE(site.usedAfterFree);
  EXPECT_EQ(site.refs, 1);
  ComPtr<IUnknown> held;
  ASSERT_EQ(withSite->GetSite(IID_IUnknown, held.put_void()), S_OK);
  EXPECT_EQ(held.get(), &site);
  held.reset();
  ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
  // Clearing the site drops the last reference, so the site is freed exactly once and only now.
  EXPECT_EQ(site.freed, 1);
}

TEST_P(ModuleTest, FinalReleaseLetsGoOfTheStreamBeforeTheSite) {
  std::vector<std::string> log;
  test::FakeStream stream("<doc/>");
  test::FakeSite site;
  // Both fakes write to the same list, which is what makes the order of their releases visible.
  stream.releaseLog = &log;
  site.releaseLog = &log;
  ComPtr<IThumbnailProvider> provider = Provider(&stream);
  ComPtr<IObjectWithSite> withSite;
  ASSERT_EQ(provider->QueryInterface(IID_IObjectWithSite, withSite.put_void()), S_OK);
  ASSERT_EQ(withSite->SetSite(&site), S_OK);
  // The provider pointer must be the last reference to the object, so that the reset below is the
  // final release.
  withSite.reset();
  // Drops entries from releases made during the setup, leaving only those of the final release.
  log.clear();
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
  provider.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"stream", "site"}));
  EXPECT_EQ(stream.refs, 1);
  EXPECT_EQ(site.refs, 1);
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

// Runs every ModuleTest once for each module that BuiltModules returns, with Name supplying the
// suffix.
INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleTest, testing::ValuesIn(test::BuiltModules()), Name);

}  // namespace
