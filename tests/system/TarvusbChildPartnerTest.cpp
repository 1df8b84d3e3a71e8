// tarvusb's children with a partner driver loaded on them: the audio child's record exchange and the MIDI
// child's registration and call function, as the port class adapters use them, and what removal tells them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "nt/DevicePower.h"
#include "nt/ObjectManager.h"
#include "nt/Pnp.h"
#include "nt/Pool.h"
#include "records/MMEClientRecord.h"
#include "records/MidiRegistrationRecord.h"
#include "testing/OriginatorIrp.h"

namespace systest {
namespace {

// Drives the two child devices tarvusb makes for a plugged audio and MIDI device by sending
// internal requests to the top of their stacks. The fixture plugs the device, and each test then
// sends a record that carries callbacks and the address of mCalls as context. A record is both
// question and answer: the driver fills it in before the request completes, and the test reads it
// afterwards. The callbacks append to mCalls, which is compared after a call or after unplug,
// since unplug waits until the stack is gone. TearDown then requires both drivers to be unloaded.
constexpr char kPartner[] = "tarvchildprobe";

// What the partner's callbacks saw, in order.
struct Calls {
  // Grows in step with renderBlocks: entry i of both comes from the same callback.
  std::vector<std::uint32_t> irpControl;
  std::vector<void*> renderBlocks;  // slot 9 of the copy at each irpControl
  std::vector<std::uint32_t> notify;
  MidiRegistrationRecord* midiRecord = nullptr;  // the notify detaches with it, as the adapter does
};

// Keeps only the pointer value of the render block. The tests compare it with null and never
// follow it, so it may outlive the block.
void onIrpControl(void* context, std::uint32_t what, MMEClientRecord* copy) {
  static_cast<Calls*>(context)->irpControl.push_back(what);
  static_cast<Calls*>(context)->renderBlocks.push_back(copy->mpRenderBlock);
}

// Records nothing, so a call to it leaves no trace in Calls.
std::uint32_t onStc(void*, std::uint32_t, std::uint32_t) {
  return 0;
}

void onNotify(void* context, std::uint32_t type, std::uint32_t) {
  auto& calls = *static_cast<Calls*>(context);
  calls.notify.push_back(type);
  // The detach goes back into the driver from inside its own notification. It happens only when a
  // test has set midiRecord; the other MIDI tests leave that null and detach themselves before
  // they end.
  if (type == MIDINotify_DetachMidi && calls.midiRecord != nullptr) {
    calls.midiRecord->mpCall(calls.midiRecord->mpKernelDevice, kMidiOpDetach, 0, nullptr);
  }
}

class TarvusbChildPartnerTest : public SystemMachine {
 protected:
  void SetUp() override {
    // The base creates the manager that all the following lines use, so it runs first. The drivers
    // and ids have to be in place before plug, which returns only once the stack is built. The
    // first bind falls back to tarvusb as its service, the other two give the children to the
    // partner; MI_03 is the MIDI interface, number 3 in the model.
    SystemMachine::SetUp();
    manager().installDriver(kPartner, TARVCHILDPROBE_IMAGE);
    bind(u"USB\\VID_1235&PID_8211");
    bind(u"MEDIA\\TARVIKAUDIOADAPTER", kPartner);
    bind(u"USB\\VID_1235&PID_8211&MI_03", kPartner);
    mDevice = plug(audioAndMidiInterfaces());
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    const std::vector<PDEVICE_OBJECT> children = manager().childrenOf(mDevice);
    ASSERT_EQ(children.size(), 2u);
    // The order is part of what the tests rely on: MIDI child first, audio child second. The
    // removal test takes the audio child by the same index after plugging again.
    mMidiChild = children[0];
    mAudioChild = children[1];
    ASSERT_EQ(manager().state(mAudioChild), pnp::DeviceState::started) << log();
    ASSERT_EQ(manager().state(mMidiChild), pnp::DeviceState::started) << log();
  }

  void TearDown() override {
    // These checks need the manager, which the base's TearDown destroys, so they come before it.
    // With the only device gone neither driver has a reason to stay loaded.
    unplug();
    EXPECT_FALSE(manager().isLoaded(kTarvusb));
    EXPECT_FALSE(manager().isLoaded(kPartner));
    EXPECT_FALSE(machine::LogSink::instance().contains("I/O count still")) << log();
    SystemMachine::TearDown();
  }

  // An internal request with code and record, sent to the top of child's stack; its status.
  NTSTATUS sendInternal(PDEVICE_OBJECT child, ULONG code, void* record) {
    testkit::OriginatorIrp request(manager().topOf(child), IRP_MJ_INTERNAL_DEVICE_CONTROL);
    IoGetNextIrpStackLocation(request.irp())->Parameters.DeviceIoControl.IoControlCode = code;
    // The record travels by address, not as a buffered copy, so answers land directly in the
    // caller's variable and a null record arrives as null. Waiting below keeps a record on the
    // caller's stack alive for as long as the request runs.
    request.irp()->UserBuffer = record;
    request.send();
    request.waitForCompletion();
    return request.status();
  }

  // A device power request to child, sent to the top of its stack; its status.
  NTSTATUS setDevicePower(PDEVICE_OBJECT child, DEVICE_POWER_STATE state) {
    testkit::OriginatorIrp request(manager().topOf(child), IRP_MJ_POWER);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(request.irp());
    stack->MinorFunction = IRP_MN_SET_POWER;
    // Selects which member of the State union counts: DeviceState here, not SystemState.
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
    request.send();
    request.waitForCompletion();
    return request.status();
  }

  MMEClientRecord audioRecord(std::uintptr_t version) {
    // Starts from zero, so whatever a test finds in an answer field it did not set itself was put
    // there by the driver.
    MMEClientRecord record{};
    record.mpContext = &mCalls;
    record.mpIrpControl = onIrpControl;
    record.mpStcCallback = onStc;
    record.mVersion = version;
    return record;
  }

  // Leaves mpSelf null because the record is returned by value and its final address is known only
  // to the caller. A caller that wants to register sets mpSelf to its own variable; without it the
  // request succeeds but registers nothing.
  MidiRegistrationRecord midiRecord() {
    MidiRegistrationRecord record{};
    record.mpContext = &mCalls;
    record.mpNotify = onNotify;
    record.mVersion = kMidiInterfaceVersion;
    return record;
  }

  PDEVICE_OBJECT mDevice = nullptr;
  PDEVICE_OBJECT mAudioChild = nullptr;
  PDEVICE_OBJECT mMidiChild = nullptr;
  Calls mCalls;
};

TEST_F(TarvusbChildPartnerTest, AudioRegistrationAnswersTheDeviceAndItsConfiguration) {
  MMEClientRecord record = audioRecord(kMMEInterfaceVersion);
  // Set beforehand so that the 0 expected below shows registration clearing it.
  record.mAttached = 1;
  ASSERT_EQ(sendInternal(mAudioChild, MME_Register_MMEClient, &record), STATUS_SUCCESS);
  EXPECT_EQ(record.mVendorId, kAudioVendor);
  EXPECT_EQ(record.mProductId, kAudioProduct);
  EXPECT_EQ(record.mSubDeviceId, 1u);
  EXPECT_EQ(record.mType, MmeAdapterType_WholeDevice);
  EXPECT_EQ(record.mAttached, 0u);
  EXPECT_NE(record.mpDeviceInfo, nullptr);
  ASSERT_NE(record.mpDeviceSettings, nullptr);
  EXPECT_EQ(record.mConfiguration[0], *static_cast<const std::uint32_t*>(record.mpDeviceSettings))
      << "the rate in effect leads both";
  EXPECT_EQ(record.mpDriverBlock, nullptr) << "the shared block is in tarvusb's copy only";
  EXPECT_TRUE(mCalls.irpControl.empty());
}

TEST_F(TarvusbChildPartnerTest, AudioRequestsThatRegisterNothing) {
  struct Case {
    const char* name;
    ULONG code;
    bool withRecord;
    std::uintptr_t version;
    NTSTATUS status;
  };
  // The status alone does not tell whether a client is registered: another version also gets
  // STATUS_SUCCESS, and only the cleared pointers show the refusal.
  const Case cases[] = {
      {"no record", MME_Register_MMEClient, false, kMMEInterfaceVersion, STATUS_INVALID_PARAMETER},
      {"another version", MME_Register_MMEClient, true, 0x200864, STATUS_SUCCESS},
      {"unregister before registering", MMEIOCode_UnregisterMMEClient, true, kMMEInterfaceVersion, STATUS_SUCCESS},
      {"attach without streaming", MMEIOCode_AttachMME, true, kMMEInterfaceVersion, STATUS_INVALID_DEVICE_STATE},
      {"unknown code", 5, true, kMMEInterfaceVersion, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MMEClientRecord record = audioRecord(c.version);
    // Any non-null address will do: the null expected after a register request then proves that
    // the driver cleared the field. The row without a record is left out of that check, as its
    // record is never sent.
    record.mpDeviceInfo = &record;
    record.mpDeviceSettings = &record;
    EXPECT_EQ(sendInternal(mAudioChild, c.code, c.withRecord ? &record : nullptr), c.status);
    if (c.code == MME_Register_MMEClient && c.withRecord) {
      EXPECT_EQ(record.mpDeviceInfo, nullptr);
      EXPECT_EQ(record.mpDeviceSettings, nullptr);
    }
  }
  // Removal calls a registered client, so an empty list after it shows that no row left a
  // registration behind.
  unplug();
  EXPECT_TRUE(mCalls.irpControl.empty()) << "nothing registered, nothing called";
}

TEST_F(TarvusbChildPartnerTest, AConfigurationChangeIsRefusedAndAnswersTheCurrentOne) {
  MMEClientRecord record = audioRecord(kMMEInterfaceVersion);
  ASSERT_EQ(sendInternal(mAudioChild, MME_Register_MMEClient, &record), STATUS_SUCCESS);
  const std::vector<std::uint32_t> current(std::begin(record.mConfiguration), std::end(record.mConfiguration));
  // Overwrites every word, so finding the old values again proves that the refused request still
  // wrote the current configuration back.
  std::fill(std::begin(record.mConfiguration), std::end(record.mConfiguration), 7u);
  EXPECT_EQ(sendInternal(mAudioChild, MMEIOCode_ConfigChange, &record), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(std::vector<std::uint32_t>(std::begin(record.mConfiguration), std::end(record.mConfiguration)), current);
  EXPECT_EQ(sendInternal(mAudioChild, MMEIOCode_ConfigChange, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(TarvusbChildPartnerTest, RemovalTellsARegisteredAudioClientOnceAndAnUnregisteredOneNothing) {
  for (const bool unregister : {false, true}) {
    SCOPED_TRACE(unregister ? "unregistered first" : "registered");
    // The first pass uses the device from SetUp; the second finds it unplugged and plugs a new
    // one, whose children are new device objects. mMidiChild is not refreshed and must not be used
    // here.
    if (manager().state(mDevice) != pnp::DeviceState::started) {
      mDevice = plug(audioAndMidiInterfaces());
      mAudioChild = manager().childrenOf(mDevice).at(1);
    }
    // Drops the first pass's removal call, which would otherwise be counted in the second.
    mCalls = Calls{};
    MMEClientRecord record = audioRecord(kMMEInterfaceVersion);
    ASSERT_EQ(sendInternal(mAudioChild, MME_Register_MMEClient, &record), STATUS_SUCCESS);
    if (unregister) {
      ASSERT_EQ(sendInternal(mAudioChild, MMEIOCode_UnregisterMMEClient, &record), STATUS_SUCCESS);
    }
    unplug();
    for (void* block : mCalls.renderBlocks) {
      EXPECT_NE(block, nullptr) << "the copy names the render block";
    }
    // Comparing whole lists checks the count too: a second removal call would fail as surely as a
    // missing one.
    EXPECT_EQ(mCalls.irpControl,
              unregister ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{kMMEPowerOffOrRemoval});
  }
}

TEST_F(TarvusbChildPartnerTest, MidiRegistrationAnswersTheInterfaceAndItsEndpoints) {
  MidiRegistrationRecord record = midiRecord();
  record.mpSelf = &record;
  ASSERT_EQ(sendInternal(mMidiChild, kMidiRegisterCode, &record), STATUS_SUCCESS);
  EXPECT_NE(record.mpKernelDevice, nullptr);
  EXPECT_NE(record.mpUsbDevice, nullptr);
  ASSERT_NE(record.mpCall, nullptr);
  // Vendor in the low 16 bits, product above: 0x1235 and 0x8211 give 0x82111235. The cast widens
  // before the shift, because 0x8211 shifted as an int would run into the sign bit.
  EXPECT_EQ(record.mIds, kAudioVendor | (std::uintptr_t{kAudioProduct} << 16));
  EXPECT_EQ(record.mInterfaceNumber, 3u);
  EXPECT_EQ(record.mAlternateSetting, 0u);
  // Both pipes have endpoint number 3; bit 7 of the address marks the IN direction, hence 0x83 and
  // 0x03.
  EXPECT_EQ(record.mInEndpoint, 0x83u);
  EXPECT_EQ(record.mOutEndpoint, 0x03u);

  // One client at a time: while the first is registered, a second valid record is refused and gets
  // no call function.
  MidiRegistrationRecord second = midiRecord();
  second.mpSelf = &second;
  EXPECT_EQ(sendInternal(mMidiChild, kMidiRegisterCode, &second), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(second.mpCall, nullptr);

  // The result says only that a client is registered, not that it was notified. A context other
  // than the registered one still returns 1 but reaches no callback; after the detach the same
  // call returns 0.
  EXPECT_EQ(record.mpCall(record.mpKernelDevice, kMidiOpStarted, 0, &second), 1u);
  EXPECT_TRUE(mCalls.notify.empty()) << "not the registered context";
  EXPECT_EQ(record.mpCall(record.mpKernelDevice, kMidiOpStarted, 0, &mCalls), 1u);
  EXPECT_EQ(mCalls.notify, std::vector<std::uint32_t>{MIDINotify_Started});
  EXPECT_EQ(record.mpCall(record.mpKernelDevice, kMidiOpDetach, 0, nullptr), 1u);
  EXPECT_EQ(record.mpCall(record.mpKernelDevice, kMidiOpDetach, 0, nullptr), 0u) << "detached once";
  EXPECT_EQ(record.mpCall(record.mpKernelDevice, kMidiOpStarted, 0, &mCalls), 0u);
}

TEST_F(TarvusbChildPartnerTest, MidiRegistrationsThatRegisterNothing) {
  struct Case {
    const char* name;
    bool withRecord;
    std::uintptr_t version;
    bool withNotify;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"no record", false, kMidiInterfaceVersion, true, STATUS_INVALID_PARAMETER},
      {"version 0", true, 0, true, STATUS_INVALID_PARAMETER},
      {"no notify", true, kMidiInterfaceVersion, false, STATUS_INVALID_PARAMETER},
      {"no answer address", true, kMidiInterfaceVersion, true, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiRegistrationRecord record = midiRecord();
    record.mVersion = c.version;
    if (!c.withNotify) {
      record.mpNotify = nullptr;
    }
    EXPECT_EQ(sendInternal(mMidiChild, kMidiRegisterCode, c.withRecord ? &record : nullptr), c.status);
    EXPECT_EQ(record.mpCall, nullptr);
  }
  // Nothing was registered: a valid registration still succeeds.
  MidiRegistrationRecord record = midiRecord();
  record.mpSelf = &record;
  // Had any row registered, this request would fail with STATUS_UNSUCCESSFUL, as a second
  // registration does.
  ASSERT_EQ(sendInternal(mMidiChild, kMidiRegisterCode, &record), STATUS_SUCCESS);
  EXPECT_EQ(record.mpCall(record.mpKernelDevice, kMidiOpDetach, 0, nullptr), 1u);
}

TEST_F(TarvusbChildPartnerTest, UnplugTellsTheMidiClientOnceAndItsDetachGivesTheCountBack) {
  MidiRegistrationRecord record = midiRecord();
  record.mpSelf = &record;
  ASSERT_EQ(sendInternal(mMidiChild, kMidiRegisterCode, &record), STATUS_SUCCESS);
  mCalls.midiRecord = &record;
  // Has to happen inside the test: the notification detaches through record, a local that is gone
  // by the time TearDown unplugs.
  unplug();
  EXPECT_EQ(mCalls.notify, std::vector<std::uint32_t>{MIDINotify_DetachMidi});
}

// Any low state counts as D3 and runs the child's power-off; D0 starts it again. Both are announced.
TEST_F(TarvusbChildPartnerTest, ALowPowerStateStopsAChildUntilD0) {
  struct Case {
    const char* name;
    PDEVICE_OBJECT child;
    ULONG code;
    NTSTATUS whilePoweredDown;
  };
  MMEClientRecord audio = audioRecord(kMMEInterfaceVersion);
  MidiRegistrationRecord midi = midiRecord();
  midi.mpSelf = &midi;
  const Case cases[] = {
      {"audio", mAudioChild, MME_Register_MMEClient, STATUS_INVALID_DEVICE_STATE},
      {"midi", mMidiChild, kMidiRegisterCode, STATUS_POWER_STATE_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* record = c.code == kMidiRegisterCode ? static_cast<void*>(&midi) : static_cast<void*>(&audio);
    for (const DEVICE_POWER_STATE low : {PowerDeviceD1, PowerDeviceD2, PowerDeviceD3}) {
      ASSERT_EQ(setDevicePower(c.child, low), STATUS_SUCCESS);
      EXPECT_EQ(nt::detail::announcedPowerState(c.child), PowerDeviceD3);
      // The same record is sent after every power-down, and each attempt must leave nothing
      // registered, or the MIDI registration after the loop would be refused as a second one.
      EXPECT_EQ(sendInternal(c.child, c.code, record), c.whilePoweredDown);
      ASSERT_EQ(setDevicePower(c.child, PowerDeviceD0), STATUS_SUCCESS);
      EXPECT_EQ(nt::detail::announcedPowerState(c.child), PowerDeviceD0);
    }
    EXPECT_EQ(sendInternal(c.child, c.code, record), STATUS_SUCCESS);
  }
  EXPECT_EQ(midi.mpCall(midi.mpKernelDevice, kMidiOpDetach, 0, nullptr), 1u);
}

TEST_F(TarvusbChildPartnerTest, AChildAnswersItsTargetRelationAndCapabilities) {
  for (const PDEVICE_OBJECT child : {mAudioChild, mMidiChild}) {
    testkit::OriginatorIrp relations(manager().topOf(child), IRP_MJ_PNP);
    IoGetNextIrpStackLocation(relations.irp())->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
    IoGetNextIrpStackLocation(relations.irp())->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
    relations.send();
    relations.waitForCompletion();
    ASSERT_EQ(relations.status(), STATUS_SUCCESS);
    // The answer is a pool block whose address comes back in Information. The receiver owns it: it
    // drops the reference held on the listed object first, then frees the block.
    auto* answer = reinterpret_cast<PDEVICE_RELATIONS>(relations.irp()->IoStatus.Information);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->Count, 1u);
    EXPECT_EQ(answer->Objects[0], child);
    ObDereferenceObject(answer->Objects[0]);
    ExFreePool(answer);

    testkit::OriginatorIrp other(manager().topOf(child), IRP_MJ_PNP);
    IoGetNextIrpStackLocation(other.irp())->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
    IoGetNextIrpStackLocation(other.irp())->Parameters.QueryDeviceRelations.Type = RemovalRelations;
    // A status the request starts with, so that finding it again shows the drivers passed the
    // query on without answering it.
    other.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
    other.send();
    other.waitForCompletion();
    EXPECT_EQ(other.status(), STATUS_NOT_SUPPORTED) << "another type keeps the status it came with";

    // Zeroed, so the two bits checked below can only have been set while the query went through
    // the stack.
    DEVICE_CAPABILITIES capabilities{};
    testkit::OriginatorIrp query(manager().topOf(child), IRP_MJ_PNP);
    IoGetNextIrpStackLocation(query.irp())->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    IoGetNextIrpStackLocation(query.irp())->Parameters.DeviceCapabilities.Capabilities = &capabilities;
    query.send();
    query.waitForCompletion();
    EXPECT_EQ(query.status(), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.SilentInstall, 1u);
    EXPECT_EQ(capabilities.SurpriseRemovalOK, 1u);
  }
}

}  // namespace
}  // namespace systest
