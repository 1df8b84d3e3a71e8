// The MIDI input callbacks into the MIDI child's client and its unregistration: the detach waits for the call
// inside, and no call reaches the client once the detach has returned.
#include <gtest/gtest.h>

#include <atomic>

#include "FamilyStackFixture.h"
#include "frame/MidiSubDevice.h"
#include "frame/VLKernelDevice.h"
#include "nt/KeWait.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/SystemThread.h"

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

}  // namespace
}  // namespace frametest
