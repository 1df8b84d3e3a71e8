// GDI: fonts as records, bitmaps holding pixels, BitBlt between memory device contexts, and BMP loading.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>

#include "win32/WindowingTestHooks.h"
#include "win32/Windows.h"

namespace {

// Low byte first, the order BMP headers use, whatever the host's own byte order. Nothing here
// grows the vector, so at + 1 must already lie inside it.
void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Shifts by 0, 8, 16 and 24 bits, so 54 is stored as 36 00 00 00 in hex.
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// A 3 x 2 BMP whose pixel (x, y) is RGB(x * 40, y * 100, 7): 24-bit bottom-up or 32-bit top-down.
std::vector<std::uint8_t> testBmp(int bitsPerPixel) {
  const std::size_t stride = 12;  // three pixels of 3 bytes padded to 12, or of 4 bytes
  // 78 bytes in all. The zero fill also supplies the fields not set below, such as compression at
  // offset 30, and the row padding.
  std::vector<std::uint8_t> file(54 + stride * 2, 0);
  file[0] = 'B';
  file[1] = 'M';
  putU32(file, 2, static_cast<std::uint32_t>(file.size()));
  // Pixels start after the 14-byte file header and the 40-byte info header.
  putU32(file, 10, 54);
  putU32(file, 14, 40);
  putU32(file, 18, 3);
  // A negative height marks rows stored top-down; -2 goes into the file as 0xFFFFFFFE.
  putU32(file, 22, bitsPerPixel == 24 ? 2u : static_cast<std::uint32_t>(-2));
  putU16(file, 26, 1);
  putU16(file, 28, static_cast<std::uint16_t>(bitsPerPixel));
  const std::size_t bytes = static_cast<std::size_t>(bitsPerPixel / 8);
  for (int y = 0; y < 2; ++y) {
    // In the bottom-up file picture row 0 is stored last: 1 - 0 = 1, so it begins at 54 + 12 = 66.
    const int fileRow = bitsPerPixel == 24 ? 1 - y : y;
    for (int x = 0; x < 3; ++x) {
      const std::size_t at = 54 + stride * static_cast<std::size_t>(fileRow) + bytes * static_cast<std::size_t>(x);
      // Bytes go blue, green, red, so the constant 7 is blue. The fourth byte of a 32-bit pixel
      // stays 0.
      file[at] = 7;
      file[at + 1] = static_cast<std::uint8_t>(y * 100);
      file[at + 2] = static_cast<std::uint8_t>(x * 40);
    }
  }
  return file;
}

// The process id and the counter keep names apart between test processes and between calls. The
// caller removes the file.
std::string writeTemporary(const std::vector<std::uint8_t>& bytes) {
  static int sequence = 0;
  std::string path("/tmp/tarvik-gdi-");
  path += std::to_string(getpid());
  path += '-';
  path += std::to_string(sequence++);
  path += ".bmp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A failed ASSERT leaves only this helper, not the test that called it. The height must read as 2
// for both row orders, although the top-down file stores -2.
void expectTestPicture(HBITMAP bitmap) {
  BITMAP record{};
  ASSERT_EQ(GetObjectA(bitmap, sizeof(record), &record), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(record.bmWidth, 3);
  EXPECT_EQ(record.bmHeight, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(win32::bitmapPixel(bitmap, x, y), RGB(static_cast<BYTE>(x * 40), static_cast<BYTE>(y * 100), 7))
          << x << "," << y;
    }
  }
}

TEST(Gdi, BmpFilesOfBothRowOrdersLoad) {
  // Taken before anything is loaded, so the comparison at the end shows whether a bitmap record
  // was left behind.
  const std::size_t before = win32::gdiObjectCount();
  for (int bits : {24, 32}) {
    const std::string path = writeTemporary(testBmp(bits));
    auto* bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(bitmap, nullptr) << bits;
    expectTestPicture(bitmap);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    std::remove(path.c_str());
  }
  EXPECT_EQ(win32::gdiObjectCount(), before);
}

TEST(Gdi, DamagedBmpFilesAreRefused) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;  // written as u32, or as u16 at the bit-count and plane fields
  };
  // Each case spoils one field of a good 24-bit file. The magic becomes "AM", and a pixel offset
  // of 60 needs 60 + 24 = 84 bytes where the file has 78.
  for (const Case& c : {Case{"magic", 0, 0x4D41}, Case{"8 bits", 28, 8}, Case{"compressed", 30, 1},
                        Case{"wide", 18, 16385}, Case{"tall", 22, 0x7FFFFFFF}, Case{"zero width", 18, 0},
                        Case{"pixels beyond the end", 10, 60}, Case{"info header huge", 14, 0xFFFFFFF0}}) {
    std::vector<std::uint8_t> file = testBmp(24);
    // These two fields are 16 bits wide. A 32-bit write at offset 0 would also overwrite the low
    // half of the file size at offset 2, and the case would no longer test the magic alone.
    if (c.at == 0 || c.at == 28) {
      putU16(file, c.at, static_cast<std::uint16_t>(c.value));
    } else {
      putU32(file, c.at, c.value);
    }
    const std::string path = writeTemporary(file);
    EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT) << c.what;
    std::remove(path.c_str());
  }
  std::vector<std::uint8_t> truncated = testBmp(24);
  // Leaves both headers whole but only 6 of the 24 pixel bytes.
  truncated.resize(60);
  const std::string path = writeTemporary(truncated);
  EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  std::remove(path.c_str());
  EXPECT_EQ(LoadImageA(nullptr, "/tmp/tarvik-no-such.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Asking for a size other than 0 x 0 is reported as unsupported, not as a missing file.
  EXPECT_EQ(LoadImageA(nullptr, "x.bmp", IMAGE_BITMAP, 16, 16, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Gdi, BitmapResourcesLoadByNameOrNumber) {
  // Only the address matters: it gives a handle value that no other object shares.
  static char module;
  const auto instance = reinterpret_cast<HINSTANCE>(&module);
  win32::addBitmapResource(instance, "BACKGROUND", testBmp(24));
  win32::addBitmapResource(instance, MAKEINTRESOURCEA(101), testBmp(32));
  // MAKEINTRESOURCEA puts the number 101 into the pointer itself, so this name must not be read or
  // printed as a string.
  for (LPCSTR name : {static_cast<LPCSTR>("BACKGROUND"), MAKEINTRESOURCEA(101)}) {
    auto* bitmap = static_cast<HBITMAP>(LoadImageA(instance, name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    ASSERT_NE(bitmap, nullptr);
    expectTestPicture(bitmap);
    DeleteObject(bitmap);
  }
  EXPECT_EQ(LoadImageA(instance, "OTHER", IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  win32::removeBitmapResources(instance);
  EXPECT_EQ(LoadImageA(instance, "BACKGROUND", IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR), nullptr);
}

TEST(Gdi, BitBltCopiesThePartInsideBothBitmaps) {
  const std::size_t before = win32::gdiObjectCount();
  HDC source = CreateCompatibleDC(nullptr);
  HDC target = CreateCompatibleDC(nullptr);
  HBITMAP from = CreateCompatibleBitmap(source, 4, 4);
  HBITMAP to = CreateCompatibleBitmap(target, 3, 3);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Each pixel records its own coordinates, and the blue value 1 tells a copied (0, 0) from an
      // untouched pixel, which is 0.
      win32::setBitmapPixel(from, x, y, RGB(static_cast<BYTE>(x), static_cast<BYTE>(y), 1));
    }
  }
  // SelectObject returns what was selected before; it is kept so that from can be released later.
  HGDIOBJ stock = SelectObject(source, from);
  ASSERT_NE(stock, nullptr);
  ASSERT_NE(SelectObject(target, to), nullptr);
  EXPECT_EQ(win32::selectedBitmap(target), to);

  // Target (x, y) takes source (x - 1, y + 1), cut to both bitmaps. So (1, 0) gets source (0, 1),
  // (2, 2) gets (1, 3), and column 0 stays untouched.
  EXPECT_EQ(BitBlt(target, 1, -1, 5, 5, source, 0, 0, SRCCOPY), TRUE);
  EXPECT_EQ(win32::bitmapPixel(to, 0, 0), 0u);
  EXPECT_EQ(win32::bitmapPixel(to, 1, 0), RGB(0, 1, 1));
  EXPECT_EQ(win32::bitmapPixel(to, 2, 2), RGB(1, 3, 1));
  EXPECT_EQ(BitBlt(target, 0, 0, 1, 1, source, 0, 0, 0x00EE0086), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  EXPECT_EQ(SelectObject(source, to), nullptr);  // selected into target
  EXPECT_EQ(DeleteObject(to), FALSE);
  // Putting the earlier bitmap back frees from, which can then be deleted.
  EXPECT_EQ(SelectObject(source, stock), from);
  EXPECT_EQ(DeleteObject(from), TRUE);
  // Deleting the context releases to, so the DeleteObject that failed above now succeeds.
  EXPECT_EQ(DeleteDC(target), TRUE);
  EXPECT_EQ(DeleteObject(to), TRUE);
  EXPECT_EQ(DeleteDC(source), TRUE);
  EXPECT_EQ(DeleteObject(stock), TRUE);
  EXPECT_EQ(win32::gdiObjectCount(), before);
}

TEST(Gdi, FontsAreRecords) {
  HFONT font = CreateFontA(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                           ANTIALIASED_QUALITY, 0, "A face name longer than thirty-one characters");
  ASSERT_NE(font, nullptr);
  // With no buffer the call returns the size that a buffer would need.
  EXPECT_EQ(GetObjectA(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTA)));
  LOGFONTA record{};
  ASSERT_EQ(GetObjectA(font, sizeof(record), &record), static_cast<int>(sizeof(LOGFONTA)));
  EXPECT_EQ(record.lfHeight, -12);
  EXPECT_EQ(record.lfWeight, FW_BOLD);
  EXPECT_EQ(record.lfQuality, ANTIALIASED_QUALITY);
  // The face name field holds 32 characters with the terminator, so the name is cut after 31.
  EXPECT_EQ(std::string(record.lfFaceName), "A face name longer than thirty-");
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  EXPECT_NE(previous, nullptr);
  // Selecting the earlier font back returns ours and leaves it free to be deleted.
  EXPECT_EQ(SelectObject(dc, previous), font);
  DeleteDC(dc);
  EXPECT_EQ(DeleteObject(font), TRUE);
  // A deleted handle is recognised as such and gives 0 bytes.
  EXPECT_EQ(GetObjectA(font, sizeof(record), &record), 0);
}

}  // namespace
