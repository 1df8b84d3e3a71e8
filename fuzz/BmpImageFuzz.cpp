// Any bytes as a bitmap resource through LoadImageA: a picture within its limits or a refusal, nothing left behind.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/Gdi.h"
#include "win32/WindowingTestHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static char module;
  const auto instance = reinterpret_cast<HINSTANCE>(&module);
  // Taken before the resource is added, so the comparison at the end covers whatever the load, the
  // bitmap and the resource leave behind.
  const std::size_t before = win32::gdiObjectCount();
  win32::addBitmapResource(instance, "IMAGE", std::vector<std::uint8_t>(data, data + size));
  auto* bitmap = static_cast<HBITMAP>(LoadImageA(instance, "IMAGE", IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  if (bitmap != nullptr) {
    BITMAP record{};
    // A bitmap that loads must fill the whole record, with both sides from 1 to 16384; a null
    // bitmap is a refusal and passes.
    if (GetObjectA(bitmap, sizeof(record), &record) != static_cast<int>(sizeof(record)) || record.bmWidth < 1 ||
        record.bmWidth > 16384 || record.bmHeight < 1 || record.bmHeight > 16384) {
      __builtin_trap();
    }
    // The far corner has the highest coordinates the record admits, so the pixels must reach as
    // far as the size claims.
    win32::bitmapPixel(bitmap, record.bmWidth - 1, record.bmHeight - 1);
    DeleteObject(bitmap);
  }
  win32::removeBitmapResources(instance);
  if (win32::gdiObjectCount() != before) {
    __builtin_trap();
  }
  return 0;
}
