// Turns the bytes of an image file into a 32-bit top-down BGRA DIB section
// of the image's own size, through the Windows Imaging Component.
#pragma once

#include <windows.h>

#include <thumbcache.h>
#include <wincodec.h>

#include <cstdint>

#include "unique_handles.h"

// Decodes frame 0 of the image, the first size bytes of payload. On success
// *bitmap is the caller's and *alphaType is WTSAT_ARGB; on failure *bitmap
// is null, *alphaType keeps its value, and the result is the HRESULT of the
// step that failed. The payload is freed as soon as the memory stream the
// picture is decoded from has its copy.
HRESULT CreateThumbnailBitmap(plyx::ByteArray payload, std::uint32_t size, HBITMAP* bitmap, WTS_ALPHATYPE* alphaType);

// Larger pictures (8192 x 8192 is this many pixels) are refused from their
// size alone, with WINCODEC_ERR_IMAGESIZEOUTOFRANGE: no preview needs more,
// and a file of a megabyte can declare a picture of gigabytes.
constexpr std::uint64_t kMaxThumbnailPixels = 1ull << 26;

// Copies one decoded frame into a new DIB section, converting it to
// 32bppBGRA unless it is exactly that already. Borrows frame and factory.
HRESULT ConvertFrameToDib(IWICBitmapFrameDecode* frame, IWICImagingFactory* factory, HBITMAP* bitmap);
