/*
 * Holds the table's construction, its handle numbering and the making of bitmaps. Apart from
 * instance and the constructor, the functions rely on the caller holding the table's lock and do
 * not take it themselves.
 */
#include "GdiObjects.h"

namespace win32 {

namespace {

constexpr int kMaximumSide = 16384;

}  // namespace

GdiTable& GdiTable::instance() {
  static GdiTable table;
  return table;
}

GdiTable::GdiTable() {
  // The stock objects enter through the same insert as others, so find treats them alike; they get
  // the first two handles, 0x20010 and 0x20014.
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->stock = true;
  bitmap->width = 1;
  bitmap->height = 1;
  bitmap->pixels.assign(1, 0);
  mStockBitmap = insert(std::move(bitmap));
  auto font = std::make_shared<Font>();
  font->stock = true;
  mStockFont = insert(std::move(font));
}

HGDIOBJ GdiTable::insert(std::shared_ptr<GdiObject> object) {
  const auto handle = reinterpret_cast<HGDIOBJ>(mNextHandle);
  // Handles only count up, so a deleted object's handle does not come to name a newer one.
  mNextHandle += 4;
  mObjects.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(object));
  return handle;
}

std::size_t GdiTable::liveObjects() const {
  std::size_t count = 0;
  for (const auto& [key, object] : mObjects) {
    count += object->stock ? 0 : 1;
  }
  return count;
}

HBITMAP newBitmap(int width, int height, std::vector<COLORREF> pixels) {
  if (width < 1 || height < 1 || width > kMaximumSide || height > kMaximumSide) {
    return nullptr;
  }
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Pixels are taken only when their number fits the size exactly; otherwise, as with the empty
  // default, the bitmap starts black.
  bitmap->pixels = pixels.size() == count ? std::move(pixels) : std::vector<COLORREF>(count, 0);
  return static_cast<HBITMAP>(GdiTable::instance().insert(std::move(bitmap)));
}

}  // namespace win32
