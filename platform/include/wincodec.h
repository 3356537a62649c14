// Windows Imaging Component interfaces, for the native (non-Windows) build.
// The interfaces carry every method of the Windows ones, in their order;
// methods and types this code base never uses are declared with opaque
// argument types.
#pragma once

#include "objidl.h"
#include "windows.h"

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
using UINT32 = std::uint32_t;
using WICColor = UINT32;  // 0xAARRGGBB

// Origin and size, not two corners: {0, 10, 256, 1} is the single row 10, 256 pixels wide. The
// fields are signed, while the sizes from GetSize are unsigned, so large values need a check
// before they are stored here.
struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

// With OnDemand a decoder may go back to its stream for metadata later, so the stream must stay
// readable; OnLoad reads the metadata when the decoder is set up.
enum WICDecodeOptions { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
// Both names have the value 0, so they select the same behaviour and cannot both be cases of one
// switch.
enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0, WICBitmapDitherTypeSolid = 0 };
enum WICBitmapPaletteType {
  WICBitmapPaletteTypeCustom = 0,
  WICBitmapPaletteTypeMedianCut = 1,
  WICBitmapPaletteTypeFixedBW = 2,
};
enum WICBitmapCreateCacheOption { WICBitmapNoCache = 0, WICBitmapCacheOnDemand = 1, WICBitmapCacheOnLoad = 2 };
// Tells CreateBitmapFromHBITMAP how to read the fourth byte of each pixel, because an HBITMAP does
// not record whether its alpha is straight, premultiplied or meaningless.
enum WICBitmapAlphaChannelOption {
  WICBitmapUseAlpha = 0,
  WICBitmapUsePremultipliedAlpha = 1,
  WICBitmapIgnoreAlpha = 2
};

// Declared ahead because IWICPalette takes a pointer to it before its definition. The interfaces
// after it in this list stay incomplete: pointers to them can be passed on, but not even Release
// can be called through them.
struct IWICBitmapSource;
struct IWICMetadataQueryReader;
struct IWICMetadataQueryWriter;
struct IWICColorContext;
struct IWICBitmapDecoderInfo;
struct IWICComponentInfo;
struct IWICBitmapEncoder;
struct IWICBitmapScaler;
struct IWICBitmapClipper;
struct IWICBitmapFlipRotator;
struct IWICStream;
struct IWICColorTransform;
struct IWICBitmap;
struct IWICFastMetadataEncoder;
struct IEnumUnknown;
using HPALETTE = void*;
using HICON = void*;

EXTERN_C const CLSID CLSID_WICImagingFactory;
EXTERN_C const CLSID CLSID_WICImagingFactory2;
EXTERN_C const GUID GUID_VendorMicrosoft;
EXTERN_C const IID IID_IWICImagingFactory;
EXTERN_C const IID IID_IWICBitmapSource;
EXTERN_C const IID IID_IWICBitmapFrameDecode;
EXTERN_C const IID IID_IWICBitmapDecoder;
EXTERN_C const IID IID_IWICFormatConverter;
EXTERN_C const IID IID_IWICPalette;

EXTERN_C const GUID GUID_WICPixelFormatUndefined;
// In the indexed formats a pixel is an index into a palette, which has to be fetched with
// CopyPalette. Below 8 bits several pixels share a byte, so a row takes (width * bits + 7) / 8
// bytes: 10 pixels at 1 bit need 2.
EXTERN_C const GUID GUID_WICPixelFormat1bppIndexed;
EXTERN_C const GUID GUID_WICPixelFormat2bppIndexed;
EXTERN_C const GUID GUID_WICPixelFormat4bppIndexed;
EXTERN_C const GUID GUID_WICPixelFormat8bppIndexed;
EXTERN_C const GUID GUID_WICPixelFormatBlackWhite;
EXTERN_C const GUID GUID_WICPixelFormat2bppGray;
EXTERN_C const GUID GUID_WICPixelFormat4bppGray;
EXTERN_C const GUID GUID_WICPixelFormat8bppGray;
EXTERN_C const GUID GUID_WICPixelFormat16bppGray;
EXTERN_C const GUID GUID_WICPixelFormat24bppBGR;
EXTERN_C const GUID GUID_WICPixelFormat24bppRGB;
// The fourth byte is padding here, not alpha. Reading it as alpha can make an opaque image look
// transparent.
EXTERN_C const GUID GUID_WICPixelFormat32bppBGR;
// Channel names follow the byte order in memory, blue first, which is also the order of RGBQUAD.
// On a little-endian machine a WICColor, 0xAARRGGBB, has the same layout.
EXTERN_C const GUID GUID_WICPixelFormat32bppBGRA;
// The P marks colour already multiplied by alpha. Red at alpha 128 is 00 00 FF 80 in 32bppBGRA but
// 00 00 80 80 here, so taking one format for the other darkens or brightens translucent edges.
EXTERN_C const GUID GUID_WICPixelFormat32bppPBGRA;
EXTERN_C const GUID GUID_WICPixelFormat32bppRGBA;
EXTERN_C const GUID GUID_WICPixelFormat32bppPRGBA;
EXTERN_C const GUID GUID_WICPixelFormat48bppRGB;
EXTERN_C const GUID GUID_WICPixelFormat64bppRGBA;
EXTERN_C const GUID GUID_WICPixelFormat64bppPRGBA;
// Four channels of ink and no alpha, so 32 bits per pixel alone does not show that an image has
// transparency.
EXTERN_C const GUID GUID_WICPixelFormat32bppCMYK;
EXTERN_C const GUID GUID_WICPixelFormat64bppCMYK;

// A table of colours that the factory's CreatePalette hands out empty. One of the Initialize
// methods, or CopyPalette of a decoder or bitmap source, has to fill it before its colours are
// read.
struct IWICPalette : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InitializePredefined(WICBitmapPaletteType ePaletteType,
                                                         BOOL fAddTransparentColor) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeCustom(WICColor* pColors, UINT cCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeFromBitmap(IWICBitmapSource* pISurface, UINT cCount,
                                                         BOOL fAddTransparentColor) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeFromPalette(IWICPalette* pIPalette) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType(WICBitmapPaletteType* pePaletteType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorCount(UINT* pcCount) = 0;
  // cCount is the room in pColors, and the number written comes back in *pcActualColors.
  // GetColorCount gives the size to allocate beforehand.
  virtual HRESULT STDMETHODCALLTYPE GetColors(UINT cCount, WICColor* pColors, UINT* pcActualColors) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsBlackWhite(BOOL* pfIsBlackWhite) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsGrayscale(BOOL* pfIsGrayscale) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasAlpha(BOOL* pfHasAlpha) = 0;

 protected:
  ~IWICPalette() = default;
};

// The common base of whatever yields pixels. Sources are chained and work on demand: CopyPixels on
// a converter makes it pull the rows it needs from the source beneath it, so errors in the image
// data may first show up there and not when the chain is built.
struct IWICBitmapSource : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResolution(double* pDpiX, double* pDpiY) = 0;
  // Fills a palette object that the caller has made; it does not create one. A source without a
  // palette answers with a failure code.
  virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) = 0;
  // A null prc means the whole image. The caller picks cbStride, at least one row of packed
  // pixels: 256 x 256 at 32 bits needs a stride of 1024 and a buffer of 262144 bytes. Both sizes
  // are 32-bit, and 32768 x 32768 x 4 is already 2^32, so images that large have to be copied in
  // bands through prc.
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                               BYTE* pbBuffer) = 0;

 protected:
  ~IWICBitmapSource() = default;
};

// One image of a container. Being a bitmap source, it can be passed straight to a converter's
// Initialize.
struct IWICBitmapFrameDecode : public IWICBitmapSource {
  virtual HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** ppIMetadataQueryReader) = 0;
  // Usually called twice: with a count of 0 and a null array to learn the number, then with that
  // many contexts, made beforehand by CreateColorContext, to be filled.
  virtual HRESULT STDMETHODCALLTYPE GetColorContexts(UINT cCount, IWICColorContext** ppIColorContexts,
                                                     UINT* pcActualCount) = 0;
  // The small preview stored inside the image file, unrelated to IThumbnailProvider::GetThumbnail.
  // Many images have none, so a failure here is ordinary.
  virtual HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** ppIThumbnail) = 0;

 protected:
  ~IWICBitmapFrameDecode() = default;
};

struct IWICFormatConverter : public IWICBitmapSource {
  // Must succeed before pixels are copied, and a converter serves one source only. The palette and
  // the alpha threshold matter for indexed targets; for a 32-bit target the palette can be null.
  virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                                               WICBitmapDitherType dither, IWICPalette* pIPalette,
                                               double alphaThresholdPercent, WICBitmapPaletteType paletteTranslate) = 0;
  // The answer is in *pfCanConvert. A success code says only that the question was answered, so
  // both must be checked.
  virtual HRESULT STDMETHODCALLTYPE CanConvert(REFWICPixelFormatGUID srcPixelFormat,
                                               REFWICPixelFormatGUID dstPixelFormat, BOOL* pfCanConvert) = 0;

 protected:
  ~IWICFormatConverter() = default;
};

struct IWICBitmapDecoder : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryCapability(IStream* pIStream, DWORD* pdwCapability) = 0;
  // Needed for a decoder from CreateDecoder; one from CreateDecoderFromStream arrives already
  // initialised.
  virtual HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICDecodeOptions cacheOptions) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* pguidContainerFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** ppIDecoderInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** ppIMetadataQueryReader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** ppIBitmapSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorContexts(UINT cCount, IWICColorContext** ppIColorContexts,
                                                     UINT* pcActualCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** ppIThumbnail) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* pCount) = 0;
  // index counts from 0, so with GetFrameCount giving 3 the last frame is 2.
  virtual HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) = 0;

 protected:
  ~IWICBitmapDecoder() = default;
};

// The order of these methods is a binary contract. After the three of IUnknown,
// CreateDecoderFromFilename has slot 3 and CreateDecoderFromStream slot 4; removing or moving even
// an unused method would send later calls to the wrong function.
struct IWICImagingFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR wzFilename, const GUID* pguidVendor,
                                                              DWORD dwDesiredAccess, WICDecodeOptions metadataOptions,
                                                              IWICBitmapDecoder** ppIDecoder) = 0;
  // A null pguidVendor states no preference among codecs. The decoder may read the stream again
  // when a frame is decoded, so its position should not be moved by others meanwhile.
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IStream* pIStream, const GUID* pguidVendor,
                                                            WICDecodeOptions metadataOptions,
                                                            IWICBitmapDecoder** ppIDecoder) = 0;
  // The handle travels as an integer, so a HANDLE, which is a pointer type here, needs a
  // reinterpret_cast.
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromFileHandle(ULONG_PTR hFile, const GUID* pguidVendor,
                                                                WICDecodeOptions metadataOptions,
                                                                IWICBitmapDecoder** ppIDecoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateComponentInfo(REFCLSID clsidComponent, IWICComponentInfo** ppIInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDecoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                                  IWICBitmapDecoder** ppIDecoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                                  IWICBitmapEncoder** ppIEncoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** ppIPalette) = 0;
  // The converter comes back without a source; its Initialize sets the source and the target
  // format.
  virtual HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapScaler(IWICBitmapScaler** ppIBitmapScaler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapClipper(IWICBitmapClipper** ppIBitmapClipper) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** ppIBitmapFlipRotator) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** ppIWICStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateColorContext(IWICColorContext** ppIWICColorContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateColorTransformer(IWICColorTransform** ppIWICColorTransform) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmap(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                                                 WICBitmapCreateCacheOption option, IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource,
                                                           WICBitmapCreateCacheOption option,
                                                           IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromSourceRect(IWICBitmapSource* pIBitmapSource, UINT x, UINT y,
                                                               UINT width, UINT height, IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight,
                                                           REFWICPixelFormatGUID pixelFormat, UINT cbStride,
                                                           UINT cbBufferSize, BYTE* pbBuffer,
                                                           IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromHBITMAP(HBITMAP hBitmap, HPALETTE hPalette,
                                                            WICBitmapAlphaChannelOption options,
                                                            IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromHICON(HICON hIcon, IWICBitmap** ppIBitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateComponentEnumerator(DWORD componentTypes, DWORD options,
                                                              IEnumUnknown** ppIEnumUnknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* pIDecoder,
                                                                         IWICFastMetadataEncoder** ppIFastEncoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromFrameDecode(
      IWICBitmapFrameDecode* pIFrameDecoder, IWICFastMetadataEncoder** ppIFastEncoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQueryWriter(REFGUID guidMetadataFormat, const GUID* pguidVendor,
                                                      IWICMetadataQueryWriter** ppIQueryWriter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQueryWriterFromReader(IWICMetadataQueryReader* pIQueryReader,
                                                                const GUID* pguidVendor,
                                                                IWICMetadataQueryWriter** ppIQueryWriter) = 0;

 protected:
  // Protected and non-virtual: deleting through an interface pointer does not compile, which
  // leaves Release as the way to give up a reference.
  ~IWICImagingFactory() = default;
};
