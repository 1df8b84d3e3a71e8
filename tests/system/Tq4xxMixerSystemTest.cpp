// A TQ4950 on tarvusb, driven as a client process drives it: the mixer block read and written through
// DeviceIoControl and seen by the device, stored for the next start; the stereo-mix switch and the device name
// as property requests; the user flash only through an administrator's control file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OpenFiles.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/Tq4xxControls.h"
#include "machine/Process.h"
#include "machine/Registry.h"
#include "records/DispatchRecord.h"
#include "records/Tq4xxMixerBlock.h"
#include "records/Uc3FlashRecord.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using Token = machine::Process::Token;

// Exercises the mixer device through DeviceIoControl, from a standard user's and an
// administrator's process, and compares the answers with what the device model received. start()
// plugs a new model and finds its interface path, open() adds a file name to that path, and
// control() sends one request inside the chosen process; readBlock() and dispatch() build on it.
// Files belong to one start: stop() closes them all and unplugs, so a test that restarts the
// device must open again.
constexpr char16_t kParametersKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusb\\Parameters";

class Tq4xxMixerSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    const hardware::Tq4xxIdentity& identity = hardware::kTq4950Identity;
    // Uses the same identity as the model that start() plugs; otherwise the device would arrive
    // without a driver bound to it.
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mUser = machine::Process::create(Token::standardUser);
    mAdmin = machine::Process::create(Token::administrator);
    start();
  }

  // Undoes SetUp in reverse: files and device go first, then the processes that held the files,
  // and the machine last.
  void TearDown() override {
    stop();
    endProcess(mUser);
    endProcess(mAdmin);
    SystemMachine::TearDown();
  }

  // A process's rundown may end on another thread: it is let go once this test holds the last reference.
  static void endProcess(std::shared_ptr<machine::Process>& process) {
    testkit::awaitSoleOwner(process, "the process");
    process.reset();
  }

  void start() {
    // A new model on each start carries nothing over from the one before, so mixer data found in
    // it after a restart was sent by the driver.
    mModel = hardware::tq4xxModel(hardware::kTq4950Identity);
    mDevice = plug(mModel.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    // Read again on each start, as the interface belongs to the device just plugged.
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
  }

  void stop() {
    // Files must be closed before the unplug: an open file makes the removal wait ten times 2000
    // ms and keeps the driver loaded.
    mFiles.closeAll();
    unplug();
  }

  // An empty name opens the generic file, "\CONTROL" the control file. mFiles keeps the handle for
  // stop(), so tests do not close it themselves.
  HANDLE open(const std::shared_ptr<machine::Process>& process, const std::u16string& name) {
    return mFiles.open(process, mPath + name);
  }

  // Sends input (may be empty) and receives into output; the error and the bytes returned.
  std::pair<DWORD, DWORD> control(const std::shared_ptr<machine::Process>& process, HANDLE handle, ULONG code,
                                  const void* input, DWORD inputLength, void* output, DWORD outputLength) {
    std::pair<DWORD, DWORD> result{ERROR_SUCCESS, 0};
    testkit::runIn(process, [&] {
      DWORD bytes = 0;
      const BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(input), inputLength, output, outputLength,
                                      &bytes, nullptr);
      // The last error belongs to the calling thread, so it is fetched here, inside the client
      // process's thread and directly after the request, and not after runIn returns.
      result = {ok ? ERROR_SUCCESS : GetLastError(), bytes};
    });
    return result;
  }

  // Sends no input and expects exactly one whole block back. The block starts zeroed and is
  // returned even when a check fails, so callers always get a valid pointer.
  std::unique_ptr<TQ4xx_UI> readBlock(HANDLE handle) {
    auto block = std::make_unique<TQ4xx_UI>();
    const auto [error, bytes] =
        control(mUser, handle, VLIOCTL_TQ4XX_READ_MIXERSTUFF, nullptr, 0, block.get(), sizeof *block);
    EXPECT_EQ(error, ERROR_SUCCESS) << log();
    EXPECT_EQ(bytes, sizeof *block);
    return block;
  }

  // Sends a property request as the standard user, with w1 in word 1 and the rest of the record
  // zero. The Win32 error comes back through error; after a failure the returned record may be all
  // zero.
  DispatchRecord dispatch(HANDLE handle, LONG code, ULONG w1, DWORD& error) {
    DispatchRecord record{};
    record.mCode = code;
    record.setWord(1, w1);
    DispatchRecord answer{};
    error = control(mUser, handle, VLIOCTL_DISPATCH, &record, sizeof record, &answer, sizeof answer).first;
    return answer;
  }

  hardware::Tq4xxModel mModel;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  std::shared_ptr<machine::Process> mUser;
  std::shared_ptr<machine::Process> mAdmin;
  OpenFiles mFiles;
};

TEST_F(Tq4xxMixerSystemTest, AClientsBlockReachesTheDeviceAndIsKeptForTheNextStart) {
  HANDLE generic = open(mUser, u"");
  auto block = readBlock(generic);
  EXPECT_EQ(block->mEffect1.mParameters[5], 55);
  EXPECT_EQ(block->mObserverFunction, 0u);
  EXPECT_EQ(block->mObserverContext, 0u);

  // Each flag marks one of the three parts changed below; the answer comes back with the flags
  // cleared.
  block->mFlags = TQ4xx_UI::kMixerDataChanged | TQ4xx_UI::kPremixerChanged | TQ4xx_UI::kEffectDataChanged;
  block->mMixerData[5] = 0xA5;
  // Far above the allowed gain on purpose: the answer must hold kMaxGain in cell (2, 3), which
  // shows that the driver limits what a client sends.
  block->mPremixer.mGain[2][3] = INT64_MAX;
  block->mEffectData[20] = 0x3C;
  auto answer = std::make_unique<TQ4xx_UI>();
  const auto [error, bytes] =
      control(mUser, generic, VLIOCTL_TQ4XX_WRITE_MIXERSTUFF, block.get(), sizeof *block, answer.get(), sizeof *answer);
  ASSERT_EQ(error, ERROR_SUCCESS) << log();
  EXPECT_EQ(bytes, sizeof *answer);
  EXPECT_EQ(answer->mPremixer.at(2, 3), GainMatrix::kMaxGain);
  EXPECT_EQ(answer->mFlags, 0u);
  EXPECT_EQ(mModel.dsp->mixerData()[5], 0xA5);
  EXPECT_EQ(mModel.dsp->effectData()[20], 0x3C);

  // A standard user's block of the wrong size is refused with the size in the log.
  EXPECT_EQ(control(mUser, generic, VLIOCTL_TQ4XX_WRITE_MIXERSTUFF, block.get(), 100, answer.get(), 100).first,
            ERROR_INVALID_PARAMETER);
  // 100 is the length passed above and 1376 the size of the whole block.
  EXPECT_NE(log().find("WriteMixerData uBufferLength:100 != sizeof(TQ4xx_UI):1376"), std::string::npos);

  auto key = machine::Registry::instance().open(kParametersKey);
  ASSERT_NE(key, nullptr);
  stop();
  start();
  // This is the model made by the second start, so its writes were all sent since then, without
  // any client request.
  const std::vector<std::vector<BYTE>> writes = mModel.dsp->effectWrites();
  ASSERT_FALSE(writes.empty()) << "the stored block is sent at the stream preparation";
  // The last write is the one that stays in effect, and byte 20 must be the 0x3C written before
  // the restart.
  EXPECT_EQ(writes.back()[20], 0x3C);
  EXPECT_EQ(mModel.dsp->mixerData()[5], 0xA5);
  // The first handle was closed by stop() and belonged to the old device.
  HANDLE again = open(mUser, u"");
  // The limited gain was stored, not the INT64_MAX the client sent.
  EXPECT_EQ(readBlock(again)->mPremixer.at(2, 3), GainMatrix::kMaxGain);
}

TEST_F(Tq4xxMixerSystemTest, StereoMixAndDeviceNameArePropertyRequests) {
  HANDLE generic = open(mUser, u"");
  DWORD error = 0;
  // Word 1 packs two channels: the low half of 0x00400007 is 7 and the high half 0x40, which the
  // device must receive as the pair (7, 0x40).
  const DispatchRecord mix = dispatch(generic, 42, 0x0040'0007, error);
  ASSERT_EQ(error, ERROR_SUCCESS) << log();
  EXPECT_EQ(mix.word(1), 0x0040'0007u);
  ASSERT_TRUE(mModel.dsp->stereoMixPair().has_value());
  EXPECT_EQ(*mModel.dsp->stereoMixPair(), std::make_pair(USHORT{7}, USHORT{0x40}));

  DispatchRecord name{};
  name.mCode = 51;
  // Nine bytes are the eight characters and the terminating zero.
  std::memcpy(name.mPayload, "Studio B", 9);
  DispatchRecord answer{};
  EXPECT_EQ(control(mUser, generic, VLIOCTL_DISPATCH, &name, sizeof name, &answer, sizeof answer).first,
            ERROR_SUCCESS)
      << log();
  EXPECT_EQ(mModel.controls->name(), "Studio B");
  // Request 50 reads back the name that request 51 set.
  const DispatchRecord stored = dispatch(generic, 50, 0, error);
  EXPECT_STREQ(reinterpret_cast<const char*>(stored.mPayload), "Studio B");
}

TEST_F(Tq4xxMixerSystemTest, UserFlashIsForAnAdministratorsControlFileOnly) {
  HANDLE generic = open(mUser, u"");
  HANDLE controlFile = open(mAdmin, u"\\CONTROL");
  auto record = std::make_unique<Uc3FlashRecord>();
  std::memset(record.get(), 0, sizeof *record);
  record->mAddress = Uc3FlashRecord::kUserFlashAddress;
  record->mData[0] = 0x42;
  // Taken before the refused requests; the same size afterwards proves that neither of them
  // reached the device.
  const std::size_t before = mModel.device->controlLog().size();
  // Both the write and the read pass the record as the output buffer and no input.
  EXPECT_EQ(control(mUser, generic, VLIOCTL_WRITE_UC3_USER_FLASH_UC3, nullptr, 0, record.get(), sizeof *record).first,
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(control(mUser, generic, VLIOCTL_READ_UC3_USER_FLASH_UC3, nullptr, 0, record.get(), sizeof *record).first,
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(mModel.device->controlLog().size(), before);
  // The administrator's request reaches the device model, which needs a running stream for its pages: with none,
  // the failure is reported.
  const auto [error, bytes] =
      control(mAdmin, controlFile, VLIOCTL_WRITE_UC3_USER_FLASH_UC3, nullptr, 0, record.get(), sizeof *record);
  EXPECT_NE(error, ERROR_SUCCESS);
  EXPECT_EQ(bytes, 0u);
  EXPECT_NE(log().find("+writeUC3UserFlash at 0000F800"), std::string::npos) << log();
  // With pages of 512 bytes, page 124 starts at 124 * 512 = 63488 = 0xF800, the address in the log
  // line; its first byte is still 0 and not the 0x42 of the record.
  EXPECT_TRUE(mModel.dsp->page(124)[0] == 0) << "nothing written without the stream";
}

}  // namespace
}  // namespace systest
