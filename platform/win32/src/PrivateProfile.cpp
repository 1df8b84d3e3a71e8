/*
 * Reads and writes INI files for the private profile calls. Each call takes profileMutex and, once
 * its arguments pass, loads the named file into a Profile, a list of parsed Lines, then answers
 * from it or edits it and writes it back whole. Nothing is cached between calls. Because the lock
 * covers load, edit and save, two writers in this program cannot undo each other's change.
 * Sections and keys are found by index, with -1 for a missing one.
 */
#include "win32/PrivateProfile.h"
#include "win32/ProfileFolder.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

std::mutex profileMutex;
// Guarded by profileMutex. While it is empty, a bare file name is opened relative to the program's
// current directory.
std::string profileFolder;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

bool sameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Null counts as having no break, so optional arguments can be passed as they are. A break inside
// a value would be read back as a separate line.
bool hasLineBreak(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

std::string resolvePath(const char* fileName) {
  std::string path(fileName);
  // Only a bare name goes to the profile folder: "a.ini" becomes folder/a.ini, while "sub\a.ini"
  // becomes sub/a.ini and is not placed under it.
  if (path.find_first_of("\\/") == std::string::npos) {
    return profileFolder.empty() ? path : profileFolder + "/" + path;
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

struct Line {
  enum class Kind { Other, Section, Key };

  // The parsed fields are filled only here, from text, and save() writes text alone. To change a
  // line, put a new Line in its place rather than editing a field.
  explicit Line(std::string raw) : text(std::move(raw)) {
    const std::string trimmed = trim(text);
    if (trimmed.empty() || trimmed[0] == ';') {
      return;
    }
    if (trimmed[0] == '[') {
      kind = Kind::Section;
      const size_t close = trimmed.find(']');
      // For "[ a ]" the closing bracket is at 4, so 3 characters are taken and trimmed to "a".
      // Without a closing bracket the rest of the line is the name.
      name = trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      return;
    }
    kind = Kind::Key;
    const size_t equals = trimmed.find('=');
    hasEquals = equals != std::string::npos;
    // The first equals sign splits the line, so "a = b = c" has the value "b = c". Without one,
    // the whole line is the name.
    name = trim(trimmed.substr(0, equals));
    value = hasEquals ? trim(trimmed.substr(equals + 1)) : std::string();
  }

  // The line as a section lists it.
  std::string entry() const { return hasEquals ? name + "=" + value : name; }

  std::string text;
  Kind kind = Kind::Other;
  std::string name;
  std::string value;
  bool hasEquals = false;
};

// One profile file, loaded whole and written back whole.
class Profile {
 public:
  explicit Profile(const char* fileName) : mPath(resolvePath(fileName)) {
    std::ifstream file(mPath, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      // getline stops at the line feed only, so the carriage return is dropped here; save() adds
      // it again, which also turns bare line feeds into CRLF.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      mLines.emplace_back(line);
    }
  }

  bool save() const {
    std::ofstream file(mPath, std::ios::binary | std::ios::trunc);
    for (const Line& line : mLines) {
      file << line.text << "\r\n";
    }
    // Flushing first brings out errors from buffered writes before good() is asked.
    file.flush();
    return file.good();
  }

  // Index of the section's header line, or -1.
  long findSection(const std::string& name) const {
    for (size_t i = 0; i < mLines.size(); ++i) {
      if (mLines[i].kind == Line::Kind::Section && sameName(mLines[i].name, name)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }

  // Index after the section's last line.
  size_t sectionEnd(long section) const {
    size_t i = static_cast<size_t>(section) + 1;
    while (i < mLines.size() && mLines[i].kind != Line::Kind::Section) {
      ++i;
    }
    return i;
  }

  // Accepts the -1 of findSection, so the two calls can be nested. The first match wins when a key
  // is repeated.
  long findKey(long section, const std::string& key) const {
    if (section < 0) {
      return -1;
    }
    for (size_t i = static_cast<size_t>(section) + 1; i < sectionEnd(section); ++i) {
      if (mLines[i].kind == Line::Kind::Key && sameName(mLines[i].name, key)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }

  std::vector<std::string> sectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : mLines) {
      // The pointer difference is the line's own index. It equals findSection's result only for
      // the first header of a name, so a repeated section is listed once.
      if (line.kind == Line::Kind::Section && findSection(line.name) == &line - mLines.data()) {
        names.push_back(line.name);
      }
    }
    return names;
  }

  std::vector<std::string> sectionEntries(long section, bool keysOnly) const {
    std::vector<std::string> entries;
    if (section < 0) {
      return entries;
    }
    for (size_t i = static_cast<size_t>(section) + 1; i < sectionEnd(section); ++i) {
      if (mLines[i].kind == Line::Kind::Key) {
        entries.push_back(keysOnly ? mLines[i].name : mLines[i].entry());
      }
    }
    return entries;
  }

  const Line& line(long index) const { return mLines[static_cast<size_t>(index)]; }

  // The header of the section, added at the end of the file when missing.
  long ensureSection(const std::string& name) {
    const long section = findSection(name);
    if (section >= 0) {
      return section;
    }
    mLines.emplace_back("[" + name + "]");
    return static_cast<long>(mLines.size()) - 1;
  }

  void setKey(const std::string& section, const std::string& key, const std::string& value) {
    const long header = ensureSection(section);
    const long existing = findKey(header, key);
    if (existing >= 0) {
      // The key keeps the spelling it has in the file, but spaces around the equals sign go.
      mLines[static_cast<size_t>(existing)] = Line(mLines[static_cast<size_t>(existing)].name + "=" + value);
      return;
    }
    size_t insertAt = sectionEnd(header);
    // New keys go above the blank lines that end the section, so the gap before the next header
    // stays. With the header at 0, a key at 1, a blank at 2 and the next header at 3, insertAt
    // moves from 3 to 2.
    while (insertAt > static_cast<size_t>(header) + 1 && trim(mLines[insertAt - 1].text).empty()) {
      --insertAt;
    }
    mLines.insert(mLines.begin() + static_cast<long>(insertAt), Line(key + "=" + value));
  }

  void eraseLine(long index) { mLines.erase(mLines.begin() + index); }

  void eraseSection(long section) {
    mLines.erase(mLines.begin() + section, mLines.begin() + static_cast<long>(sectionEnd(section)));
  }

  // The header line stays as it is, while comments and blank lines below it go along with the
  // keys.
  void replaceSectionBody(const std::string& section, const std::vector<std::string>& body) {
    const long header = ensureSection(section);
    mLines.erase(mLines.begin() + header + 1, mLines.begin() + static_cast<long>(sectionEnd(header)));
    std::vector<Line> lines(body.begin(), body.end());
    mLines.insert(mLines.begin() + header + 1, lines.begin(), lines.end());
  }

 private:
  std::string mPath;
  std::vector<Line> mLines;
};

// Copies NUL-terminated entries and a final NUL; a list that does not fit is cut and ends with two NULs.
DWORD copyList(const std::vector<std::string>& entries, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  DWORD position = 0;
  for (const std::string& entry : entries) {
    // The 2 covers this entry's NUL and the list's final one. "ab" and "c" just fit in 6
    // characters and return 5, the final NUL not counted.
    if (static_cast<unsigned long long>(position) + entry.size() + 2 > size) {
      // After a full fit position can already be size - 1, so the subtraction is guarded against
      // unsigned wraparound: with size 4, "ab" leaves position at 3 and the next entry gets no
      // room.
      const DWORD room = size - 2 > position ? size - 2 - position : 0;
      std::memcpy(buffer + position, entry.data(), std::min<size_t>(room, entry.size()));
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::memcpy(buffer + position, entry.data(), entry.size());
    position += static_cast<DWORD>(entry.size());
    buffer[position++] = 0;
  }
  buffer[position] = 0;
  if (position == 0) {
    buffer[1] = 0;
  }
  return position;
}

DWORD copyText(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = 0;
  return count;
}

std::string unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string withoutTrailingBlanks(const char* text) {
  std::string result(text == nullptr ? "" : text);
  while (!result.empty() && isBlank(result.back())) {
    result.pop_back();
  }
  return result;
}

// The key's unquoted value when the key exists.
bool lookUp(const Profile& profile, const char* section, const char* key, std::string& value) {
  const long index = profile.findKey(profile.findSection(trim(section)), trim(key));
  if (index < 0) {
    return false;
  }
  value = unquote(profile.line(index).value);
  return true;
}

}  // namespace

DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  std::lock_guard lock(profileMutex);
  if (lpAppName == nullptr || lpFileName == nullptr) {
    return copyList({}, lpReturnedString, nSize);
  }
  const Profile profile(lpFileName);
  return copyList(profile.sectionEntries(profile.findSection(trim(lpAppName)), false), lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  std::lock_guard lock(profileMutex);
  if (lpFileName == nullptr) {
    return copyText(withoutTrailingBlanks(lpDefault), lpReturnedString, nSize);
  }
  const Profile profile(lpFileName);
  if (lpAppName == nullptr) {
    return copyList(profile.sectionNames(), lpReturnedString, nSize);
  }
  if (lpKeyName == nullptr) {
    return copyList(profile.sectionEntries(profile.findSection(trim(lpAppName)), true), lpReturnedString, nSize);
  }
  std::string value;
  // The default applies only when the key is missing; a key with an empty value returns an empty
  // text.
  if (!lookUp(profile, lpAppName, lpKeyName, value)) {
    value = withoutTrailingBlanks(lpDefault);
  }
  return copyText(value, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  std::lock_guard lock(profileMutex);
  if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) {
    return static_cast<UINT>(nDefault);
  }
  std::string value;
  if (!lookUp(Profile(lpFileName), lpAppName, lpKeyName, value) || value.empty()) {
    return static_cast<UINT>(nDefault);
  }
  // strtol stops at the first character that is no digit, so "12ab" gives 12 and "ab" gives 0, not
  // nDefault. Clamping keeps a value beyond INT at its limit, and -1 comes back as 4294967295.
  const long number = std::strtol(value.c_str(), nullptr, 10);
  return static_cast<UINT>(static_cast<INT>(std::clamp<long>(number, INT_MIN, INT_MAX)));
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
  std::lock_guard lock(profileMutex);
  if (lpAppName == nullptr || lpFileName == nullptr || hasLineBreak(lpAppName) || hasLineBreak(lpKeyName) ||
      hasLineBreak(lpString)) {
    return FALSE;
  }
  Profile profile(lpFileName);
  const std::string section = trim(lpAppName);
  // A null key removes the whole section and a null string removes one key. When there is nothing
  // to remove, the call succeeds without writing the file.
  if (lpKeyName == nullptr) {
    const long header = profile.findSection(section);
    if (header < 0) {
      return TRUE;
    }
    profile.eraseSection(header);
  } else if (lpString == nullptr) {
    const long key = profile.findKey(profile.findSection(section), trim(lpKeyName));
    if (key < 0) {
      return TRUE;
    }
    profile.eraseLine(key);
  } else {
    profile.setKey(section, trim(lpKeyName), lpString);
  }
  return profile.save() ? TRUE : FALSE;
}

BOOL WritePrivateProfileSectionA(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName) {
  std::lock_guard lock(profileMutex);
  if (lpAppName == nullptr || lpFileName == nullptr || hasLineBreak(lpAppName)) {
    return FALSE;
  }
  Profile profile(lpFileName);
  const std::string section = trim(lpAppName);
  if (lpString == nullptr) {
    const long header = profile.findSection(section);
    if (header < 0) {
      return TRUE;
    }
    profile.eraseSection(header);
    return profile.save() ? TRUE : FALSE;
  }
  std::vector<std::string> body;
  // Entries follow one another, each with its own NUL, and an empty one ends the list:
  // "a=1\0b=2\0\0" holds two. The checks finish before the profile's lines change.
  for (const char* entry = lpString; *entry != 0; entry += std::strlen(entry) + 1) {
    if (hasLineBreak(entry)) {
      return FALSE;
    }
    body.emplace_back(entry);
  }
  // An empty body leaves the bare header, unlike a null string, which removes the section.
  profile.replaceSectionBody(section, body);
  return profile.save() ? TRUE : FALSE;
}

namespace win32 {

void setProfileFolder(const std::string& folder) {
  std::lock_guard lock(profileMutex);
  profileFolder = folder;
}

}  // namespace win32
