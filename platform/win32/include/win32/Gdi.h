// GDI: fonts as records, bitmaps that hold 32-bit pixels (COLORREF values), and memory device contexts. Nothing is
// rendered; BitBlt copies pixels between the bitmaps selected into two device contexts.
#pragma once

#include "platform/Layout.h"
#include "win32/WindowTypes.h"

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr DWORD DEFAULT_CHARSET = 1;
inline constexpr DWORD OUT_TT_PRECIS = 4;
inline constexpr DWORD CLIP_TT_ALWAYS = 0x20;
inline constexpr DWORD ANTIALIASED_QUALITY = 4;
inline constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
LAYOUT_SIZE(LOGFONTA, 60);
LAYOUT_OFFSET(LOGFONTA, lfFaceName, 28);

// What GetObjectA reports of a bitmap (bmBits is null: the pixels are not addressable).
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
LAYOUT_SIZE(BITMAP, layout::byWidth(24, 32));

// The face name is cut to 31 characters.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName);

// A memory device context with a 1 x 1 stock bitmap selected; the argument is ignored.
HDC CreateCompatibleDC(HDC dc);
// A bitmap of width x height black pixels (1 .. 16384 each); the device context is ignored.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Selects a bitmap or font and returns the one it replaces; null for a bitmap already selected elsewhere or an
// object that is not a bitmap or font.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// With a null buffer the size the object's record needs (BITMAP, LOGFONTA); otherwise the bytes written, at most
// size; 0 for an unknown object.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
// FALSE for an unknown object or a bitmap still selected into a device context; stock objects stay.
BOOL DeleteObject(HGDIOBJ object);
// The bitmap selected into it becomes free.
BOOL DeleteDC(HDC dc);

inline constexpr DWORD SRCCOPY = 0x00CC0020;
// Copies the part of the rectangle that lies inside both bitmaps. Only SRCCOPY (ERROR_NOT_SUPPORTED for others).
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
// Loads an uncompressed 24- or 32-bit BMP: with LR_LOADFROMFILE name is a file's path, otherwise a bitmap resource
// of the instance. Sizes other than 0, 0 and other image types give ERROR_NOT_SUPPORTED; a damaged file
// ERROR_BAD_FORMAT; a missing one ERROR_FILE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
