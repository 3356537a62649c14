// GDI: device-independent bitmaps, for the native (non-Windows) build.
#pragma once

#include "windef.h"

#define BI_RGB 0L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// DIB sections of 32 bits per pixel, BI_RGB, top-down (negative height) or
// bottom-up. Handles are entries of a table: deleting one twice fails.
EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                         DWORD offset);
EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ ho);
EXTERN_C int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);
#define GetObject GetObjectW

// Memory device contexts carry no state here: they only stand for the
// context GetDIBits asks for.
EXTERN_C HDC WINAPI CreateCompatibleDC(HDC hdc);
EXTERN_C BOOL WINAPI DeleteDC(HDC hdc);
// Copies scan lines of a DIB section as 32-bit BI_RGB into a bottom-up
// buffer (positive height), numbered from the bottom line as 0. Other
// formats and top-down buffers fail.
EXTERN_C int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi,
                              UINT usage);
