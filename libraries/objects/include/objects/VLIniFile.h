// VLIniFile: one profile (INI) file through the private-profile functions. A whole section can be loaded once and
// its values answered by position; the loaded values are not refreshed until another section is loaded.
#pragma once

#include <cstdint>

class VLCollection;
class VLString;

class VLIniFile {
 public:
  explicit VLIniFile(const char* path);
  VLIniFile(const VLIniFile&) = delete;
  VLIniFile& operator=(const VLIniFile&) = delete;
  ~VLIniFile();

  // Loads the section's values in file order (keys dropped) unless it is the section loaded last (any case).
  void loadSection(const char* section);
  // out := the value at index of the section, or defaultText.
  void valueAt(const char* section, int32_t index, VLString& out, const char* defaultText);
  int32_t intAt(const char* section, int32_t index, int32_t defaultValue);
  int32_t count(const char* section);

  // out := the key's value (at most 255 characters) or defaultText.
  void readString(const char* section, const char* key, VLString& out, const char* defaultText) const;
  int32_t readInt(const char* section, const char* key, int32_t defaultValue) const;
  bool writeString(const char* section, const char* key, const VLString& value) const;
  bool writeInt(const char* section, const char* key, int32_t value) const;
  // Leaves the section without keys.
  void clearSection(const char* section) const;

 private:
  VLString* mpPath;
  VLString* mpSection;
  VLCollection* mpValues;
};
