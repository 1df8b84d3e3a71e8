/*
 * Reads and writes an INI file in two ways. Access by key goes straight to the profile functions,
 * while access by position works on a cached copy of one section's values. That copy stays as read
 * until a different section is asked for, and the write methods don't touch it.
 */
#include "objects/VLIniFile.h"

#include <memory>

#include "objects/VLCollection.h"
#include "objects/VLScanner.h"
#include "objects/VLString.h"
#include "win32/PrivateProfile.h"

namespace {

constexpr DWORD kSectionBufferSize = 32767;
constexpr DWORD kStringBufferSize = 256;

}  // namespace

VLIniFile::VLIniFile(const char* path)
    : mpPath(new VLString(path)), mpSection(new VLString), mpValues(new VLCollection) {
  // These references are the ones the destructor gives back.
  VLObject::addRef(mpPath);
  VLObject::addRef(mpSection);
  VLObject::addRef(mpValues);
}

VLIniFile::~VLIniFile() {
  mpValues->clear();
  VLObject::release(mpValues);
  VLObject::release(mpSection);
  VLObject::release(mpPath);
}

// Compares lower-cased names, so asking for "Main" after "MAIN" reuses the cached values.
void VLIniFile::loadSection(const char* section) {
  VLString name(section);
  name.toLower();
  if (name.equals(*mpSection)) {
    return;
  }
  mpValues->clear();
  mpSection->assign(name);
  const auto buffer = std::make_unique<char[]>(kSectionBufferSize);
  // Windows returns the entries as zero-terminated strings in a row, with one more zero at the
  // end.
  const DWORD length = GetPrivateProfileSectionA(section, buffer.get(), kSectionBufferSize, mpPath->text());
  const VLScanner scanner;
  VLString key;
  for (DWORD position = 0; position < length && buffer[position] != 0;) {
    const VLString entry(buffer.get() + position);
    // Steps over the text and its terminator: for "a=1" and "b=22" the positions are 0, 4 and 9.
    position += static_cast<DWORD>(entry.length()) + 1;
    const char* rest = scanner.nextToken(entry.text(), key, '=');
    // The key is dropped, so a value can be found only by its place in the section.
    mpValues->add(new VLString(rest));
  }
}

void VLIniFile::valueAt(const char* section, int32_t index, VLString& out, const char* defaultText) {
  loadSection(section);
  // The cast holds because loadSection puts nothing but VLString objects into the collection. An
  // index out of range gives null, and so the default.
  const auto* value = static_cast<const VLString*>(mpValues->at(index));
  out.assign(value != nullptr ? value->text() : defaultText);
}

int32_t VLIniFile::intAt(const char* section, int32_t index, int32_t defaultValue) {
  loadSection(section);
  const auto* value = static_cast<const VLString*>(mpValues->at(index));
  return value != nullptr ? value->toInt() : defaultValue;
}

int32_t VLIniFile::count(const char* section) {
  loadSection(section);
  return mpValues->count();
}

// The buffer holds 255 characters and the terminator; longer values are cut.
void VLIniFile::readString(const char* section, const char* key, VLString& out, const char* defaultText) const {
  char buffer[kStringBufferSize];
  GetPrivateProfileStringA(section, key, defaultText, buffer, kStringBufferSize, mpPath->text());
  out.assign(buffer);
}

int32_t VLIniFile::readInt(const char* section, const char* key, int32_t defaultValue) const {
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, defaultValue, mpPath->text()));
}

bool VLIniFile::writeString(const char* section, const char* key, const VLString& value) const {
  return WritePrivateProfileStringA(section, key, value.text(), mpPath->text()) != FALSE;
}

// Stores the number as text through writeString, whose result it passes on.
bool VLIniFile::writeInt(const char* section, const char* key, int32_t value) const {
  VLString text;
  text.fromInt(value);
  return writeString(section, key, text);
}

void VLIniFile::clearSection(const char* section) const {
  WritePrivateProfileSectionA(section, "", mpPath->text());
}
