// One owner per kind of handle: COM references, GDI bitmaps and device
// contexts, byte arrays.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace plyx {

// Holds one reference to a COM object and releases it when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : ptr_(other.detach()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    reset(other.detach());
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Takes over a reference the caller already owns.
  void reset(T* ptr = nullptr) {
    T* old = std::exchange(ptr_, ptr);
    if (old != nullptr) old->Release();
  }

  // For out parameters: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  T* detach() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

// Owns a GDI bitmap and deletes it unless it was handed on.
class UniqueBitmap {
 public:
  UniqueBitmap() = default;
  explicit UniqueBitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
  UniqueBitmap(const UniqueBitmap&) = delete;
  UniqueBitmap& operator=(const UniqueBitmap&) = delete;
  ~UniqueBitmap() { reset(); }

  HBITMAP get() const { return bitmap_; }
  void reset(HBITMAP bitmap = nullptr) {
    HBITMAP old = std::exchange(bitmap_, bitmap);
    if (old != nullptr) DeleteObject(old);
  }
  HBITMAP detach() { return std::exchange(bitmap_, nullptr); }

 private:
  HBITMAP bitmap_ = nullptr;
};

// A memory device context, deleted with DeleteDC.
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// Byte arrays of the extraction path come from new[] and go with delete[].
using ByteArray = std::unique_ptr<BYTE[]>;

}  // namespace plyx
