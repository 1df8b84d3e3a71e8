// Internal: the machine's GDI objects in one handle table, guarded by one lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/Gdi.h"

namespace win32 {

struct GdiObject {
  virtual ~GdiObject() = default;
  bool stock = false;
};

struct Font final : GdiObject {
  LOGFONTA record{};
};

struct Bitmap final : GdiObject {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;  // rows top to bottom
  HDC selectedInto = nullptr;
};

struct DeviceContext final : GdiObject {
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ font = nullptr;
};

class GdiTable {
 public:
  static GdiTable& instance();
  std::mutex& lock() { return mLock; }

  // Under the lock:
  HGDIOBJ insert(std::shared_ptr<GdiObject> object);
  template <class T>
  T* find(HGDIOBJ handle) {
    const auto found = mObjects.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == mObjects.end() ? nullptr : dynamic_cast<T*>(found->second.get());
  }
  void remove(HGDIOBJ handle) { mObjects.erase(reinterpret_cast<std::uintptr_t>(handle)); }
  std::size_t liveObjects() const;
  HGDIOBJ stockBitmap() const { return mStockBitmap; }
  HGDIOBJ stockFont() const { return mStockFont; }

 private:
  GdiTable();
  std::mutex mLock;
  std::map<std::uintptr_t, std::shared_ptr<GdiObject>> mObjects;
  std::uintptr_t mNextHandle = 0x20010;
  HGDIOBJ mStockBitmap = nullptr;
  HGDIOBJ mStockFont = nullptr;
};

// Under the lock: a bitmap of width x height black pixels (within 1 .. 16384 each), or null.
HBITMAP newBitmap(int width, int height, std::vector<COLORREF> pixels = {});

}  // namespace win32
