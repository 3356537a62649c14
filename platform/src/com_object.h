// Reference counting and QueryInterface for the platform's own COM objects.
#pragma once

#include <windows.h>

#include <atomic>
#include <new>

namespace platform {

// Base for an object implementing Interface; it answers IUnknown and the
// interface IDs listed (Interface's own and those of its bases). Objects
// start with one reference.
template <typename Interface, const IID&... kIids>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, kIids) || ...)) {
      *ppv = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Runs the body of a method that allocates through the standard library:
// memory running out becomes E_OUTOFMEMORY, as a COM method reports it, and
// nothing is thrown back across the interface.
template <typename Body>
HRESULT NoThrow(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace platform
