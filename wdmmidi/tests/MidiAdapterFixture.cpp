/*
 * Brings the driver from load to a started device with its filter open, and takes it down again in
 * the opposite order. Plug and play requests go through one synchronous helper, and the fixture
 * owns the opened pins, so tests work with borrowed pointers.
 */
#include "MidiAdapterFixture.h"

#include "nt/IrpFunctions.h"
#include "nt/KeWait.h"

namespace miditest {

void MidiAdapterFixture::SetUp() {
  mDriver = std::make_unique<nt::LoadedDriver>("tarvmidi", DriverEntry);
  ASSERT_EQ(mDriver->entryStatus(), STATUS_SUCCESS);
  ASSERT_EQ(mDriver->addDevice(mChild.device()), STATUS_SUCCESS);
  mAdapterDevice = mChild.device()->AttachedDevice;
  ASSERT_NE(mAdapterDevice, nullptr);
  ASSERT_EQ(pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  ASSERT_TRUE(mService.open(u"TARVIKMIDI"));
}

// Pins go before the filter they belong to, the filter before the device, and the device before
// the driver is unloaded.
void MidiAdapterFixture::TearDown() {
  closePins();
  mService.close();
  remove();
  mDriver->unload();
}

void MidiAdapterFixture::closePins() {
  mPins.clear();
}

NTSTATUS MidiAdapterFixture::pnp(UCHAR minor) {
  testkit::OriginatorIrp request(mAdapterDevice, IRP_MJ_PNP);
  // A plug and play request starts out as not supported, the status that stands if no driver
  // handles it.
  request.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = minor;
  request.send();
  request.waitForCompletion();
  return request.status();
}

void MidiAdapterFixture::remove() {
  // Clearing the pointer makes a second call do nothing, so a test may remove the device itself
  // before tear-down.
  if (mAdapterDevice != nullptr) {
    EXPECT_EQ(pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    mAdapterDevice = nullptr;
  }
}

ks::MidiServicePin* MidiAdapterFixture::openPin(ULONG pin) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::unique_ptr<ks::MidiServicePin> opened = mService.openPin(pin, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  if (opened == nullptr) {
    return nullptr;
  }
  mPins.push_back(std::move(opened));
  return mPins.back().get();
}

ks::MidiServicePin* MidiAdapterFixture::openRunning(ULONG pin) {
  ks::MidiServicePin* opened = openPin(pin);
  if (opened != nullptr) {
    EXPECT_EQ(opened->setState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  return opened;
}

void MidiAdapterFixture::sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = testkit::relativeMs(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Runs up to 100 rounds of 10 ms. The event merely ends a round early; the count decides, and on
// timeout the shorter list is returned.
std::vector<ks::MidiServicePin::Received> MidiAdapterFixture::waitReceived(ks::MidiServicePin* pin, std::size_t count) {
  for (int round = 0; round < 100 && pin->received().size() < count; ++round) {
    LARGE_INTEGER timeout = testkit::relativeMs(10);
    KeWaitForSingleObject(pin->receivedEvent(), Executive, KernelMode, FALSE, &timeout);
  }
  return pin->received();
}

}  // namespace miditest
