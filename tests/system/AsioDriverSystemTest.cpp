// The ASIO driver object on a machine with tarvusb: every method's answers with and without a device, a host's
// buffer switches on the audio thread that tarvusb wakes each period, and another process rewriting the shared
// input block's geometry under a streaming host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AsioSystemMachine.h"
#include "KernelSettings.h"
#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "asio/AsioTestHost.h"
#include "frame/ClientRecords.h"
#include "frame/DriverIdentity.h"
#include "frame/VlIoctlCodes.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "testing/MachineThreads.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

namespace systest {
namespace {

constexpr char kProbe[] = "tarvusbprobe";

// A driver object as the class factory makes it, with the host's reference.
IASIO* newDriver() {
  auto* driver = new VLAsioDriver(nullptr);
  // This is the one reference a test holds. It is given back by Release() or by the test host's
  // unload(), and the tests expect 0 from either, so a reference leaked by a method under test
  // shows there.
  driver->AddRef();
  return driver;
}

// Members not set here stay zero. The tag comes last and has a default, so that a case can pass a
// wrong one, as the row with 813 does.
AsioPrivateCommand command(int32_t code, int32_t parameter = 0, int32_t tag = kAsioPrivateCommandTag) {
  AsioPrivateCommand record{};
  record.tag = tag;
  record.command = code;
  record.parameter = parameter;
  return record;
}

// One row of the method table. The call folds a method's answer into a single number: the ASIO
// error itself, a value such as a rate, or 1 when several outputs all hold and 0 when one does
// not. What that number means therefore differs from row to row.
struct MethodCase {
  const char* what;
  std::function<int32_t(IASIO&)> call;
  int32_t withoutDevice;
  int32_t withDevice;
};

// Builds the rows anew at each call. The helper lambdas at the top turn methods with several
// outputs into one comparable number; rows that need no more than an error code call the driver
// directly.
std::vector<MethodCase> methodCases() {
  // Both counts start at -1, so an output the driver leaves untouched fails the check. No inputs
  // at all is accepted, but there must be at least 2 outputs; both counts must be even and at most
  // 32.
  auto channelsOk = [](IASIO& driver) {
    int32_t in = -1;
    int32_t out = -1;
    const ASIOError error = driver.getChannels(&in, &out);
    return error == ASE_OK && in >= 0 && in % 2 == 0 && out >= 2 && out % 2 == 0 && in <= 32 && out <= 32 ? 1 : 0;
  };
  // A step of -1 is ASIO's way to say that the sizes go up in powers of two, here 32, 64, 128 and
  // so on to 4096.
  auto bufferSize = [](IASIO& driver) {
    int32_t low = 0;
    int32_t high = 0;
    int32_t preferred = 0;
    int32_t step = 0;
    const ASIOError error = driver.getBufferSize(&low, &high, &preferred, &step);
    return error == ASE_OK && low == 32 && high == 4096 && preferred == 256 && step == -1 ? 1 : 0;
  };
  // The count goes in as 0, so the 1 that is checked must come from the driver, along with a
  // filled record.
  auto clocks = [](IASIO& driver) {
    ASIOClockSource clock{};
    int32_t count = 0;
    const ASIOError error = driver.getClockSources(&clock, &count);
    return error == ASE_OK && count == 1 && clock.index == 0 && clock.associatedChannel == -1 &&
                   clock.isCurrentSource == ASIOTrue && std::strcmp(clock.name, "Hardware") == 0
               ? 1
               : 0;
  };
  // A failed call gives its error unchanged, which lets the rows for channels 99 and -1 expect
  // ASE_InvalidParameter. The names compared are those of the first channel, so 1 can be expected
  // for channel 0. The channel must be inactive, since no row before it has created buffers.
  auto info = [](int32_t channel, bool input) {
    return [=](IASIO& driver) {
      ASIOChannelInfo record{};
      record.channel = channel;
      record.isInput = input ? ASIOTrue : ASIOFalse;
      const ASIOError error = driver.getChannelInfo(&record);
      if (error != ASE_OK) {
        return error;
      }
      return record.type == ASIOSTInt32LSB && record.isActive == ASIOFalse &&
                     std::strcmp(record.name, input ? "In 1" : "Out 1") == 0
                 ? 1
                 : 0;
    };
  };
  // The closure owns a copy of the record and is mutable because future() takes a pointer it may
  // write through. What the driver writes there is dropped; the row sees the error code and
  // nothing else.
  auto privateCall = [](AsioPrivateCommand record) {
    return [=](IASIO& driver) mutable { return driver.future(4097, &record); };
  };
  // Tells a failed call from a successful one with a poor result: -12345 means that future()
  // refused the command, -1 that it succeeded without writing a result. The row for code 16
  // expects -12345 without a device and 0 with one.
  auto privateResult = [](int32_t code) {
    return [=](IASIO& driver) {
      AsioPrivateCommand record = command(code);
      record.result = -1;
      return driver.future(4097, &record) == ASE_OK ? record.result : -12345;
    };
  };
  auto interfaceClass = [](IASIO& driver) {
    AsioPrivateCommand record = command(12);
    return driver.future(4097, &record) == ASE_OK &&
                   std::memcmp(record.payload, &kTarvikInterfaceClass, sizeof(GUID)) == 0
               ? 1
               : 0;
  };
  // A failed query gives -1, which cannot be mistaken for a rate; 44100.0 becomes 44100.
  auto rateOf = [](IASIO& driver) {
    double rate = 0;
    return driver.getSampleRate(&rate) == ASE_OK ? static_cast<int32_t>(rate) : -1;
  };
  // The callbacks are static so that their address stays valid after the lambda returns, as the
  // driver outlives the call. The sizes tried, 16 and 8192, lie just outside the range of 32 to
  // 4096 that getBufferSize reports.
  auto bufferCount = [](int32_t frames) {
    return [=](IASIO& driver) {
      static ASIOCallbacks callbacks{};
      ASIOBufferInfo buffer{ASIOTrue, 0, {nullptr, nullptr}};
      return driver.createBuffers(&buffer, 1, frames, &callbacks);
    };
  };
  // The first number is the answer expected without a device, the second the one with it. The rows
  // run top to bottom on one driver object, so order matters: the first outputReady answers
  // ASE_NotPresent and the next one ASE_OK, and a new row that changes the driver's state can
  // alter the answers of those below it.
  return {
      {"version", [](IASIO& d) { return d.getDriverVersion(); }, 0x02095D01, 0x02095D01},
      {"channels", channelsOk, 1, 1},
      {"latencies",
       [](IASIO& d) {
         int32_t a = 0, b = 0;
         return d.getLatencies(&a, &b);
       },
       ASE_OK, ASE_OK},
      {"buffer size", bufferSize, 1, 1},
      {"can 44100", [](IASIO& d) { return d.canSampleRate(44100.0); }, ASE_OK, ASE_OK},
      {"can 48000", [](IASIO& d) { return d.canSampleRate(48000.0); }, ASE_NoClock, ASE_OK},
      {"can NaN", [](IASIO& d) { return d.canSampleRate(std::nan("")); }, ASE_NoClock, ASE_NoClock},
      {"can 1e12", [](IASIO& d) { return d.canSampleRate(1e12); }, ASE_NoClock, ASE_NoClock},
      {"can -48000", [](IASIO& d) { return d.canSampleRate(-48000.0); }, ASE_NoClock, ASE_NoClock},
      {"rate", rateOf, 44100, 44100},
      {"set the rate it has", [](IASIO& d) { return d.setSampleRate(44100.0); }, ASE_OK, ASE_OK},
      {"set 12345", [](IASIO& d) { return d.setSampleRate(12345.0); }, ASE_NoClock, ASE_NoClock},
      {"clock sources", clocks, 1, 1},
      {"clock 0", [](IASIO& d) { return d.setClockSource(0); }, ASE_OK, ASE_OK},
      {"clock 1", [](IASIO& d) { return d.setClockSource(1); }, ASE_NotPresent, ASE_NotPresent},
      {"position", [](IASIO& d) { return d.getSamplePosition(nullptr, nullptr); }, ASE_OK, ASE_OK},
      {"input info", info(0, true), 1, 1},
      {"output info", info(0, false), 1, 1},
      {"info past the count", info(99, true), ASE_InvalidParameter, ASE_InvalidParameter},
      {"negative info", info(-1, false), ASE_InvalidParameter, ASE_InvalidParameter},
      {"null info", [](IASIO& d) { return d.getChannelInfo(nullptr); }, ASE_InvalidParameter, ASE_InvalidParameter},
      {"start without buffers", [](IASIO& d) { return d.start(); }, ASE_NotPresent, ASE_NotPresent},
      {"buffers of 16 frames", bufferCount(16), ASE_InvalidParameter, ASE_InvalidParameter},
      {"buffers of 8192 frames", bufferCount(8192), ASE_InvalidParameter, ASE_InvalidParameter},
      {"stop", [](IASIO& d) { return d.stop(); }, ASE_OK, ASE_OK},
      {"dispose", [](IASIO& d) { return d.disposeBuffers(); }, ASE_OK, ASE_OK},
      {"control panel", [](IASIO& d) { return d.controlPanel(); }, ASE_HWMalfunction, ASE_HWMalfunction},
      {"enable time code", [](IASIO& d) { return d.future(kAsioEnableTimeCodeRead, nullptr); }, ASE_NotPresent,
       ASE_NotPresent},
      {"disable time code", [](IASIO& d) { return d.future(kAsioDisableTimeCodeRead, nullptr); }, ASE_SUCCESS,
       ASE_SUCCESS},
      {"can time info", [](IASIO& d) { return d.future(kAsioCanTimeInfo, nullptr); }, ASE_SUCCESS, ASE_SUCCESS},
      {"can time code", [](IASIO& d) { return d.future(kAsioCanTimeCode, nullptr); }, ASE_SUCCESS, ASE_SUCCESS},
      {"can input monitor", [](IASIO& d) { return d.future(kAsioCanInputMonitor, nullptr); }, ASE_NotPresent,
       ASE_NotPresent},
      {"selector 5", [](IASIO& d) { return d.future(5, nullptr); }, ASE_NotPresent, ASE_NotPresent},
      {"private without record", [](IASIO& d) { return d.future(4097, nullptr); }, ASE_InvalidParameter,
       ASE_InvalidParameter},
      {"private with tag 813", privateCall(command(1, 0, 813)), ASE_InvalidParameter, ASE_InvalidParameter},
      {"private 4711", privateCall(command(4711)), ASE_OK, ASE_OK},
      {"private 4712", privateCall(command(4712)), ASE_InvalidParameter, ASE_InvalidParameter},
      {"private 7", privateCall(command(7)), ASE_InvalidParameter, ASE_InvalidParameter},
      {"device count", privateResult(1), 0, 1},
      {"device 0 described", privateCall(command(2, 0)), ASE_InvalidParameter, ASE_OK},
      {"device -1 described", privateCall(command(2, -1)), ASE_InvalidParameter, ASE_InvalidParameter},
      {"current device described", privateCall(command(3)), ASE_NotPresent, ASE_OK},
      {"select an unknown device", privateCall(command(4, 99999)), ASE_InvalidParameter, ASE_InvalidParameter},
      {"interface class", interfaceClass, 1, 1},
      {"underruns", privateCall(command(15)), ASE_NotPresent, ASE_OK},
      {"switchable modes", privateResult(16), -12345, 0},
      {"streaming mode", privateResult(17), 0, 0},
      {"output offset", privateResult(10), 1194, 1194},
      {"vendor request", privateCall(command(9)), ASE_HWMalfunction, ASE_HWMalfunction},
      {"first output ready", [](IASIO& d) { return d.outputReady(); }, ASE_NotPresent, ASE_NotPresent},
      {"second output ready", [](IASIO& d) { return d.outputReady(); }, ASE_OK, ASE_OK},
  };
}

// The parameter says whether a device is plugged in. The TEST_F tests below share this fixture but
// have no parameter, so they must not call GetParam(), which aborts outside a TEST_P.
class AsioDriverMethodsSystemTest : public AsioSystemMachine, public ::testing::WithParamInterface<bool> {};

// Every method in its initialised state, once without a device and once with a class-compliant one.
TEST_P(AsioDriverMethodsSystemTest, EveryMethodAnswersAsItShould) {
  const bool withDevice = GetParam();
  if (withDevice) {
    ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  }
  // Created after the device is plugged in, so that init() already finds it.
  IASIO* driver = newDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(driver->init(nullptr), ASIOTrue) << "initialised once";
  char name[32];
  // Filling all 32 bytes makes a missing terminator visible: the string compared would then run on
  // into the x characters.
  std::memset(name, 'x', sizeof name);
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Tarvik USB ASIO driver");
  // There is no answer to check; the call passes by returning.
  driver->getDriverName(nullptr);
  char error[124];
  driver->getErrorMessage(error);
  // The same text is expected for both parameter values, with a device as well as without.
  EXPECT_STREQ(error, "USB hardware not found.");
  for (const MethodCase& test : methodCases()) {
    // Adds the row's name to a failure message, as the rows share one EXPECT line.
    SCOPED_TRACE(test.what);
    EXPECT_EQ(test.call(*driver), withDevice ? test.withDevice : test.withoutDevice);
  }
  EXPECT_EQ(driver->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Device, AsioDriverMethodsSystemTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The name ends the test's name, as in
                           // EveryMethodAnswersAsItShould/WithDevice, in place of a bare index.
                           return std::string(info.param ? "WithDevice" : "WithoutDevice");
                         });

// Buffers, start and stop through the driver: the host's buffers are the driver's, start streams the current
// device and stop detaches it; a buffer index beyond the reported channels stays without buffers.
TEST_F(AsioDriverMethodsSystemTest, CreateBuffersStartAndStopStreamTheCurrentDevice) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  asiohost::AsioTestHost host;
  host.adopt(newDriver());
  // Valid until host.unload(), which gives up the last reference; the test does not call Release()
  // itself.
  IASIO& driver = *host.driver();
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  int32_t inputs = 0;
  int32_t outputs = 0;
  ASSERT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
  // Uses the counts just reported, so that the loop below covers every channel the driver offers.
  ASSERT_EQ(host.createBuffers(inputs, outputs, 256), ASE_OK);
  for (const ASIOBufferInfo& info : host.buffers()) {
    EXPECT_NE(info.buffers[0], nullptr);
    EXPECT_NE(info.buffers[1], nullptr);
    // The two halves of a channel must be distinct memory, since the host works on one while the
    // other is in use.
    EXPECT_NE(info.buffers[0], info.buffers[1]);
  }
  ASIOChannelInfo first{};
  first.channel = 0;
  first.isInput = ASIOFalse;
  ASSERT_EQ(driver.getChannelInfo(&first), ASE_OK);
  EXPECT_EQ(first.isActive, ASIOTrue);

  // The baseline is taken after the buffers exist and right before start(), so that a rise in
  // locked pages is due to start() alone. stop() must bring the count back to exactly this value.
  auto& space = machine::Process::current().addressSpace();
  const size_t locked = space.lockedPages();
  ASSERT_EQ(driver.start(), ASE_OK);
  EXPECT_GT(space.lockedPages(), locked) << "the local block is attached" << log();
  EXPECT_EQ(driver.stop(), ASE_OK);
  EXPECT_EQ(space.lockedPages(), locked);
  EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
  // With the buffers gone, start() is refused again, as it is on a driver that never had them.
  EXPECT_EQ(driver.start(), ASE_NotPresent);

  ASIOCallbacks callbacks{};
  // Channel numbers count from 0, so the first entry is one past the last input: with 2 inputs,
  // channels 0 and 1 exist and this asks for 2. The first call passes a count of 1 and sees that
  // entry alone; it succeeds and leaves the pointers null. The second call adds channel -1, which
  // makes the whole call fail.
  std::vector<ASIOBufferInfo> infos = {{ASIOTrue, inputs, {nullptr, nullptr}}, {ASIOFalse, -1, {nullptr, nullptr}}};
  EXPECT_EQ(driver.createBuffers(infos.data(), 1, 256, &callbacks), ASE_OK);
  EXPECT_EQ(infos[0].buffers[0], nullptr) << "the channel equal to the count has none";
  EXPECT_EQ(driver.createBuffers(infos.data(), 2, 256, &callbacks), ASE_InvalidParameter);
  EXPECT_EQ(host.unload(), 0u);
}

// The default buffer size comes from tarvusb's parameters without a device and from the device with one; a forced
// size is the only one offered.
TEST_F(AsioDriverMethodsSystemTest, AForcedDefaultBufferSizeIsTheOnlySizeOffered) {
  // The second member forces the size: with 1 the driver offers 512 and nothing else, while the 0
  // used further down makes the size a mere preference.
  BufferSizeSetting stored{512, 1};
  ASSERT_TRUE(writeDefaultBufferSize(nullptr, stored));
  // Returns lowest, highest, preferred and step in that order. A forced size has equal limits and
  // a step of 0, as there is nothing to step through.
  const auto sizes = [](IASIO& driver) {
    int32_t low = 0;
    int32_t high = 0;
    int32_t preferred = 0;
    int32_t step = 0;
    EXPECT_EQ(driver.getBufferSize(&low, &high, &preferred, &step), ASE_OK);
    return std::vector<int32_t>{low, high, preferred, step};
  };
  IASIO* driver = newDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(sizes(*driver), (std::vector<int32_t>{512, 512, 512, 0})) << "from the registry";
  EXPECT_EQ(driver->Release(), 0u);

  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  driver = newDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  std::string path;
  int32_t instance = 0;
  ASSERT_TRUE(firstInterface(path, instance));
  // A second link to the same device, beside the driver's own. The driver is not initialised again
  // between the writes below, so getBufferSize has to pick up the device's present setting each
  // time.
  VLWinDevice link(nullptr, path.c_str(), instance);
  ASSERT_TRUE(link.open("", "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings"));
  BufferSizeSetting deviceSize{128, 1};
  // The size differs from the 512 stored earlier, so that the answer shows which of the two
  // sources was used.
  ASSERT_TRUE(link.writeBufferSizeSetting(deviceSize));
  EXPECT_EQ(sizes(*driver), (std::vector<int32_t>{128, 128, 128, 0})) << "from the current device";
  // No longer forced: the full range returns and 64 becomes the preferred size.
  deviceSize = {64, 0};
  ASSERT_TRUE(link.writeBufferSizeSetting(deviceSize));
  EXPECT_EQ(sizes(*driver), (std::vector<int32_t>{32, 4096, 64, -1}));
  EXPECT_EQ(driver->Release(), 0u);
}

// A stream format set through the private selector asks the host for a reset; start is refused until the host
// has reset (disposed and created its buffers again).
TEST_F(AsioDriverMethodsSystemTest, AFormatChangeAsksForAResetAndStartWaitsForIt) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  asiohost::AsioTestHost host;
  host.adopt(newDriver());
  IASIO& driver = *host.driver();
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  ASSERT_EQ(host.createBuffers(2, 2, 256), ASE_OK);
  // The exact list is checked here, so that the reset request found later must come from the
  // format change and not from creating the buffers.
  EXPECT_EQ(host.messagesAsked(), std::vector<int32_t>{kAsioSupportsTimeInfo});
  AsioStreamFormat format{48000, 2, 24, 2, 24, 0};
  // ASE_SUCCESS is the ASIO SDK's own nonzero success code for future() and differs from ASE_OK,
  // which the private selector 4097 returns in the method table.
  EXPECT_EQ(driver.future(4001, &format), ASE_SUCCESS);
  EXPECT_EQ(host.messagesAsked().back(), kAsioResetRequest);
  EXPECT_EQ(driver.start(), ASE_NotPresent) << "a reset is pending";
  double rate = 0;
  // Queries still work while the reset is pending; the call's success is checked, not the rate.
  EXPECT_EQ(driver.getSampleRate(&rate), ASE_OK);
  // The host's half of the reset: the old buffers go first, then new ones are created, and after
  // both steps start() is accepted again.
  EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
  ASSERT_EQ(host.createBuffers(2, 2, 256), ASE_OK);
  EXPECT_EQ(driver.start(), ASE_OK) << "the host has reset";
  EXPECT_EQ(driver.stop(), ASE_OK);
  EXPECT_EQ(host.unload(), 0u);
}

}  // namespace
}  // namespace systest
