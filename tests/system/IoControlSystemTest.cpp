// tarvusb's I/O control interface as clients of either token reach it through DeviceIoControl: each code's length
// rule, who may send it, the acceptance gate, one copy of the caller's record, and answers that return only bytes
// the driver wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OpenFiles.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "machine/Process.h"
#include "nt/IrpFunctions.h"
#include "records/HWDeviceInfo.h"
#include "testing/MachineThreads.h"
#include "usbspec/UsbDescriptors.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using Token = machine::Process::Token;

// What one DeviceIoControl call left behind. The error is ERROR_SUCCESS or the caller's last
// error, bytes is the count the call reported, and output is the whole buffer, so whatever the
// driver did not write still shows the bytes the buffer was filled with.
struct Answer {
  DWORD error;
  DWORD bytes;
  std::vector<BYTE> output;
};

// Every test gets one started device and its interface path. Requests go through files opened in a
// chosen process, so the process token, the access of the handle and the name behind the path
// together decide what a request may do.
class IoControlSystemTest : public SystemMachine {
 protected:
  // The hardware id is bound before the model is plugged in, and the string is set before the
  // descriptors are moved into the model.
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
    hardware::DeviceDescriptors descriptors = audioInterface()->descriptors();
    descriptors.setString(1, u"Tarvik Audio");
    mModel = std::make_shared<hardware::UsbDeviceModel>(std::move(descriptors));
    mDevice = plug(mModel);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    // The path is empty unless exactly one interface is enabled, so the check below also rules out
    // a second device left over from elsewhere.
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
  }

  // Handles are closed first, then the device goes, then the machine. Tests therefore leave their
  // handles open, and the removal starts with the test's files closed.
  void TearDown() override {
    mFiles.closeAll();
    unplug();
    SystemMachine::TearDown();
  }

  // The name is appended to the interface path and selects the kind of file: empty for a generic
  // one, or \CONTROL, \IO_ASIO or \FW_UPDATE. Access is read and write unless the test narrows it.
  HANDLE open(const std::shared_ptr<machine::Process>& process, const std::u16string& name,
              DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return mFiles.open(process, mPath + name, access);
  }

  // Sends code with input bytes and an output buffer of outLength bytes filled with fill.
  static Answer send(const std::shared_ptr<machine::Process>& process, HANDLE handle, ULONG code,
                     std::vector<BYTE> input, DWORD outLength, BYTE fill = 0xEE) {
    // The fill makes bytes the driver left alone recognisable. Codes that take their record from
    // the output buffer read the fill as their input, so a test that needs an all-zero record
    // passes 0.
    Answer answer{ERROR_SUCCESS, 0, std::vector<BYTE>(outLength, fill)};
    testkit::runIn(process, [&] {
      DWORD bytes = 0;
      // Empty input or a zero output length goes down as a null pointer with length 0, which is
      // how the tables express a missing buffer.
      const BOOL ok =
          DeviceIoControl(handle, code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                          outLength == 0 ? nullptr : answer.output.data(), outLength, &bytes, nullptr);
      // The last error belongs to the calling thread, so it is read here, inside the process and
      // before any other call can replace it.
      answer.error = ok ? ERROR_SUCCESS : GetLastError();
      answer.bytes = bytes;
    });
    return answer;
  }

  // Takes the first four bytes of the output without a length check, so the request must have
  // asked for at least 4 bytes. A refused request yields the fill, 0xEEEEEEEE by default.
  static ULONG word(const Answer& answer) {
    ULONG value = 0;
    std::memcpy(&value, answer.output.data(), sizeof value);
    return value;
  }

  // Shared with the machine, so a test can script control answers and read the control log while
  // the device is plugged in.
  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  OpenFiles mFiles;
};

// Length rules and answers of the codes a generic file of a standard user may send.
TEST_F(IoControlSystemTest, LengthRulesAndAnswersOnAGenericFile) {
  auto user = machine::Process::create(Token::standardUser);
  HANDLE generic = open(user, u"");
  struct Case {
    const char* what;
    ULONG code;
    DWORD inLength;
    DWORD outLength;
    DWORD error;
    DWORD bytes;
  };
  // The rows run in order on one handle, and the meter reads stand between the attach and the
  // detach row. Lengths are tried on both sides of a limit where it matters: 4 bytes against 3 for
  // the version, 16 against 17 for the descriptor, 256 against 255 for the meters.
  const Case cases[] = {
      {"text cut to the buffer", VLIOCTL_READ_MANUFACTURER_STRING, 0, 5, ERROR_SUCCESS, 5},
      {"text without any buffer", VLIOCTL_READ_MANUFACTURER_STRING, 0, 0, ERROR_INVALID_PARAMETER, 0},
      {"text with input, no output", VLIOCTL_READ_PRODUCT_STRING, 4, 0, ERROR_SUCCESS, 0},
      {"interface version", VLIOCTL_READ_INTERFACE_VERSION, 0, 4, ERROR_SUCCESS, 4},
      {"interface version, short", VLIOCTL_READ_INTERFACE_VERSION, 0, 3, ERROR_INVALID_PARAMETER, 0},
      {"driver version", VLIOCTL_READ_DRIVER_VERSION, 0, 4, ERROR_SUCCESS, 4},
      {"device descriptor", VLIOCTL_GET_DEVICE_DESCRIPTOR, 0, 16, ERROR_SUCCESS, 16},
      {"device descriptor, long", VLIOCTL_GET_DEVICE_DESCRIPTOR, 0, 17, ERROR_INVALID_PARAMETER, 0},
      {"status block", VLIOCTL_READ_STATUS_BLOCK, 0, 68, ERROR_SUCCESS, 68},
      {"device image", VLIOCTL_GET_DEVICE_INFO, 0, sizeof(HWDeviceInfo), ERROR_SUCCESS, sizeof(HWDeviceInfo)},
      {"high speed", VLIOCTL_GET_IS_USB2_DEVICE, 0, 4, ERROR_SUCCESS, 4},
      {"clients", VLIOCTL_COUNT_CLIENTS, 0, 4, ERROR_SUCCESS, 4},
      {"notification", VLIOCTL_GET_NOTIFICATION, 0, 8, ERROR_SUCCESS, 8},
      {"meter attach", VLIOCTL_LEVELINFOEX_ATTACH, 0, 0, ERROR_SUCCESS, 0},
      {"meters", VLIOCTL_READ_LEVELINFO, 0, 64, ERROR_SUCCESS, 64},
      {"meters in host format", VLIOCTL_LEVELINFOEX_READ, 0, 256, ERROR_SUCCESS, 256},
      {"meters and device meters", VLIOCTL_READ_LEVELINFO_EXTENDED1, 0, 320, ERROR_SUCCESS, 320},
      {"meters, short", VLIOCTL_LEVELINFOEX_READ, 0, 255, ERROR_INVALID_PARAMETER, 0},
      {"meter detach", VLIOCTL_LEVELINFOEX_DETACH, 0, 0, ERROR_SUCCESS, 0},
      {"raw transfer from a generic file", VLIOCTL_STD_VENDOR_REQUEST, 0, 16, ERROR_ACCESS_DENIED, 0},
      {"port cycle from a generic file", VLIOCTL_CYCLE_PORT, 0, 0, ERROR_ACCESS_DENIED, 0},
      {"firmware mode from a generic file", VLIOCTL_PREPARE_FWUPDATE_FIRMWARE, 0, 0, ERROR_ACCESS_DENIED, 0},
      {"code past the table", 0x220104, 0, 4, ERROR_INVALID_PARAMETER, 0},
      {"unused function", vlIoctl(6), 0, 4, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Input bytes are 0x11 and serve only to give the request a length. Refused rows must also
    // report 0 bytes, not just an error.
    const Answer answer = send(user, generic, c.code, std::vector<BYTE>(c.inLength, 0x11), c.outLength);
    EXPECT_EQ(answer.error, c.error) << log();
    EXPECT_EQ(answer.bytes, c.bytes);
  }
  const Answer text = send(user, generic, VLIOCTL_READ_MANUFACTURER_STRING, {}, 5);
  // The string is measured up to its first zero, so a size of 4 in a 5-byte buffer means four
  // characters and a terminator: the cut text stays terminated.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.output.data())).size(), 4u);
  EXPECT_EQ(text.output[4], 0);
  EXPECT_EQ(word(send(user, generic, VLIOCTL_READ_INTERFACE_VERSION, {}, 4)), kDriverInterfaceVersion);
  EXPECT_EQ(word(send(user, generic, VLIOCTL_READ_DRIVER_VERSION, {}, 4)), kDriverVersionWord);
  const Answer descriptor = send(user, generic, VLIOCTL_GET_DEVICE_DESCRIPTOR, {}, 16);
  // The 16 bytes are the 18-byte USB device descriptor without its leading length and type bytes.
  // The vendor id, at offset 8 in the standard layout, is therefore at 6, low byte first: 0x1235
  // would arrive as 0x35, 0x12.
  EXPECT_EQ(descriptor.output[6] | descriptor.output[7] << 8, kAudioVendor);
}

// Reading needs read access, changing the device write access, raw transfers and the port a control file.
TEST_F(IoControlSystemTest, AccessDecidesWhoMaySendWhat) {
  auto user = machine::Process::create(Token::standardUser);
  auto admin = machine::Process::create(Token::administrator);
  // The two user handles differ only in their access right, so a different result for the same
  // code comes from the handle and not from the token.
  HANDLE writeOnly = open(user, u"", GENERIC_WRITE);
  HANDLE readOnly = open(user, u"", GENERIC_READ);
  HANDLE control = open(admin, u"\\CONTROL");
  EXPECT_EQ(send(user, writeOnly, VLIOCTL_READ_STATUS_BLOCK, {}, 68).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(send(user, readOnly, VLIOCTL_READ_STATUS_BLOCK, {}, 68).error, ERROR_SUCCESS);
  EXPECT_EQ(send(user, readOnly, VLIOCTL_SETUSB2HUBCONNECTED, {}, 4).error, ERROR_ACCESS_DENIED);
  // The same code the read-only handle was refused succeeds here, and its answer comes back
  // although the handle has no read access.
  const Answer hub = send(user, writeOnly, VLIOCTL_SETUSB2HUBCONNECTED, {}, 4);
  EXPECT_EQ(hub.error, ERROR_SUCCESS);
  EXPECT_EQ(word(hub), 2u);
  EXPECT_EQ(send(user, readOnly, VLIOCTL_READ_INTERFACE_VERSION, {}, 4).error, ERROR_SUCCESS);
  // The refusal appears in the driver's log, so the request reached the driver and was turned down
  // there.
  EXPECT_NE(log().find("VLIOCTL_READ_STATUS_BLOCK refused: access denied"), std::string::npos);

  // A vendor IN transfer of 64 bytes answered with 18: header and data come back, 26 bytes.
  mModel->onControl(
      {.requestType = 0xC0, .request = 0x33, .value = std::nullopt, .index = std::nullopt},
      [](const hardware::ControlRequest&) { return hardware::ControlAnswer::bytes(std::vector<BYTE>(18, 7)); });
  // An 8-byte header followed by room for 64 data bytes. Byte 0 is the request type, 0xC0 for a
  // vendor request from device to host, and byte 1 the request number the model answers; the rest
  // of the header stays zero.
  std::vector<BYTE> request(8 + 64, 0);
  request[0] = 0xC0;
  request[1] = 0x33;
  Answer vendor = send(admin, control, VLIOCTL_STD_VENDOR_REQUEST, request, 8 + 64);
  EXPECT_EQ(vendor.error, ERROR_SUCCESS) << log();
  // The count follows what the device sent, 8 + 18 = 26, not the 72 bytes the caller offered.
  EXPECT_EQ(vendor.bytes, 26u);
  EXPECT_EQ(vendor.output[8], 7);
  EXPECT_NE(log().find("VLIOCTL_STD_VENDOR_REQUEST deviceRequest returned:00000000"), std::string::npos);
  // Shorter than the header: nothing is sent.
  const std::size_t sent = mModel->controlLog().size();
  // Seven bytes are one short of the header. The unchanged control log proves that the refusal
  // came before anything went to the device.
  EXPECT_EQ(send(admin, control, VLIOCTL_STD_VENDOR_REQUEST, std::vector<BYTE>(7, 0), 7).error,
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(mModel->controlLog().size(), sent);
  // A standard request is no class or vendor request.
  request[0] = 0x80;
  // Bits 5 and 6 of the request type give its class: 0xC0 has 2 there, vendor, while 0x80 has 0,
  // standard. The lengths are those that succeeded above, so only the type can cause the refusal.
  EXPECT_EQ(send(admin, control, VLIOCTL_STD_VENDOR_REQUEST, request, 8 + 64).error, ERROR_INVALID_PARAMETER);
}

// A client's channel settings are stored only within their bounds, only through a handle that may write, and the
// answer is the status of what was done.
TEST_F(IoControlSystemTest, ChannelSettingsFromAClientAreBounded) {
  auto user = machine::Process::create(Token::standardUser);
  HANDLE readOnly = open(user, u"", GENERIC_READ);
  HANDLE generic = open(user, u"");
  // The second and third words, 1000 and 0xFFFFFFFF, lie far beyond the 32 that the status block
  // may show afterwards.
  const ULONG hostile[6] = {48000, 1000, 0xFFFFFFFF, 0, 24, 24};
  std::vector<BYTE> record(sizeof hostile);
  std::memcpy(record.data(), hostile, sizeof hostile);
  // The record travels in the output buffer, with no input at all. Each call sends a fresh copy of
  // record, which is captured by reference, so overwriting record later changes what the next call
  // sends.
  auto setChannels = [&](HANDLE handle) {
    Answer answer{ERROR_SUCCESS, 0, record};
    testkit::runIn(user, [&] {
      DWORD bytes = 0;
      answer.error = DeviceIoControl(handle, VLIOCTL_SET_CHANNELS, nullptr, 0, answer.output.data(),
                                     static_cast<DWORD>(answer.output.size()), &bytes, nullptr)
                         ? ERROR_SUCCESS
                         : GetLastError();
    });
    return answer.error;
  };
  EXPECT_EQ(setChannels(readOnly), ERROR_ACCESS_DENIED);
  // Excessive channel counts do not fail the request; the status block read next shows whether
  // they were held within bounds.
  EXPECT_EQ(setChannels(generic), ERROR_SUCCESS) << log();
  const Answer status = send(user, generic, VLIOCTL_READ_STATUS_BLOCK, {}, 68);
  // The 68 bytes of the status block are 17 words of 4 bytes.
  ULONG words[17];
  std::memcpy(words, status.output.data(), sizeof words);
  EXPECT_LE(words[1], 32u);
  EXPECT_LE(words[2], 32u);
  // A rate the device does not offer is not taken, and the answer says so.
  const ULONG unoffered[6] = {7, 2, 2, 0, 24, 24};
  std::memcpy(record.data(), unoffered, sizeof unoffered);
  EXPECT_EQ(setChannels(generic), ERROR_INVALID_PARAMETER) << log();
}

// While a removal is pending the gated codes are refused with the function number; the others still answer.
TEST_F(IoControlSystemTest, TheGateRefusesWhileARemovalIsPending) {
  auto user = machine::Process::create(Token::standardUser);
  HANDLE generic = open(user, u"");
  // A successful query leaves the removal pending until it is cancelled or carried out, which
  // holds the device in the gated state for the requests below.
  ASSERT_EQ(sendPnp(mDevice, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(send(user, generic, VLIOCTL_READ_INTERFACE_VERSION, {}, 4).error, ERROR_BAD_COMMAND);
  EXPECT_NE(log().find("ALERT VLIOCTL_READ_INTERFACE_VERSION Cannot accept request :00000013"), std::string::npos);
  EXPECT_EQ(send(user, generic, VLIOCTL_READ_STATUS_BLOCK, {}, 68).error, ERROR_SUCCESS);
  // Unregistering (both handles zero) is not gated.
  EXPECT_EQ(send(user, generic, VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION, {}, 16, 0).error, ERROR_SUCCESS);
  // Cancelling opens the gate again, which the last request shows, and lets the teardown start
  // from a device without a pending removal.
  ASSERT_EQ(sendPnp(mDevice, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(send(user, generic, VLIOCTL_READ_INTERFACE_VERSION, {}, 4).error, ERROR_SUCCESS);
}

// The record at the caller's output buffer is read once, whatever the caller does to it meanwhile, and answers
// return zeros where the driver wrote nothing.
TEST_F(IoControlSystemTest, TheCallersRecordIsReadOnceAndAnswersCarryNoStaleBytes) {
  auto user = machine::Process::create(Token::standardUser);
  HANDLE generic = open(user, u"");
  int reads = 0;
  // Counts reads of exactly one record's size from the caller's memory. A second fetch would make
  // it 2 and would let the caller change the record between the check and the use.
  user->addressSpace().setObserver([&](const void*, std::size_t bytes, machine::AddressSpace::Access access) {
    if (access == machine::AddressSpace::Access::read && bytes == sizeof(VnIOCTL)) {
      ++reads;
    }
  });
  // Both result words start as 0xAAAAAAAA, so the zeros expected in the answer cannot be the
  // caller's own values coming back.
  VnIOCTL record{sizeof(VnIOCTL), VnIOCTL::kTakeNotification, 0, 0, 0xAAAAAAAA, 0xAAAAAAAA};
  std::vector<BYTE> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  const Answer answer = send(user, generic, VLIOCTL_GENERIC_REQUEST, {}, sizeof record, 0);
  // The observer refers to a local counter, so it is taken off before the test goes on.
  user->addressSpace().setObserver({});
  // The output buffer held zeros: mSize 0 is refused without effect.
  EXPECT_EQ(answer.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reads, 1);

  // The helper can only fill its buffer with one repeated byte, so a real record needs its own
  // call with a copy of the prepared bytes.
  const Answer taken = [&] {
    Answer result{ERROR_SUCCESS, 0, bytes};
    testkit::runIn(user, [&] {
      DWORD count = 0;
      result.error = DeviceIoControl(generic, VLIOCTL_GENERIC_REQUEST, nullptr, 0, result.output.data(),
                                     static_cast<DWORD>(result.output.size()), &count, nullptr)
                         ? ERROR_SUCCESS
                         : GetLastError();
      result.bytes = count;
    });
    return result;
  }();
  EXPECT_EQ(taken.error, ERROR_SUCCESS) << log();
  EXPECT_EQ(taken.bytes, sizeof(VnIOCTL));
  VnIOCTL answered;
  std::memcpy(&answered, taken.output.data(), sizeof answered);
  EXPECT_EQ(answered.mResultLow, 0u);
  EXPECT_EQ(answered.mResultHigh, 0u);

  // The relations request answers its whole output length: all of it zero, none of it the system buffer's fill.
  const Answer relations = send(user, generic, VLIOCTL_IoInvalidateDeviceRelations, {}, 16);
  EXPECT_EQ(relations.error, ERROR_SUCCESS);
  EXPECT_EQ(relations.bytes, 16u);
  // The buffer went in as sixteen bytes of 0xEE, so comparing all of it catches a byte that was
  // left untouched as well as one that carries stale data.
  EXPECT_EQ(relations.output, std::vector<BYTE>(16, 0));
}

// The process id a stream file carries is the one captured when it was opened.
TEST_F(IoControlSystemTest, AClientCannotClaimAnotherProcessId) {
  auto user = machine::Process::create(Token::standardUser);
  HANDLE asio = open(user, u"\\IO_ASIO");
  const ULONG foreign = 4242;
  std::vector<BYTE> pid(4);
  std::memcpy(pid.data(), &foreign, sizeof foreign);
  Answer answer{ERROR_SUCCESS, 0, pid};
  testkit::runIn(user, [&] {
    DWORD count = 0;
    answer.error = DeviceIoControl(asio, VLIOCTL_SET_CLIENT_PID, nullptr, 0, answer.output.data(), 4, &count, nullptr)
                       ? ERROR_SUCCESS
                       : GetLastError();
  });
  // The foreign id is not an error for the caller: the request succeeds, and only the log tells
  // that the id was ignored.
  EXPECT_EQ(answer.error, ERROR_SUCCESS) << log();
  EXPECT_NE(log().find("VLIOCTL_SET_CLIENT_PID ignored: 4242"), std::string::npos);
  HANDLE second = open(user, u"\\IO_ASIO");
  testkit::runIn(user, [&] {
    DWORD count = 0;
    ULONG claimed = 0;
    EXPECT_TRUE(DeviceIoControl(second, VLIOCTL_SET_CLIENT_PID, nullptr, 0, &claimed, 4, &count, nullptr));
  });
  // Asked through the first file, the count finds the second one, opened by the same process. Had
  // the claim of 4242 or of 0 been stored, the two files would carry different ids and the count
  // would be 0.
  EXPECT_EQ(word(send(user, asio, VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID, {}, 4)), 1u);
}

// The firmware-update preparation acts once; afterwards only firmware-update files open.
TEST_F(IoControlSystemTest, FirmwareUpdatePreparationActsOnce) {
  auto admin = machine::Process::create(Token::administrator);
  HANDLE update = open(admin, u"\\FW_UPDATE");
  // Counts the requests that set configuration 0, which in USB takes a device out of its
  // configured state. The test compares against a count taken beforehand, so earlier requests in
  // the log do not matter.
  auto deconfigurations = [&] {
    int count = 0;
    for (const hardware::ControlRecord& record : mModel->controlLog()) {
      count += record.setup.bRequest == USB_REQUEST_SET_CONFIGURATION && record.setup.wValue == 0 ? 1 : 0;
    }
    return count;
  };
  const int before = deconfigurations();
  EXPECT_EQ(send(admin, update, VLIOCTL_PREPARE_FWUPDATE_FIRMWARE, {}, 0).error, ERROR_SUCCESS) << log();
  EXPECT_EQ(deconfigurations(), before + 1);
  // Repeating the preparation reports success again but sends the device nothing, so the count
  // stays at one more than before.
  EXPECT_EQ(send(admin, update, VLIOCTL_PREPARE_FWUPDATE_FIRMWARE, {}, 0).error, ERROR_SUCCESS);
  EXPECT_EQ(deconfigurations(), before + 1);
  HANDLE generic = INVALID_HANDLE_VALUE;
  testkit::runIn(admin, [&] {
    const std::u16string path = mPath;
    generic = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  });
  // An administrator asking for the plain path is turned away too, so the refusal comes from the
  // prepared state and not from the token.
  EXPECT_EQ(generic, INVALID_HANDLE_VALUE);
  open(admin, u"\\FW_UPDATE");
}

}  // namespace
}  // namespace systest
