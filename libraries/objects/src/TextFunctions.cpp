/*
 * Compares and searches text while accepting null pointers, and cuts a path into four parts. The
 * comparisons treat null as empty text, whereas findText answers null when either argument is
 * null.
 */
#include "objects/TextFunctions.h"

#include <strings.h>

#include <cstring>

#include "objects/VLString.h"

namespace {

void setPart(VLString* out, const VLString& path, const char* begin, const char* end) {
  if (out != nullptr) {
    path.mid(*out, static_cast<int32_t>(begin - path.text()), static_cast<int32_t>(end - begin));
  }
}

}  // namespace

int compareTextNoCase(const char* a, const char* b) {
  return strcasecmp(a == nullptr ? "" : a, b == nullptr ? "" : b);
}

int compareTextNoCaseN(const char* a, const char* b, std::size_t n) {
  return strncasecmp(a == nullptr ? "" : a, b == nullptr ? "" : b, n);
}

const char* findText(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) {
    return nullptr;
  }
  return std::strstr(text, part);
}

// The four parts adjoin without gaps: "C:\a.b\file.tar.gz" gives "C:", "\a.b\", "file.tar" and
// ".gz". A null output is skipped.
void splitPath(const char* path, VLString* drive, VLString* folder, VLString* name, VLString* extension) {
  const VLString whole(path);
  const char* begin = whole.text();
  const char* end = begin + whole.length();
  const char* folderStart = (whole.length() >= 2 && begin[1] == ':') ? begin + 2 : begin;
  const char* nameStart = folderStart;
  for (const char* p = folderStart; p < end; ++p) {
    if (*p == '\\' || *p == '/') {
      nameStart = p + 1;
    }
  }
  const char* extensionStart = end;
  // Starts at the name, so a dot in a folder is not taken for an extension; the last dot wins.
  for (const char* p = nameStart; p < end; ++p) {
    if (*p == '.') {
      extensionStart = p;
    }
  }
  setPart(drive, whole, begin, folderStart);
  setPart(folder, whole, folderStart, nameStart);
  setPart(name, whole, nameStart, extensionStart);
  setPart(extension, whole, extensionStart, end);
}
