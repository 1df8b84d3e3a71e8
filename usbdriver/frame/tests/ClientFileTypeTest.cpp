/*
 * Checks how the open name in a file object selects the client file type, and what of that name
 * reaches the log. The name is a counted UNICODE_STRING, so both the comparison and the print must
 * go by its length and not by a terminator.
 */
#include "frame/ClientFileType.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/LogSink.h"

namespace {

ClientFileType typeOf(std::u16string name) {
  FILE_OBJECT file{};
  file.FileName.Buffer = name.empty() ? nullptr : reinterpret_cast<PWSTR>(name.data());
  // Lengths are in bytes: \CONTROL has 8 characters and gives 16. An empty name gives a null
  // buffer with length 0, which counts as generic.
  file.FileName.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
  file.FileName.MaximumLength = file.FileName.Length;
  return getCreateFileType(&file);
}

TEST(ClientFileType, OpenNamesAreWholeAndCaseSensitive) {
  struct Case {
    std::u16string name;
    ClientFileType type;
  };
  const Case cases[] = {
      {u"", ClientFileType::generic},
      {u"\\IO_ASIO", ClientFileType::asioStream},
      {u"\\IO_SINGLE_INSTANCE", ClientFileType::singleInstanceStream},
      {u"\\CONTROL", ClientFileType::control},
      {u"\\FW_UPDATE", ClientFileType::firmwareUpdate},
      {u"\\io_asio", ClientFileType::unknown},
      {u"\\Control", ClientFileType::unknown},
      {u"\\IO_ASIOX", ClientFileType::unknown},
      {u"\\IO_ASI", ClientFileType::unknown},
      {u"IO_ASIO", ClientFileType::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typeOf(c.name), c.type) << std::string(c.name.begin(), c.name.end());
  }
  EXPECT_EQ(getCreateFileType(nullptr), ClientFileType::unknown);
}

TEST(ClientFileType, TheCountedNameIsPrintedAsABoundedCopy) {
  machine::LogSink::instance().clear();
  // A counted name is not terminated: what follows its length must not reach the log.
  std::u16string text = u"\\CONTROLtrailing";
  FILE_OBJECT file{};
  file.FileName.Buffer = reinterpret_cast<PWSTR>(text.data());
  // The count covers the 8 characters of \CONTROL and leaves "trailing" in the buffer just behind
  // it.
  file.FileName.Length = 8 * sizeof(char16_t);
  file.FileName.MaximumLength = file.FileName.Length;
  EXPECT_EQ(getCreateFileType(&file), ClientFileType::control);
  EXPECT_TRUE(machine::LogSink::instance().contains("CreateFile Name: \\CONTROL\n"));
  EXPECT_FALSE(machine::LogSink::instance().contains("trailing"));

  // The name takes 10000 bytes, which still fits the USHORT length, while the log line shows only
  // its first 63 characters.
  std::u16string longName(5000, u'A');
  EXPECT_EQ(typeOf(longName), ClientFileType::unknown);
  EXPECT_TRUE(machine::LogSink::instance().contains("CreateFile Name: " + std::string(63, 'A') + "\n"));
}

}  // namespace
