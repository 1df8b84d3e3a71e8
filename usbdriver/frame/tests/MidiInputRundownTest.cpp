// The MIDI child's client and tarvusb's side of it: the input callbacks and the unregistration, which waits for
// the call inside so that no call reaches the client once the detach has returned; and the pipe information.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "FamilyStackFixture.h"
#include "frame/MidiSubDevice.h"
#include "frame/VLKernelDevice.h"
#include "nt/KeWait.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/SystemThread.h"
#include "usb/UsbdInterfaceInformation.h"

namespace frametest {
namespace {

using hardware::FamilyKey;

struct InputClient {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> detached{false};
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterDetach{0};
};

void runMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void notify(void*, std::uint32_t, std::uint32_t) {}

// Holds the first call until released, as a client busy with its input would.
void blockingInput(void* context, void*) {
  auto& client = *static_cast<InputClient*>(context);
  if (client.detached.load()) {
    client.callsAfterDetach.fetch_add(1);
  }
  if (client.calls.fetch_add(1) == 0) {
    client.inside = true;
    while (!client.release.load()) {
      runMs(1);
    }
  }
}

class MidiInputRundownTest : public FamilyStackTest {
 protected:
  void registerClient() {
    MidiRegistrationRecord& copy = kernelDevice().midiRegistration();
    copy = MidiRegistrationRecord{};
    copy.mpNotify = notify;
    copy.mpInput8 = blockingInput;
    copy.mpInput4 = blockingInput;
    copy.mpInput1 = blockingInput;
    copy.mVersion = kMidiInterfaceVersion;
    copy.mpContext = &mClient;
    kernelDevice().ioIncrement();  // the registration's count, which the detach gives back
  }

  InputClient mClient;
};

TEST_F(MidiInputRundownTest, TheDetachWaitsForTheInputCallInsideAndNoneFollows) {
  startFamily(FamilyKey::classCompliant);
  registerClient();
  VLKernelDevice& device = kernelDevice();
  std::atomic<bool> stopInput{false};
  testkit::SystemThread input([&] {
    UCHAR bytes[8] = {0x09, 0x90, 0x40, 0x7F};
    while (!stopInput.load()) {
      // The completions call in at DISPATCH_LEVEL; here the callback waits in machine time, which needs
      // PASSIVE_LEVEL.
      device.midiInput8(bytes);
      device.midiInput4(bytes);
      device.midiInput1(bytes);
      runMs(1);
    }
  });
  while (!mClient.inside.load()) {
    runMs(1);
  }
  std::atomic<bool> returned{false};
  testkit::SystemThread unregister([&] {
    EXPECT_EQ(midiCallEntry(&device, kMidiOpDetach, 0, nullptr), 1u);
    mClient.detached = true;
    returned = true;
  });
  runMs(50);
  EXPECT_FALSE(returned.load()) << "the detach returned while an input call was inside the client";
  mClient.release = true;
  unregister.join();
  EXPECT_TRUE(returned.load());
  runMs(20);
  stopInput = true;
  input.join();
  EXPECT_EQ(mClient.callsAfterDetach.load(), 0) << "an input call reached the client after its detach";
  EXPECT_EQ(device.midiRegistration().mpInput8, nullptr) << "the copy is cleared";
}

// Operation 3 describes a pipe of the selected configuration by interface, alternate setting and endpoint; an
// endpoint the alternate setting does not have leaves only the first word cleared.
TEST_F(MidiInputRundownTest, PipeInformationDescribesTheEndpointOfTheAlternateSetting) {
  startFamily(FamilyKey::classCompliant);
  registerClient();
  VLKernelDevice& device = kernelDevice();
  const auto selector = [](std::uint32_t interface, std::uint32_t alternate, std::uint32_t endpoint) {
    return endpoint << 16 | interface << 8 | alternate;
  };
  USBD_PIPE_INFORMATION pipe;
  std::memset(&pipe, 0xAB, sizeof pipe);
  EXPECT_EQ(midiCallEntry(&device, kMidiOpPipeInformation, selector(3, 0, 0x83), &pipe), 1u);
  EXPECT_EQ(pipe.EndpointAddress, 0x83);
  EXPECT_NE(pipe.MaximumPacketSize, 0);
  EXPECT_EQ(pipe.Interval, 0);
  EXPECT_NE(pipe.PipeHandle, nullptr) << "the real pipe of the selected configuration";
  EXPECT_EQ(pipe.MaximumTransferSize, 4096u);
  EXPECT_EQ(pipe.PipeFlags, 0x02u) << "the endpoint's attributes: bulk";

  std::memset(&pipe, 0xAB, sizeof pipe);
  EXPECT_EQ(midiCallEntry(&device, kMidiOpPipeInformation, selector(3, 0, 0x85), &pipe), 1u);
  EXPECT_EQ(pipe.MaximumPacketSize, 0);
  EXPECT_EQ(pipe.EndpointAddress, 0);
  EXPECT_EQ(pipe.Interval, 0);
  EXPECT_EQ(pipe.MaximumTransferSize, 0xABABABABu) << "nothing past the first word";
  EXPECT_EQ(midiCallEntry(&device, kMidiOpDetach, 0, nullptr), 1u);
}

}  // namespace
}  // namespace frametest
