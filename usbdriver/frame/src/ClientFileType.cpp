/*
 * Decides from the name in a file object which kind of client file is being opened, and which
 * kinds need an administrator or carry a stream. The name must match a table entry exactly,
 * including case and the leading backslash; no name at all means the generic file.
 */
#include "frame/ClientFileType.h"

#include <cstddef>
#include <string_view>

#include "vncore/Trace.h"

namespace {

struct OpenName {
  std::u16string_view name;
  ClientFileType type;
};

constexpr OpenName kOpenNames[] = {
    {u"\\IO_ASIO", ClientFileType::asioStream},
    {u"\\IO_SINGLE_INSTANCE", ClientFileType::singleInstanceStream},
    {u"\\CONTROL", ClientFileType::control},
    {u"\\FW_UPDATE", ClientFileType::firmwareUpdate},
};

// The longest name printed; a longer one is cut.
constexpr std::size_t kPrintedChars = 63;

void logName(std::u16string_view name) {
  char text[kPrintedChars + 1];
  std::size_t length = 0;
  for (; length < name.size() && length < kPrintedChars; ++length) {
    const char16_t unit = name[length];
    // The name comes from the caller, so anything outside printable ASCII is logged as a question
    // mark.
    text[length] = unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
  }
  text[length] = '\0';
  Core::debugPrint("CreateFile Name: %s\n", text);
}

}  // namespace

ClientFileType getCreateFileType(const FILE_OBJECT* file) {
  if (file == nullptr) {
    return ClientFileType::unknown;
  }
  const UNICODE_STRING& counted = file->FileName;
  // Opening the device itself, with nothing after its name, gives an empty file name.
  if (counted.Length == 0 || counted.Buffer == nullptr) {
    return ClientFileType::generic;
  }
  // Length counts bytes and the buffer need not end in a null: \CONTROL has a Length of 16, which
  // gives 8 characters.
  const std::u16string_view name(reinterpret_cast<const char16_t*>(counted.Buffer), counted.Length / sizeof(char16_t));
  logName(name);
  for (const OpenName& entry : kOpenNames) {
    if (entry.name == name) {
      return entry.type;
    }
  }
  return ClientFileType::unknown;
}

bool needsAdministrator(ClientFileType type) {
  return type == ClientFileType::control || type == ClientFileType::firmwareUpdate;
}

bool isStreamFile(ClientFileType type) {
  return type == ClientFileType::asioStream || type == ClientFileType::singleInstanceStream;
}
