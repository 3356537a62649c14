// Early-return helpers for HRESULT code: one check per line, no nesting.
// The argument must really be an HRESULT (or a pointer, for the _NULL forms):
// a bool or a Win32 status passed by mistake does not compile.
#pragma once

#include <windows.h>

#include <type_traits>

namespace plyx {

template <typename T>
constexpr HRESULT CheckedHr(T hr) {
  static_assert(std::is_same_v<T, HRESULT>, "expected an HRESULT");
  return hr;
}

}  // namespace plyx

#define RETURN_IF_FAILED(expr)                        \
  do {                                                \
    const HRESULT plyx_hr_ = ::plyx::CheckedHr(expr); \
    if (FAILED(plyx_hr_)) return plyx_hr_;            \
  } while (0)

#define RETURN_HR_IF(hr, condition)              \
  do {                                           \
    if (condition) return ::plyx::CheckedHr(hr); \
  } while (0)

#define RETURN_HR_IF_NULL(hr, ptr)                      \
  do {                                                  \
    if ((ptr) == nullptr) return ::plyx::CheckedHr(hr); \
  } while (0)
