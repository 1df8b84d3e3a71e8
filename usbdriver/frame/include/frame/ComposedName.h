// A registry value name or key path composed of text, decimal numbers and hex digits in a fixed buffer,
// always terminated. A name that did not fit is marked failed and must not be used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nt/RtlString.h"

template <std::size_t Characters>
class ComposedName {
 public:
  ComposedName& text(PCWSTR part) {
    for (std::size_t i = 0; part[i] != 0; ++i) {
      put(part[i]);
    }
    return *this;
  }
  ComposedName& text(const char* part) {
    for (std::size_t i = 0; part[i] != 0; ++i) {
      put(static_cast<WCHAR>(static_cast<unsigned char>(part[i])));
    }
    return *this;
  }
  ComposedName& decimal(std::uint32_t value) {
    WCHAR digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<WCHAR>(u'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count != 0) {
      put(digits[--count]);
    }
    return *this;
  }
  // The digits upper-case, most significant first.
  ComposedName& hex(std::uint64_t value, unsigned digits) {
    for (unsigned i = digits; i != 0; --i) {
      const unsigned nibble = static_cast<unsigned>(value >> ((i - 1) * 4)) & 0xF;
      put(static_cast<WCHAR>(nibble < 10 ? u'0' + nibble : u'A' + nibble - 10));
    }
    return *this;
  }

  bool fits() const { return !mFailed; }
  PCWSTR get() const { return mText; }
  std::size_t length() const { return mLength; }

 private:
  void put(WCHAR c) {
    if (mLength >= Characters) {
      mFailed = true;
      return;
    }
    mText[mLength++] = c;
    mText[mLength] = 0;
  }

  WCHAR mText[Characters + 1] = {};
  std::size_t mLength = 0;
  bool mFailed = false;
};

using ValueName = ComposedName<40>;
