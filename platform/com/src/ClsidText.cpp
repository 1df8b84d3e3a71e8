/*
 * Spells class identifiers as text, narrow for registry keys and wide for callers of the public
 * function, whose buffer comes from the task allocator defined here too.
 */
#include "ClsidText.h"

#include <cstdlib>

#include "com/ComApi.h"

namespace com {
namespace {

void appendHex(std::string& text, ULONG value, int digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // Highest digit first, leading zeros kept: with 4 digits the shift runs 12, 8, 4, 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text += kDigits[(value >> shift) & 0xF];
  }
}

}  // namespace

std::string clsidText(REFCLSID clsid) {
  std::string text = "{";
  appendHex(text, clsid.Data1, 8);
  text += '-';
  appendHex(text, clsid.Data2, 4);
  text += '-';
  appendHex(text, clsid.Data3, 4);
  text += '-';
  for (int i = 0; i < 8; ++i) {
    // Two bytes of Data4 form the fourth group, the other six the last.
    if (i == 2) {
      text += '-';
    }
    appendHex(text, clsid.Data4[i], 2);
  }
  return text + "}";
}

}  // namespace com

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) {
    return E_INVALIDARG;
  }
  const std::string text = com::clsidText(rclsid);
  auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (wide == nullptr) {
    *lplpsz = nullptr;
    return E_OUTOFMEMORY;
  }
  // The bound includes the terminator.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    wide[i] = static_cast<OLECHAR>(text.c_str()[i]);
  }
  *lplpsz = wide;
  return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // malloc(0) may return null, which would look like lack of memory.
  return std::malloc(cb == 0 ? 1 : cb);
}

void CoTaskMemFree(LPVOID pv) {
  std::free(pv);
}
