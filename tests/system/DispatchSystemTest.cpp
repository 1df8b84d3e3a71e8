// tarvusb's property requests as clients send them through DeviceIoControl: the sub-codes and their answers,
// values bounded before they are stored, the access each sub-code needs, the notifications a change sends, and
// the exclusive input and master file of stream files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OpenFiles.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "machine/Process.h"
#include "records/DeviceControls.h"
#include "records/DispatchRecord.h"
#include "testing/MachineThreads.h"
#include "usbspec/UsbDescriptors.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using Token = machine::Process::Token;

struct Reply {
  DWORD error;
  DWORD bytes;
  DispatchRecord record;
};

class DispatchSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    hardware::FamilyModel family = hardware::familyModel(familyKey());
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.key);
    mVendor = identity.idVendor;
    mProduct = identity.idProduct;
    bind(hardwareId(mVendor, mProduct));
    mModel = family.device;
    mDevice = plug(mModel);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
    mUser = machine::Process::create(Token::standardUser);
  }

  void TearDown() override {
    mFiles.closeAll();
    mUser.reset();
    unplug();
    SystemMachine::TearDown();
  }

  virtual hardware::FamilyKey familyKey() const { return hardware::FamilyKey::classCompliant; }

  HANDLE open(const std::u16string& name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return mFiles.open(mUser, mPath + name, access);
  }

  // A record of code with the given first words, the rest of the payload filled with 0xEE.
  static DispatchRecord recordOf(std::int32_t code, std::vector<ULONG> words = {}) {
    DispatchRecord record;
    record.mCode = code;
    std::memset(record.mPayload, 0xEE, sizeof record.mPayload);
    for (std::size_t i = 0; i < words.size(); ++i) {
      record.setWord(i + 1, words[i]);
    }
    return record;
  }

  // Sends the record in and receives it back in a buffer of outLength bytes.
  Reply send(HANDLE handle, const DispatchRecord& record, ULONG code = VLIOCTL_DISPATCH,
             DWORD outLength = sizeof(DispatchRecord)) {
    Reply reply{ERROR_SUCCESS, 0, record};
    std::vector<BYTE> out(outLength, 0xCD);
    testkit::runIn(mUser, [&] {
      DWORD bytes = 0;
      DispatchRecord in = record;
      const BOOL ok = DeviceIoControl(handle, code, &in, sizeof in, out.data(), outLength, &bytes, nullptr);
      reply.error = ok ? ERROR_SUCCESS : GetLastError();
      reply.bytes = bytes;
    });
    if (reply.bytes == sizeof(DispatchRecord)) {
      std::memcpy(&reply.record, out.data(), sizeof reply.record);
    }
    return reply;
  }

  Reply send(HANDLE handle, std::int32_t code, std::vector<ULONG> words = {}) {
    return send(handle, recordOf(code, std::move(words)));
  }

  // The pending notification of a generic file, taken.
  std::pair<ULONG, ULONG> takeNotification(HANDLE generic) {
    ULONG answer[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    testkit::runIn(mUser, [&] {
      DWORD bytes = 0;
      EXPECT_TRUE(
          DeviceIoControl(generic, VLIOCTL_GET_NOTIFICATION, nullptr, 0, answer, sizeof answer, &bytes, nullptr));
    });
    return {answer[0], answer[1]};
  }

  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  USHORT mVendor = 0;
  USHORT mProduct = 0;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  std::shared_ptr<machine::Process> mUser;
  OpenFiles mFiles;
};

// Each sub-code's status and answer words; the words a code does not name keep what the client sent, and a
// failure returns no bytes.
TEST_F(DispatchSystemTest, SubCodesAnswerTheirWords) {
  HANDLE generic = open(u"");
  const Reply format = send(generic, 8);
  ASSERT_EQ(format.error, ERROR_SUCCESS) << log();
  const ULONG rate = format.record.word(1);
  EXPECT_NE(rate, 0u);
  constexpr ULONG kSent = 0xEEEEEEEE;
  struct Case {
    const char* what;
    std::int32_t code;
    std::vector<ULONG> words;
    DWORD error;
    std::vector<std::optional<ULONG>> answer;  // w1, w2, ...; nullopt: not checked
  };
  const Case cases[] = {
      {"nothing", 0, {}, ERROR_SUCCESS, {kSent, kSent}},
      {"digital-out selector", 2, {}, ERROR_SUCCESS, {0u, kSent}},
      {"configuration past the count", 7, {64}, ERROR_INVALID_PARAMETER, {}},
      {"configuration far past the count", 7, {0xFFFFFFFF}, ERROR_INVALID_PARAMETER, {}},
      {"performance data", 10, {}, ERROR_SUCCESS, {3u, 3u, kSent}},
      {"panel flag 3", 12, {3}, ERROR_INVALID_PARAMETER, {}},
      {"panel flag -1", 12, {0xFFFFFFFF}, ERROR_INVALID_PARAMETER, {}},
      {"clock source", 13, {}, ERROR_SUCCESS, {0u, kSent}},
      {"no forced rate", 15, {}, ERROR_SUCCESS, {1u, rate, kSent}},
      {"driver version", 20, {}, ERROR_SUCCESS, {0x02095D01u, kSent}},
      {"firmware text, none read", 22, {}, ERROR_SUCCESS, {0u, 0u, 0u, 0u, kSent}},
      {"USB1Mode", 23, {}, ERROR_SUCCESS, {0u}},
      {"digital-out mode", 25, {}, ERROR_SUCCESS, {0u}},
      {"exclusive input is a stream file's", 27, {}, ERROR_INVALID_PARAMETER, {}},
      {"master file is a stream file's", 30, {1}, ERROR_INVALID_PARAMETER, {}},
      {"status pipe", 32, {5}, ERROR_SUCCESS, {0u, kSent}},
      {"TQ49K pair", 41, {}, ERROR_SUCCESS, {0x000C000Cu, kSent}},
      {"buffer size", 48, {}, ERROR_SUCCESS, {256u, 0u, kSent}},
      {"Spanholt name", 50, {}, ERROR_SUCCESS, {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, kSent}},
      {"settings ready", 52, {}, ERROR_SUCCESS, {1u}},
      {"no interrupt streaming", 53, {}, ERROR_SUCCESS, {0u}},
      {"no streaming-mode switching", 54, {}, ERROR_SUCCESS, {0u}},
      {"streaming mode", 55, {}, ERROR_SUCCESS, {0u}},
      {"first code past the table", 57, {}, ERROR_INVALID_PARAMETER, {}},
      {"last code before 4711", 4710, {}, ERROR_INVALID_PARAMETER, {}},
      {"4711 does nothing", 4711, {7}, ERROR_SUCCESS, {7u, kSent}},
      {"4712", 4712, {}, ERROR_INVALID_PARAMETER, {}},
      {"negative code", -1, {}, ERROR_INVALID_PARAMETER, {}},
      {"lowest code", INT32_MIN, {}, ERROR_INVALID_PARAMETER, {}},
      {"codec register of a device without codecs", 35, {}, ERROR_INVALID_PARAMETER, {}},
      {"channel map, the defaults", 43, {}, ERROR_SUCCESS, {0xA0u, 0xA1u, 0xFFu, 0xFFu}},
      {"format and channel map",
       47,
       {},
       ERROR_SUCCESS,
       {rate, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0xA0u, 0xA1u}},
      {"foot switch mode and function", 39, {}, ERROR_SUCCESS, {0u, kSent}},
      {"TQ4XX status, switches and format", 38, {}, ERROR_SUCCESS, {0u, 0u, rate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = send(generic, c.code, c.words);
    EXPECT_EQ(reply.error, c.error) << log();
    EXPECT_EQ(reply.bytes, c.error == ERROR_SUCCESS ? sizeof(DispatchRecord) : 0u);
    EXPECT_EQ(reply.record.mCode, c.code);
    for (std::size_t i = 0; i < c.answer.size(); ++i) {
      if (c.answer[i].has_value()) {
        EXPECT_EQ(reply.record.word(i + 1), *c.answer[i]) << "w" << i + 1;
      }
    }
  }

  // Texts and the descriptor record, as the device gave them.
  char text[256] = {};
  testkit::runIn(mUser, [&] {
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(generic, VLIOCTL_READ_PRODUCT_STRING, nullptr, 0, text, sizeof text, &bytes, nullptr));
  });
  const Reply product = send(generic, 17);
  EXPECT_STREQ(reinterpret_cast<const char*>(product.record.mPayload), text);
  EXPECT_NE(text[0], 0);
  EXPECT_EQ(product.record.mPayload[sizeof product.record.mPayload - 1], 0);
  const Reply descriptor = send(generic, 19);
  EXPECT_EQ(descriptor.record.word(2) >> 16, mVendor);
  EXPECT_EQ(descriptor.record.word(3) & 0xFFFF, mProduct);
  // The channel-configuration table, entry by entry up to its count.
  const ULONG count = send(generic, 6).record.word(1);
  if (count > 0) {
    EXPECT_EQ(send(generic, 7, {count - 1}).error, ERROR_SUCCESS);
  }
  EXPECT_EQ(send(generic, 7, {count}).error, ERROR_INVALID_PARAMETER);
}

// Values a client sends are bounded before they are stored: refused, or clamped and answered as stored.
TEST_F(DispatchSystemTest, OutOfRangeValuesAreRefusedOrClamped) {
  HANDLE generic = open(u"");
  const ULONG inChannels = send(generic, 8).record.word(2);
  // A route entry must name a channel of its direction; the entry index is taken modulo 32.
  EXPECT_EQ(send(generic, 34, {1, 3, inChannels}).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(send(generic, 34, {1, 3, 0xFFFFFFFF}).error, ERROR_INVALID_PARAMETER);
  ASSERT_GT(inChannels, 1u);
  EXPECT_EQ(send(generic, 34, {1, 35, inChannels - 1}).error, ERROR_SUCCESS) << log();
  EXPECT_EQ(send(generic, 33, {1, 3}).record.word(3), inChannels - 1);
  EXPECT_EQ(send(generic, 34, {0, 0, 0}).error, ERROR_SUCCESS);

  // Buffer size 32..4096, force 0 or 1.
  struct Case {
    ULONG size, force, storedSize, storedForce;
  };
  for (const Case& c : {Case{8, 5, 32, 1}, Case{100000, 0, 4096, 0}, Case{512, 1, 512, 1}}) {
    const Reply reply = send(generic, 49, {c.size, c.force});
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.record.word(1), c.storedSize);
    EXPECT_EQ(reply.record.word(2), c.storedForce);
    const Reply read = send(generic, 48);
    EXPECT_EQ(read.record.word(1), c.storedSize);
    EXPECT_EQ(read.record.word(2), c.storedForce);
  }

  // Performance values out of range keep the stored ones.
  const Reply performance = send(generic, 11, {9, 1});
  EXPECT_EQ(performance.error, ERROR_SUCCESS);
  EXPECT_EQ(performance.record.word(1), 3u);
  EXPECT_EQ(performance.record.word(2), 3u);

  // A stream format with far too many channels is held to 32 per direction.
  const Reply current = send(generic, 8);
  EXPECT_EQ(
      send(generic, 9, {current.record.word(1), 1000, current.record.word(3), 1000, current.record.word(5)}).error,
      ERROR_SUCCESS);
  EXPECT_NE(log().find("EPT_SetCurrentConfig"), std::string::npos);
  const Reply after = send(generic, 8);
  EXPECT_LE(after.record.word(2), 32u);
  EXPECT_LE(after.record.word(4), 32u);
}

// The buffer size's notification goes out once per change, and a repeat sends none.
TEST_F(DispatchSystemTest, BufferSizeChangeNotifiesOnce) {
  HANDLE generic = open(u"");
  takeNotification(generic);
  const Reply reply = send(generic, 49, {8, 0});
  EXPECT_EQ(reply.record.word(1), 32u);
  EXPECT_EQ(takeNotification(generic), std::make_pair(8u, 0u));
  send(generic, 49, {8, 0});
  EXPECT_EQ(takeNotification(generic), std::make_pair(0u, 0u));
  // Two changes before a fetch are one notification.
  send(generic, 49, {64, 0});
  send(generic, 11, {2, 4});
  EXPECT_EQ(takeNotification(generic), std::make_pair(8u, 0u));
  EXPECT_EQ(takeNotification(generic), std::make_pair(0u, 0u));
}

// A Trellis-compatible device, whose mode settings (clock source, USB1Mode, digital-out mode and selector, the
// TQ49K pair) the settings store keeps.
class TrellisDispatchSystemTest : public DispatchSystemTest {
 protected:
  hardware::FamilyKey familyKey() const override { return hardware::FamilyKey::zelm20; }
};

// What a client changes stays with the device: changed, the device unplugged and the driver unloaded with it,
// then the device plugged again into a driver loaded anew, every value reads back as it was before.
TEST_F(TrellisDispatchSystemTest, ClientSettingsSurviveAnUnplugAndAReloadedDriver) {
  struct Setting {
    const char* what;
    std::int32_t set;
    std::vector<ULONG> words;
    std::int32_t get;
    std::size_t answerWords;
  };
  // Performance data first: that code saves the settings itself, the others leave the saving to the removal.
  const Setting settings[] = {
      {"performance data", 11, {2, 4}, 10, 2}, {"digital-out selector", 3, {1}, 2, 1},
      {"clock source", 14, {1}, 13, 1},        {"USB1Mode", 24, {1}, 23, 1},
      {"digital-out mode", 26, {1}, 25, 1},    {"TQ49K pair", 42, {0x00050007}, 41, 1},
      {"buffer size", 49, {512, 1}, 48, 2},
  };
  HANDLE generic = open(u"");
  std::vector<std::vector<ULONG>> before;
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(send(generic, s.set, s.words).error, ERROR_SUCCESS) << log();
    const Reply reply = send(generic, s.get);
    ASSERT_EQ(reply.error, ERROR_SUCCESS);
    std::vector<ULONG> words;
    for (std::size_t i = 0; i < s.answerWords; ++i) {
      words.push_back(reply.record.word(i + 1));
    }
    before.push_back(words);
  }
  mFiles.closeAll();
  unplug();
  manager().waitForIdle();
  ASSERT_FALSE(manager().isLoaded(kTarvusb)) << "the driver went with its last device";
  mDevice = plug(mModel);
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  mPath = tarvikInterfacePath();
  generic = open(u"");
  for (std::size_t n = 0; n < std::size(settings); ++n) {
    SCOPED_TRACE(settings[n].what);
    const Reply reply = send(generic, settings[n].get);
    ASSERT_EQ(reply.error, ERROR_SUCCESS);
    for (std::size_t i = 0; i < settings[n].answerWords; ++i) {
      EXPECT_EQ(reply.record.word(i + 1), before[n][i]) << "w" << i + 1;
    }
  }
}

// Reading codes need read access, changing codes write access; a refusal is logged and returns nothing.
TEST_F(DispatchSystemTest, AccessIsDecidedPerSubCode) {
  HANDLE readOnly = open(u"", GENERIC_READ);
  HANDLE writeOnly = open(u"", GENERIC_WRITE);
  HANDLE asioReadOnly = open(u"\\IO_ASIO", GENERIC_READ);
  struct Case {
    HANDLE handle;
    std::int32_t code;
    std::vector<ULONG> words;
    DWORD error;
  };
  const Case cases[] = {
      {readOnly, 20, {}, ERROR_SUCCESS},
      {readOnly, 48, {}, ERROR_SUCCESS},
      {readOnly, 49, {64, 0}, ERROR_ACCESS_DENIED},
      {readOnly, 1, {}, ERROR_ACCESS_DENIED},
      {readOnly, 34, {1, 0, 0}, ERROR_ACCESS_DENIED},
      {readOnly, 56, {1}, ERROR_ACCESS_DENIED},
      {writeOnly, 20, {}, ERROR_ACCESS_DENIED},
      {writeOnly, 49, {64, 0}, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Reply reply = send(c.handle, c.code, c.words);
    EXPECT_EQ(reply.error, c.error) << log();
    EXPECT_EQ(reply.bytes, c.error == ERROR_SUCCESS ? sizeof(DispatchRecord) : 0u);
  }
  EXPECT_NE(log().find("VLIOCTL_DISPATCH code 49 refused: access denied"), std::string::npos);
  EXPECT_EQ(send(readOnly, 48).record.word(1), 64u);
  // The streaming codes alike: a read-only stream file may ask but not take.
  EXPECT_EQ(send(asioReadOnly, recordOf(27), VLIOCTL_DISPATCH_STREAMING).error, ERROR_SUCCESS);
  EXPECT_EQ(send(asioReadOnly, recordOf(28, {1, 0}), VLIOCTL_DISPATCH_STREAMING).error, ERROR_ACCESS_DENIED);
  EXPECT_NE(log().find("VLIOCTL_DISPATCH_STREAMING code 28 refused: access denied"), std::string::npos);
}

// A record of any other length is refused and logged, with nothing done.
TEST_F(DispatchSystemTest, ARecordOfTheWrongLengthIsRefused) {
  HANDLE generic = open(u"");
  const Reply shortRecord = send(generic, recordOf(49, {1024, 0}), VLIOCTL_DISPATCH, 256);
  EXPECT_EQ(shortRecord.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(shortRecord.bytes, 0u);
  EXPECT_NE(log().find("VLIOCTL_DISPATCH size mismatch. expected:260 given:256"), std::string::npos);
  EXPECT_EQ(send(generic, 48).record.word(1), 256u);
  EXPECT_EQ(send(generic, recordOf(27), VLIOCTL_DISPATCH_STREAMING, 261).error, ERROR_INVALID_PARAMETER);
  EXPECT_NE(log().find("VLIOCTL_DISPATCH_STREAMING size mismatch. expected:260 given:261"), std::string::npos);
}

// The exclusive input and the master file belong to one stream file at a time; a zero from any of them clears.
TEST_F(DispatchSystemTest, ExclusiveInputAndMasterFileAreClearedByAnyStreamFile) {
  HANDLE first = open(u"\\IO_ASIO");
  HANDLE second = open(u"\\IO_ASIO");
  HANDLE generic = open(u"");
  auto streaming = [&](HANDLE handle, std::int32_t code, std::vector<ULONG> words = {}) {
    const Reply reply = send(handle, recordOf(code, std::move(words)), VLIOCTL_DISPATCH_STREAMING);
    EXPECT_EQ(reply.error, ERROR_SUCCESS) << log();
    return reply.record.word(1);
  };
  EXPECT_EQ(send(generic, recordOf(27), VLIOCTL_DISPATCH_STREAMING).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(send(first, recordOf(31), VLIOCTL_DISPATCH_STREAMING).error, ERROR_INVALID_PARAMETER);

  EXPECT_EQ(streaming(first, 27), 0u);
  EXPECT_EQ(streaming(first, 28, {0x1234, 0x5678}), 1u);
  EXPECT_EQ(streaming(first, 27), 1u);
  EXPECT_EQ(streaming(second, 27), 0u);
  EXPECT_EQ(streaming(second, 28, {0, 0}), 0u);
  EXPECT_EQ(streaming(first, 27), 0u);
  EXPECT_EQ(streaming(second, 28, {0, 1}), 1u);
  EXPECT_EQ(streaming(first, 27), 0u);

  EXPECT_EQ(streaming(first, 30, {1}), 1u);
  EXPECT_EQ(streaming(first, 29), 1u);
  EXPECT_EQ(streaming(second, 29), 0u);
  EXPECT_EQ(streaming(second, 30, {0}), 0u);
  EXPECT_EQ(streaming(first, 29), 0u);
}

// The channel map a client writes is kept as route-code bytes, told once per change and read back; the codec
// registers of a device without codecs are refused whatever the record names.
TEST_F(DispatchSystemTest, ChannelMapRoundTripsAndCodecRegistersAreBounded) {
  HANDLE generic = open(u"");
  takeNotification(generic);
  std::vector<ULONG> map(16, 0xFF);
  map[0] = 0xA1;
  map[1] = 0x7FFFFFA0;
  map[8] = 0x21;
  const Reply written = send(generic, 44, map);
  ASSERT_EQ(written.error, ERROR_SUCCESS) << log();
  EXPECT_EQ(written.record.word(1), 0xA1u);
  EXPECT_EQ(written.record.word(2), 0xA0u);
  EXPECT_EQ(written.record.word(17), 0xEEEEEEEEu);
  EXPECT_EQ(takeNotification(generic), std::make_pair(16384u, 0u));
  EXPECT_EQ(send(generic, 44, map).error, ERROR_SUCCESS);
  EXPECT_EQ(takeNotification(generic), std::make_pair(0u, 0u));
  const Reply read = send(generic, 43);
  EXPECT_EQ(read.record.word(2), 0xA0u);
  EXPECT_EQ(read.record.word(9), 0x21u);
  // Only a generation 1 device is sent the map.
  for (const hardware::ControlRecord& record : mModel->controlLog()) {
    EXPECT_FALSE(record.setup.bmRequestType == 0x41 && record.setup.bRequest == 1);
  }

  const Reply format = send(generic, 47);
  std::vector<ULONG> unavailable = {format.record.word(1) + 1, 2, 24, 2, 24, 0xA5};
  EXPECT_EQ(send(generic, 46, unavailable).record.word(6), 0xA1u);
  EXPECT_NE(log().find("...selected configuration seem not to be available"), std::string::npos);

  struct Case {
    std::int32_t code;
    ULONG codecAndRegister;
  };
  for (const Case& c : {Case{35, 0}, Case{36, 0x00070000}, Case{35, 0xFFFFFFFF}, Case{36, 0x00180001}}) {
    SCOPED_TRACE(c.codecAndRegister);
    const Reply reply = send(generic, c.code, {c.codecAndRegister, 3});
    EXPECT_EQ(reply.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reply.bytes, 0u);
  }
  EXPECT_NE(log().find("VLDevice::WM8776Set codec out of range 0"), std::string::npos);
  HANDLE readOnly = open(u"", GENERIC_READ);
  EXPECT_EQ(send(readOnly, 44, map).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(send(readOnly, 43).error, ERROR_SUCCESS);
}

// The mixer block of the class-compliant device: described at start, read by clients, and a client's block
// applied with only its values used; a change is kept and told, a repeat is not.
TEST_F(DispatchSystemTest, DeviceControlsAreDescribedAndAppliedWithinTheDescription) {
  HANDLE generic = open(u"");
  takeNotification(generic);
  auto get = [&] {
    DeviceControls block{};
    testkit::runIn(mUser, [&] {
      DWORD bytes = 0;
      EXPECT_TRUE(
          DeviceIoControl(generic, VLIOCTL_GET_DEVICE_CONTROLS, nullptr, 0, &block, sizeof block, &bytes, nullptr));
      EXPECT_EQ(bytes, sizeof block);
    });
    return block;
  };
  auto set = [&](DeviceControls block, DWORD length = sizeof(DeviceControls)) {
    DWORD error = ERROR_SUCCESS;
    testkit::runIn(mUser, [&] {
      DWORD bytes = 0;
      if (!DeviceIoControl(generic, VLIOCTL_SET_DEVICE_CONTROLS, nullptr, 0, &block, length, &bytes, nullptr)) {
        error = GetLastError();
      }
    });
    return error;
  };
  const DeviceControls current = get();
  ASSERT_EQ(current.mOutputs.mCount, 1u) << log();
  EXPECT_STREQ(current.mOutputs.mControls[0].mName, "Phones");
  EXPECT_EQ(current.mInputs.mSelectorUnit, 0x0800);
  EXPECT_EQ(current.mInputs.mSelected, 2);

  DeviceControls requested = current;
  requested.mOutputs.mCount = 8;
  requested.mOutputs.mControls[0].mVolumeUnit = 0x1F00;
  requested.mOutputs.mControls[0].mVolume[0].mCurrent = -512;
  requested.mInputs.mSelected = 1 << 7;
  requested.mSwitchesPresent = 1;
  const std::size_t from = mModel->controlLog().size();
  ASSERT_EQ(set(requested), ERROR_SUCCESS) << log();
  bool phonesSent = false;
  const std::vector<hardware::ControlRecord> sent = mModel->controlLog();
  for (std::size_t i = from; i < sent.size(); ++i) {
    const USB_DEFAULT_PIPE_SETUP_PACKET& setup = sent[i].setup;
    EXPECT_NE(setup.wIndex >> 8, 0x1F);
    EXPECT_FALSE(setup.bmRequestType == 0x21 && (setup.wIndex >> 8) == 8);
    phonesSent |= setup.bmRequestType == 0x21 && setup.wValue == 0x0201 && (setup.wIndex >> 8) == 9 &&
                  sent[i].data == std::vector<BYTE>{0x00, 0xFE};
  }
  EXPECT_TRUE(phonesSent);
  EXPECT_EQ(takeNotification(generic), std::make_pair(16u, 0u));
  const DeviceControls after = get();
  EXPECT_EQ(after.mOutputs.mCount, 1u);
  EXPECT_EQ(after.mOutputs.mControls[0].mVolumeUnit, 0x0900);
  EXPECT_EQ(after.mOutputs.mControls[0].mVolume[0].mCurrent, -512);
  EXPECT_EQ(after.mInputs.mSelected, 2);
  EXPECT_EQ(after.mSwitchesPresent, 0u);

  EXPECT_EQ(set(after), ERROR_SUCCESS);
  EXPECT_EQ(takeNotification(generic), std::make_pair(0u, 0u));
  EXPECT_EQ(set(after, sizeof(DeviceControls) - 1), ERROR_INVALID_PARAMETER);
}

// A changed block is saved with the device's model: after the device comes again its values are read back,
// marked loaded and sent to the device at start.
TEST_F(DispatchSystemTest, DeviceControlsAreRestoredWhenTheDeviceComesAgain) {
  HANDLE generic = open(u"");
  DeviceControls block{};
  DWORD bytes = 0;
  testkit::runIn(mUser, [&] {
    EXPECT_TRUE(
        DeviceIoControl(generic, VLIOCTL_GET_DEVICE_CONTROLS, nullptr, 0, &block, sizeof block, &bytes, nullptr));
  });
  EXPECT_EQ(block.mSavedLoaded, 0u);
  block.mOutputs.mControls[0].mVolume[0].mCurrent = -768;
  block.mOutputs.mControls[0].mNotGang = 1;
  testkit::runIn(mUser, [&] {
    EXPECT_TRUE(
        DeviceIoControl(generic, VLIOCTL_SET_DEVICE_CONTROLS, nullptr, 0, &block, sizeof block, &bytes, nullptr));
  });
  mFiles.closeAll();
  unplug();
  const std::size_t from = mModel->controlLog().size();
  mDevice = plug(mModel);
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  bool sent = false;
  const std::vector<hardware::ControlRecord> log = mModel->controlLog();
  for (std::size_t i = from; i < log.size(); ++i) {
    sent |= log[i].setup.bmRequestType == 0x21 && log[i].setup.wValue == 0x0201 && (log[i].setup.wIndex >> 8) == 9 &&
            log[i].data == std::vector<BYTE>{0x00, 0xFD};
  }
  EXPECT_TRUE(sent);
  mPath = tarvikInterfacePath();
  ASSERT_FALSE(mPath.empty());
  HANDLE again = open(u"");
  DeviceControls restored{};
  testkit::runIn(mUser, [&] {
    EXPECT_TRUE(
        DeviceIoControl(again, VLIOCTL_GET_DEVICE_CONTROLS, nullptr, 0, &restored, sizeof restored, &bytes, nullptr));
  });
  EXPECT_EQ(restored.mSavedLoaded, 1u);
  EXPECT_EQ(restored.mOutputs.mControls[0].mVolume[0].mCurrent, -768);
  EXPECT_EQ(restored.mOutputs.mControls[0].mNotGang, 1u);
  EXPECT_EQ(restored.mInputs.mSelected, 2);
}

// A device without a serial number string (iSerialNumber 0, "no string") reports an empty serial, not the text
// of string descriptor 0, the language table.
TEST_F(DispatchSystemTest, ADeviceWithoutASerialNumberStringReportsAnEmptySerial) {
  HANDLE generic = open(u"");
  const Reply serial = send(generic, 37);
  ASSERT_EQ(serial.error, ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(serial.record.mPayload), "0001") << "string 3 of the family";
  mFiles.closeAll();
  unplug();

  hardware::FamilyShape shape = hardware::familyShape(hardware::FamilyKey::classCompliant);
  constexpr std::size_t kSerialIndexOffset = offsetof(USB_DEVICE_DESCRIPTOR, iSerialNumber);
  ASSERT_GT(shape.descriptors.device.size(), kSerialIndexOffset);
  shape.descriptors.device[kSerialIndexOffset] = 0;
  shape.descriptors.strings.erase(3);
  mModel = hardware::familyModel(hardware::FamilyKey::classCompliant, std::move(shape)).device;
  mDevice = plug(mModel);
  ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
  mPath = tarvikInterfacePath();
  ASSERT_FALSE(mPath.empty());
  const Reply none = send(open(u""), 37);
  ASSERT_EQ(none.error, ERROR_SUCCESS);
  EXPECT_EQ(none.record.mPayload[0], 0) << reinterpret_cast<const char*>(none.record.mPayload);
}

// Configuring again drops the configuration and selects it anew.
TEST_F(DispatchSystemTest, ReconfigurationSelectsTheConfigurationAgain) {
  HANDLE generic = open(u"");
  auto selections = [&](bool dropping) {
    int count = 0;
    for (const hardware::ControlRecord& record : mModel->controlLog()) {
      count += record.setup.bRequest == USB_REQUEST_SET_CONFIGURATION && (record.setup.wValue == 0) == dropping;
    }
    return count;
  };
  const int drops = selections(true);
  const int selects = selections(false);
  EXPECT_EQ(send(generic, 1).error, ERROR_SUCCESS) << log();
  EXPECT_EQ(selections(true), drops + 1);
  EXPECT_EQ(selections(false), selects + 1);
  EXPECT_EQ(send(generic, 20).record.word(1), kDriverVersionWord);
}

}  // namespace
}  // namespace systest
