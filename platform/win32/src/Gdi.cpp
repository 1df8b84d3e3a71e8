/*
 * Implements fonts, bitmaps and memory device contexts over the shared GdiTable. Handles index
 * that table, and each function takes its lock once before touching objects; the lock is a plain
 * mutex, so code that holds it must not call another function here that takes it. A context names
 * its selected bitmap and font by handle, while a bitmap records the context it is selected into,
 * and selecting and deleting must keep these two in step. Images come from a file or from
 * registered resources, pass through decodeBmp and end up as ordinary bitmaps.
 */
#include "win32/Gdi.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "BmpFile.h"
#include "GdiObjects.h"
#include "win32/Errors.h"
#include "win32/WindowErrors.h"
#include "win32/WindowingTestHooks.h"

namespace {

using win32::Bitmap;
using win32::DeviceContext;
using win32::Font;
using win32::GdiTable;

constexpr std::streamsize kMaximumImageFile = 64 * 1024 * 1024;

// The bitmap resources of each instance, keyed by name ("#n" for a numbered one).
std::map<std::pair<HINSTANCE, std::string>, std::vector<std::uint8_t>>& bitmapResources() {
  // Shares the GDI table's lock, which callers must hold.
  static std::map<std::pair<HINSTANCE, std::string>, std::vector<std::uint8_t>> resources;
  return resources;
}

std::string resourceKey(LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    return name;
  }
  std::string key(1, '#');
  // Number 101 becomes "#101", so a resource registered by number is also found under the string
  // "#101", and the other way round.
  key += std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return key;
}

// Returns false only when the file cannot be opened. One that is too large or fails to read gives
// true with no bytes, so that LoadImageA passes it to the decoder instead of reporting it as not
// found.
bool readFile(LPCSTR path, std::vector<std::uint8_t>& bytes) {
  // Opening at the end makes tellg give the size, which is checked before memory is reserved for
  // it.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    return false;
  }
  const std::streamsize size = file.tellg();
  if (size < 0 || size > kMaximumImageFile) {
    bytes.clear();
    return true;
  }
  bytes.resize(static_cast<std::size_t>(size));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), size);
  if (!file) {
    bytes.clear();
  }
  return true;
}

}  // namespace

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) {
  auto font = std::make_shared<Font>();
  font->record = LOGFONTA{height,
                          width,
                          escapement,
                          orientation,
                          weight,
                          static_cast<BYTE>(italic),
                          static_cast<BYTE>(underline),
                          static_cast<BYTE>(strikeOut),
                          static_cast<BYTE>(charSet),
                          static_cast<BYTE>(outPrecision),
                          static_cast<BYTE>(clipPrecision),
                          static_cast<BYTE>(quality),
                          static_cast<BYTE>(pitchAndFamily),
                          {}};
  if (faceName != nullptr) {
    // The record starts zeroed and the copy stops one short of the array, so the name stays
    // terminated; a longer name is cut.
    std::strncpy(font->record.lfFaceName, faceName, LF_FACESIZE - 1);
  }
  std::lock_guard held(GdiTable::instance().lock());
  return static_cast<HFONT>(GdiTable::instance().insert(std::move(font)));
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard held(GdiTable::instance().lock());
  auto dc = std::make_shared<DeviceContext>();
  // A new context starts with the stock objects, so BitBlt and SelectObject find a bitmap in it
  // from the start. The reference context given by the caller is not consulted.
  dc->bitmap = GdiTable::instance().stockBitmap();
  dc->font = GdiTable::instance().stockFont();
  return static_cast<HDC>(GdiTable::instance().insert(std::move(dc)));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  std::lock_guard held(GdiTable::instance().lock());
  // newBitmap expects the lock to be held and gives null for a side outside its limits; the error
  // code is set here.
  const HBITMAP bitmap = win32::newBitmap(width, height);
  if (bitmap == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return bitmap;
}

// Puts a font or bitmap into a context and returns the handle it replaces, which callers usually
// select again later. The object's type is found by trying each kind in the table. On failure the
// context is left unchanged.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  GdiTable& table = GdiTable::instance();
  std::lock_guard held(table.lock());
  DeviceContext* const context = table.find<DeviceContext>(dc);
  if (context == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (table.find<Font>(object) != nullptr) {
    // Fonts keep no record of their contexts, so one font may be selected into several at once.
    return std::exchange(context->font, object);
  }
  Bitmap* const bitmap = table.find<Bitmap>(object);
  // A bitmap belongs to at most one context at a time. The stock bitmap is exempt because new
  // contexts share it, and selecting a bitmap again into its own context is allowed.
  if (bitmap == nullptr || (!bitmap->stock && bitmap->selectedInto != nullptr && bitmap->selectedInto != dc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The old mark must be cleared before the new one is set: when the same bitmap is selected
  // again, the reverse order would leave it unmarked and open to deletion.
  if (Bitmap* const previous = table.find<Bitmap>(context->bitmap)) {
    previous->selectedInto = nullptr;
  }
  if (!bitmap->stock) {
    bitmap->selectedInto = dc;
  }
  return std::exchange(context->bitmap, object);
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  GdiTable& table = GdiTable::instance();
  std::lock_guard held(table.lock());
  if (const Bitmap* const bitmap = table.find<Bitmap>(object)) {
    // Describes the storage, one 32-bit COLORREF per pixel: a bitmap 10 wide has rows of 40 bytes.
    // No pointer to the pixels is given out.
    const BITMAP record{0, bitmap->width, bitmap->height, bitmap->width * 4, 1, 32, nullptr};
    if (buffer == nullptr) {
      return sizeof(BITMAP);
    }
    // A short buffer gets the leading part of the record, and a negative size copies nothing.
    const int written = std::clamp(size, 0, static_cast<int>(sizeof(BITMAP)));
    std::memcpy(buffer, &record, static_cast<std::size_t>(written));
    return written;
  }
  if (const Font* const font = table.find<Font>(object)) {
    if (buffer == nullptr) {
      return sizeof(LOGFONTA);
    }
    const int written = std::clamp(size, 0, static_cast<int>(sizeof(LOGFONTA)));
    std::memcpy(buffer, &font->record, static_cast<std::size_t>(written));
    return written;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiTable& table = GdiTable::instance();
  std::lock_guard held(table.lock());
  const Bitmap* const bitmap = table.find<Bitmap>(object);
  const Font* const font = table.find<Font>(object);
  // Refuses contexts, which DeleteDC handles, and bitmaps still selected, whose removal would
  // leave a context with a dead handle.
  if ((bitmap == nullptr && font == nullptr) || (bitmap != nullptr && bitmap->selectedInto != nullptr)) {
    return FALSE;
  }
  // Deleting a stock object reports success but keeps it, since contexts made later still need it.
  if (!(bitmap != nullptr ? bitmap->stock : font->stock)) {
    table.remove(object);
  }
  return TRUE;
}

BOOL DeleteDC(HDC dc) {
  GdiTable& table = GdiTable::instance();
  std::lock_guard held(table.lock());
  DeviceContext* const context = table.find<DeviceContext>(dc);
  if (context == nullptr) {
    return FALSE;
  }
  // Releases the bitmap before the context goes; otherwise it would stay marked as selected and
  // could neither be deleted nor selected elsewhere. The bitmap itself survives.
  if (Bitmap* const bitmap = table.find<Bitmap>(context->bitmap)) {
    bitmap->selectedInto = nullptr;
  }
  table.remove(dc);
  return TRUE;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  GdiTable& table = GdiTable::instance();
  std::lock_guard held(table.lock());
  const DeviceContext* const to = table.find<DeviceContext>(destination);
  const DeviceContext* const from = table.find<DeviceContext>(source);
  if (to == nullptr || from == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Bitmap* const target = table.find<Bitmap>(to->bitmap);
  const Bitmap* const origin = table.find<Bitmap>(from->bitmap);
  const std::vector<COLORREF> pixels = origin->pixels;  // a copy, so that a context may copy onto itself
  // The loops cover only offsets that lie inside the request, the target and the source. With x =
  // -2, width 10, sourceX 0, a target 5 wide and a source 10 wide, the columns run from 2 up to 7,
  // filling target columns 0 to 4. An empty overlap copies nothing and still succeeds. The wide
  // type keeps the negations and differences from overflowing.
  const long long firstRow = std::max({0LL, -static_cast<long long>(y), -static_cast<long long>(sourceY)});
  const long long endRow = std::min({static_cast<long long>(height), static_cast<long long>(target->height) - y,
                                     static_cast<long long>(origin->height) - sourceY});
  const long long firstColumn = std::max({0LL, -static_cast<long long>(x), -static_cast<long long>(sourceX)});
  const long long endColumn = std::min({static_cast<long long>(width), static_cast<long long>(target->width) - x,
                                        static_cast<long long>(origin->width) - sourceX});
  for (long long row = firstRow; row < endRow; ++row) {
    for (long long column = firstColumn; column < endColumn; ++column) {
      target->pixels[static_cast<std::size_t>((y + row) * target->width + x + column)] =
          pixels[static_cast<std::size_t>((sourceY + row) * origin->width + sourceX + column)];
    }
  }
  return TRUE;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
  // Only bitmaps in their own size are supported; a requested width or height is refused, not
  // scaled.
  if (type != IMAGE_BITMAP || width != 0 || height != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  if ((flags & LR_LOADFROMFILE) != 0) {
    // With LR_LOADFROMFILE the name must be a real string, since a numeric id would be read as a
    // pointer to a path.
    if (IS_INTRESOURCE(name) || !readFile(name, bytes)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  } else {
    std::lock_guard held(GdiTable::instance().lock());
    const auto found = bitmapResources().find({instance, resourceKey(name)});
    if (found == bitmapResources().end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Copied so that decoding can run without the lock, while the resource may be replaced or
    // removed.
    bytes = found->second;
  }
  std::optional<win32::DecodedBitmap> decoded = win32::decodeBmp(bytes);
  if (!decoded) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  std::lock_guard held(GdiTable::instance().lock());
  return win32::newBitmap(decoded->width, decoded->height, std::move(decoded->pixels));
}

namespace win32 {

void addBitmapResource(HINSTANCE instance, LPCSTR name, std::vector<std::uint8_t> bmpFile) {
  std::lock_guard held(GdiTable::instance().lock());
  // Adding a name again replaces its earlier data; bitmaps already loaded from it own their pixels
  // and do not change.
  bitmapResources()[{instance, resourceKey(name)}] = std::move(bmpFile);
}

void removeBitmapResources(HINSTANCE instance) {
  std::lock_guard held(GdiTable::instance().lock());
  std::erase_if(bitmapResources(), [&](const auto& entry) { return entry.first.first == instance; });
}

COLORREF bitmapPixel(HBITMAP handle, int x, int y) {
  std::lock_guard held(GdiTable::instance().lock());
  const Bitmap* const bitmap = GdiTable::instance().find<Bitmap>(handle);
  // A bad handle or position gives 0, which a black pixel gives too.
  if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) {
    return 0;
  }
  return bitmap
      ->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap->width) + static_cast<std::size_t>(x)];
}

void setBitmapPixel(HBITMAP handle, int x, int y, COLORREF color) {
  std::lock_guard held(GdiTable::instance().lock());
  Bitmap* const bitmap = GdiTable::instance().find<Bitmap>(handle);
  // The stock bitmap is left alone because contexts share it; other misses are ignored silently.
  if (bitmap != nullptr && !bitmap->stock && x >= 0 && y >= 0 && x < bitmap->width && y < bitmap->height) {
    bitmap
        ->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap->width) + static_cast<std::size_t>(x)] =
        color;
  }
}

HBITMAP selectedBitmap(HDC dc) {
  std::lock_guard held(GdiTable::instance().lock());
  const DeviceContext* const context = GdiTable::instance().find<DeviceContext>(dc);
  return context != nullptr ? static_cast<HBITMAP>(context->bitmap) : nullptr;
}

std::size_t gdiObjectCount() {
  // Contexts, fonts and bitmaps count alike, without the stock objects, so a test can compare the
  // number before and after.
  std::lock_guard held(GdiTable::instance().lock());
  return GdiTable::instance().liveObjects();
}

}  // namespace win32
