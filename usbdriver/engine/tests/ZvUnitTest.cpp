// The ZV unit over a lower device that completes every OUT transfer at once (recording its bytes, or refusing
// it) and holds every IN transfer until the test answers it: the two-port and single-port packet forms, the
// byte budget and the control byte, reads delivered with only the bytes received, the halted pipe, two writers
// at once, the controller events and foot switch, and the Merrow parameters.
#include "engine/ZvUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DescriptorBytes.h"
#include "IsocTestSupport.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "kernel/ByteReader.h"
#include "machine/Registry.h"
#include "nt/IrpCancel.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "usb/Urb.h"

namespace {

using Bytes = std::vector<UCHAR>;
constexpr char16_t kServiceKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK";
// `SetUp` creates the service key but not this subkey, so a unit starts without stored foot switch
// settings unless a test creates them first.
constexpr char16_t kFootSwitchKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\TQ481";
// Both endpoints have number 3; bit 7 of the address marks the IN direction.
constexpr UCHAR kOut = 0x03;
constexpr UCHAR kIn = 0x83;
constexpr UCHAR kBulk = 0x02;

struct Input {
  ZvInputForm form;
  Bytes bytes;  // the received bytes
  Bytes whole;  // what a fixed-form callback reads: the whole buffer's first 16 bytes
};

// The fixture is also the unit's owner, so the unit's callbacks arrive here and are recorded for
// the test to compare.
class ZvUnitTest : public isoctest::DriverPoolTest, public ZvUnitOwner {
 protected:
  void SetUp() override {
    DriverPoolTest::SetUp();
    sFixture = this;
    // The registry is one instance for the whole process. Without clearing it, foot switch
    // settings stored by one test would be read by the next.
    machine::Registry::instance().clear();
    machine::Registry::instance().create(kServiceKey, true);
    mStack.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) { return lowerDevice(irp); });
  }

  void TearDown() override {
    std::vector<PIRP> held;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // The IRPs are taken out under the lock and completed after it is released. A completion can
      // make the unit send its remaining bytes, which enters `lowerDevice` on this thread and
      // takes the same non-recursive mutex.
      held.swap(mHeldWrites);
      // Writes sent from within these completions must finish at once. If they were held again,
      // nobody would complete them.
      mHoldWrites = false;
    }
    for (PIRP irp : held) {
      testkit::complete(irp, STATUS_SUCCESS);
    }
    // The unit goes before the configuration, since it was configured with an interface that the
    // configuration owns. The pointer is null if the test never started a unit or destroyed it
    // itself.
    mUnit.reset();
    if (mConfiguration != nullptr) {
      mConfiguration->destroyAndDelete(1);
    }
    machine::Registry::instance().clear();
    DriverPoolTest::TearDown();
  }

  // A vendor interface with a bulk OUT and a bulk IN endpoint of these packet sizes.
  void start(const ZvProfile& profile, ZvReadForm form, ULONG readSize, USHORT outSize = 64) {
    const auto bytes = DescriptorBytes()
                           .configuration(1)
                           .interface(3, 0, 2, 255, 0)
                           .endpoint(kOut, kBulk, outSize, 0)
                           .endpoint(kIn, kBulk, 64, 0)
                           .bytes();
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    mConfiguration = new UsbConfiguration;
    ASSERT_TRUE(mConfiguration->parse(reader, DeviceIdentity{}));
    UsbInterface* vendor = mConfiguration->findInterface(3);
    ASSERT_NE(vendor, nullptr);
    for (LONG at = 0; at < vendor->endpointCount(); ++at) {
      // Made-up handles, 0x5000 and 0x5001, which are distinct and not null. They are passed along
      // as values and nothing here looks behind them.
      vendor->endpointAt(at)->setPipeHandle(reinterpret_cast<HANDLE>(0x5000 + at));
    }
    mUnit = std::make_unique<ZV>(*this);
    // The order matters: the unit learns its device and interface, then sets up its requests for
    // the stack size, and only then starts streaming. With `readRequests` set, the reads are
    // already held by the lower device when this function returns.
    mUnit->configure(mStack.top(), vendor, profile.varnelBulk);
    mUnit->init(static_cast<CCHAR>(mStack.top()->StackSize + 1), 1, profile);
    mUnit->streamingStarted(form, readSize);
  }

  // Plays the USB driver below the unit. Aborts return the held reads as cancelled, other pipe
  // requests are just counted, IN transfers wait for the test, and OUT transfers are refused, held
  // or completed at once.
  NTSTATUS lowerDevice(PIRP irp) {
    auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
      std::vector<PIRP> reads;
      {
        std::lock_guard<std::mutex> lock(mLock);
        reads.swap(mReads);
      }
      for (PIRP read : reads) {
        // Taking the cancel routine away decides who completes the read. Null means that
        // cancellation has already begun and `cancelRoutine` will complete it, so completing it
        // here too would finish one IRP twice.
        if (IoSetCancelRoutine(read, nullptr) != nullptr) {
          testkit::complete(read, STATUS_CANCELLED);
        }
      }
      ++mPipeRequests;
      return testkit::complete(irp, STATUS_SUCCESS);
    }
    if (urb->UrbHeader.Function != URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
      ++mPipeRequests;
      return testkit::complete(irp, STATUS_SUCCESS);
    }
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    if ((transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) {
      // The IRP must be marked pending before it becomes reachable through the list, because it
      // may be completed on another thread before this function returns STATUS_PENDING.
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, cancelRoutine);
      std::lock_guard<std::mutex> lock(mLock);
      mReads.push_back(irp);
      return STATUS_PENDING;
    }
    // Checked before recording, so refused bytes do not appear in `written`. This flag also wins
    // over `mHoldWrites`.
    if (mRefuseWrites) {
      return testkit::complete(irp, STATUS_UNSUCCESSFUL);
    }
    {
      std::lock_guard<std::mutex> lock(mLock);
      const auto* data = static_cast<const UCHAR*>(transfer.TransferBuffer);
      // The bytes are copied because the unit may fill the same buffer again after completion.
      // Recording before completing also keeps the order right when the completion sends the next
      // packet. Held writes are listed here as well.
      mWritten.emplace_back(data, data + transfer.TransferBufferLength);
      if (mHoldWrites) {
        IoMarkIrpPending(irp);
        mHeldWrites.push_back(irp);
        return STATUS_PENDING;
      }
    }
    // Completed outside the lock, because the unit may send its next packet from the completion
    // and come back into this function.
    return testkit::complete(irp, STATUS_SUCCESS);
  }

  static VOID cancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    // A cancel routine is entered with the system's cancel spin lock held and has to release it,
    // restoring the level saved in the IRP. This is done first, so the mutex and the completion
    // are not reached under that lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
      std::lock_guard<std::mutex> lock(sFixture->mLock);
      // Finds nothing if an abort has already swapped the list out; the completion below is still
      // due then.
      std::erase(sFixture->mReads, irp);
    }
    testkit::complete(irp, STATUS_CANCELLED);
  }
  // A cancel routine is a plain function without a context argument, so it reaches the fixture
  // through this pointer. That works because one fixture is alive at a time.
  static inline ZvUnitTest* sFixture = nullptr;

  std::size_t heldReads() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReads.size();
  }

  // Answers the oldest held read with bytes (or a failure with a USB status), at DISPATCH_LEVEL.
  void answerRead(const Bytes& bytes, NTSTATUS status = STATUS_SUCCESS, USBD_STATUS usb = USBD_STATUS_SUCCESS) {
    PIRP irp = nullptr;
    {
      std::lock_guard<std::mutex> lock(mLock);
      ASSERT_FALSE(mReads.empty());
      irp = mReads.front();
      // Removed before completing, since the completion may issue the same IRP again and put it at
      // the back of the list.
      mReads.erase(mReads.begin());
    }
    // From here on the read can't be cancelled, so this function is the one that completes it.
    ASSERT_NE(IoSetCancelRoutine(irp, nullptr), nullptr);
    auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    ASSERT_LE(bytes.size(), transfer.TransferBufferLength);
    std::copy(bytes.begin(), bytes.end(), static_cast<UCHAR*>(transfer.TransferBuffer));
    // The USB stack reports the received count in the same field that held the buffer size on the
    // way down, which is why the size check above comes first.
    transfer.TransferBufferLength = static_cast<ULONG>(bytes.size());
    urb->UrbHeader.Status = usb;
    KIRQL old = PASSIVE_LEVEL;
    // USB completions normally arrive at DISPATCH_LEVEL, so the unit's completion code runs here
    // under the same restrictions.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    testkit::complete(irp, status);
    KeLowerIrql(old);
  }

  std::vector<Bytes> written() {
    std::lock_guard<std::mutex> lock(mLock);
    return mWritten;
  }

  void onZvInPipeHalted() override { ++mHalts; }
  void onZvMidiInput(ZvInputForm form, const UCHAR* bytes, ULONG length) override {
    // Fixed-form callbacks are read as 16 bytes even when fewer were received, to catch stale
    // bytes after the received ones. The packets form promises no more than `length` bytes, so
    // nothing past it is touched.
    const ULONG whole = form == ZvInputForm::packets ? length : 16;
    mInputs.push_back({form, Bytes(bytes, bytes + length), Bytes(bytes, bytes + whole)});
  }
  // All device callbacks write to one list of strings, so a test checks their order across the
  // different kinds as well as their values.
  void onTq4xxSwitches(UCHAR switches, bool fromDevice) override {
    mEvents.push_back("switches " + std::to_string(switches) + (fromDevice ? " device" : ""));
  }
  void setTq4xxControlValue(USHORT value) override { mEvents.push_back("value " + std::to_string(value)); }
  void startDeviceMeterRecord() override { mEvents.push_back("meters"); }
  void setDeviceMeterByte(ULONG offset, UCHAR value) override {
    mEvents.push_back("meter " + std::to_string(offset) + "=" + std::to_string(value));
  }

  // The MIDI messages injected so far, as {status, data1, data2}.
  std::vector<Bytes> messages() const {
    std::vector<Bytes> out;
    for (const Input& input : mInputs) {
      out.push_back(Bytes(input.bytes.begin(), input.bytes.begin() + 3));
    }
    return out;
  }

  testkit::DeviceStack mStack{1};
  UsbConfiguration* mConfiguration = nullptr;
  std::unique_ptr<ZV> mUnit;
  std::mutex mLock;
  std::vector<PIRP> mReads;
  std::vector<Bytes> mWritten;
  bool mRefuseWrites = false;
  bool mHoldWrites = false;
  std::vector<PIRP> mHeldWrites;  // writes the device has not taken yet, oldest first
  int mPipeRequests = 0;
  int mHalts = 0;
  std::vector<Input> mInputs;
  std::vector<std::string> mEvents;
};

// Builds the expected nine-byte packet: four bytes for each port, filled up with 0xFD, then the
// control byte. {5, 6, 7} with an empty second port and 0xE0 becomes 05 06 07 FD FD FD FD FD E0.
Bytes dualPacket(Bytes port1, Bytes port2, UCHAR control) {
  port1.resize(4, 0xFD);
  port2.resize(4, 0xFD);
  Bytes packet = port1;
  packet.insert(packet.end(), port2.begin(), port2.end());
  packet.push_back(control);
  return packet;
}

TEST_F(ZvUnitTest, TwoPortPacketsFollowTheByteBudgetAndKeepTheLastControlByte) {
  start(ZvProfile{}, ZvReadForm::acr, ZV::kAcrPacketBytes);
  EXPECT_TRUE(written().empty()) << "empty FIFOs send nothing";

  const UCHAR ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(mUnit->queueMidiPort1(ten, sizeof ten), 10u);
  // Ten bytes leave as 4, 3 and 3, although each packet has four places for the port. The control
  // byte is 0xE0 until another one is queued.
  const std::vector<Bytes> expected = {dualPacket({1, 2, 3, 4}, {}, 0xE0), dualPacket({5, 6, 7}, {}, 0xE0),
                                       dualPacket({8, 9, 10}, {}, 0xE0)};
  EXPECT_EQ(written(), expected);

  const UCHAR control = 0x42;
  EXPECT_EQ(mUnit->queueControlBytes(&control, 1), STATUS_SUCCESS);
  const UCHAR note = 0x90;
  mUnit->queueMidiPort2(&note, 1);
  const auto packets = written();
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[3], dualPacket({}, {}, 0x42)) << "a control byte alone";
  EXPECT_EQ(packets[4], dualPacket({}, {0x90}, 0x42)) << "the control byte repeats";
  // The running unit itself holds one count, and no reads were asked for in this profile. With all
  // five writes back, 1 is what remains.
  EXPECT_EQ(mUnit->pendingCount(), 1) << "every write released once";
}

TEST_F(ZvUnitTest, SinglePortPacketsArePaddedAndBoundedByTheWriteBuffer) {
  struct Case {
    USHORT packetSize;
    ULONG queued;
    std::vector<std::size_t> lengths;
  };
  // 5 bytes are padded to 8; 70 leave as 64 and 6 padded to 8; and 1500 leave as 1024 and 476,
  // which is already a multiple of four. In the last case the endpoint would take 2047 bytes, but
  // the write buffer ends at 1024.
  const Case cases[] = {{64, 5, {8}}, {64, 70, {64, 8}}, {0x7FF, 1500, {1024, 476}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    ZvProfile profile;
    profile.regularMidiInterface = true;
    start(profile, ZvReadForm::regularMidi, 64, c.packetSize);
    Bytes bytes(c.queued);
    for (ULONG i = 0; i < c.queued; ++i) {
      // Masking keeps the data below 0x80, so no data byte can be mistaken for the 0xFD filler.
      bytes[i] = static_cast<UCHAR>(i & 0x7F);
    }
    mUnit->queueMidiPort1(bytes.data(), c.queued);
    const auto packets = written();
    ASSERT_EQ(packets.size(), c.lengths.size());
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].size(), c.lengths[i]);
      joined.insert(joined.end(), packets[i].begin(), packets[i].end());
    }
    joined.resize(c.queued + (joined.size() - c.queued));
    EXPECT_EQ(Bytes(joined.begin(), joined.begin() + c.queued), bytes) << "in order";
    EXPECT_TRUE(std::all_of(joined.begin() + c.queued, joined.end(), [](UCHAR b) { return b == 0xFD; }));
    // The next case starts a new unit, so this one is taken down in the same order as in
    // `TearDown`. The pointer is cleared to avoid a second destruction there, and the recorded
    // packets are cleared so that the counts start from zero.
    mUnit.reset();
    mConfiguration->destroyAndDelete(1);
    mConfiguration = nullptr;
    mWritten.clear();
  }
}

TEST_F(ZvUnitTest, ReadsDeliverOnlyTheBytesReceived) {
  ZvProfile profile;
  profile.readRequests = true;
  start(profile, ZvReadForm::acr, ZV::kAcrPacketBytes);
  ASSERT_EQ(heldReads(), ZV::kReadRequests);
  answerRead({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Shorter than the nine-byte packet. The owner must be told 2 bytes, and the rest of its 16-byte
  // view must be filler.
  answerRead({0x11, 0x12});
  ASSERT_EQ(mInputs.size(), 2u);
  EXPECT_EQ(mInputs[0].form, ZvInputForm::eightByte);
  EXPECT_EQ(mInputs[1].bytes, (Bytes{0x11, 0x12}));
  EXPECT_EQ(mInputs[1].whole,
            (Bytes{0x11, 0x12, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}))
      << "no bytes of an earlier read";
  EXPECT_EQ(heldReads(), ZV::kReadRequests) << "each completion reads again";
}

TEST_F(ZvUnitTest, ControllerEventsAreParsedWholeAndATrailingPartOneIsDropped) {
  ZvProfile profile;
  profile.readRequests = true;
  start(profile, ZvReadForm::tq481, ZV::kReadBytes);
  // Fourteen bytes: three whole four-byte events and two left over. Controller 0x66 brings the low
  // byte 0x34 and 0x67 the high byte 0x12, which give 0x1234 = 4660. Controller 0x68 reports
  // switches 5.
  answerRead({0x0B, 0xB0, 0x66, 0x34, 0x0B, 0xB0, 0x67, 0x12, 0x0B, 0xB0, 0x68, 0x05, 0x0B, 0xB0});
  const std::vector<std::string> expected = {"value 4660", "switches 5 device"};
  EXPECT_EQ(mEvents, expected);
}

TEST_F(ZvUnitTest, AHaltedReadIsReportedOnceAndTheResetReadsAgain) {
  ZvProfile profile;
  profile.readRequests = true;
  start(profile, ZvReadForm::regularMidi, 64);
  answerRead({}, STATUS_UNSUCCESSFUL, USBD_STATUS_HALTED);
  // A second read failing on the same halted pipe must not raise a second report, since several
  // reads are outstanding when a pipe halts.
  answerRead({}, STATUS_UNSUCCESSFUL, USBD_STATUS_HALTED);
  EXPECT_EQ(mHalts, 1);
  EXPECT_TRUE(mUnit->isHalted());
  EXPECT_EQ(heldReads(), 3u) << "failed reads are not issued again";
  // The abort brings back the three reads still held. After the reset the full number must be out
  // again, the two that failed earlier included.
  mUnit->resetInPipe(true);
  EXPECT_FALSE(mUnit->isHalted());
  EXPECT_EQ(mPipeRequests, 2) << "abort, then reset";
  EXPECT_EQ(heldReads(), ZV::kReadRequests);
  answerRead({0x90, 0x40, 0x7F});
  ASSERT_EQ(mInputs.size(), 1u);
  EXPECT_EQ(mInputs[0].form, ZvInputForm::packets);
  EXPECT_EQ(mInputs[0].bytes, (Bytes{0x90, 0x40, 0x7F}));
}

TEST_F(ZvUnitTest, ARefusedWriteIsReleasedOnceAndTheStopDrainsEverything) {
  mRefuseWrites = true;
  ZvProfile profile;
  profile.readRequests = true;
  start(profile, ZvReadForm::acr, ZV::kAcrPacketBytes);
  const UCHAR bytes[] = {1, 2, 3};
  mUnit->queueMidiPort1(bytes, sizeof bytes);
  mUnit->queueMidiPort1(bytes, sizeof bytes);
  // What is left is the unit's own count and one for each held read. Either refused write would
  // show up as a higher number if it were not released.
  EXPECT_EQ(mUnit->pendingCount(), 1 + static_cast<LONG>(ZV::kReadRequests));
  // The stop has to bring back the held reads and give up the unit's own count, so nothing is
  // pending when it returns.
  mUnit->streamingStopped();
  EXPECT_EQ(mUnit->pendingCount(), 0);
  EXPECT_EQ(heldReads(), 0u) << "reads cancelled";
  EXPECT_FALSE(isoctest::logged("requests still pending"));
  EXPECT_EQ(mUnit->queueControlBytes(bytes, 1), STATUS_INVALID_DEVICE_STATE) << "not running";
}

TEST_F(ZvUnitTest, TwoWritersAtOnceKeepEachPortInOrder) {
  start(ZvProfile{}, ZvReadForm::acr, ZV::kAcrPacketBytes);
  constexpr int kBytes = 600;
  auto writer = [this](bool second) {
    return testkit::startThread([this, second]() -> DWORD {
      nt::DriverScope scope(mDriver);
      for (int i = 0; i < kBytes; ++i) {
        // Values run from 0 to 126 and so never equal 0xFD, which lets the check below drop the
        // filler without losing data.
        const UCHAR byte = static_cast<UCHAR>(i % 0x7F);
        // A return of 0 means that the byte was not taken, so it is offered again until it is.
        // Without the retry a full queue would lose bytes and the comparison would fail.
        while ((second ? mUnit->queueMidiPort2(&byte, 1) : mUnit->queueMidiPort1(&byte, 1)) == 0) {
        }
      }
      return 0;
    });
  };
  HANDLE first = writer(false);
  HANDLE second = writer(true);
  testkit::joinThread(first);
  testkit::joinThread(second);
  Bytes port1;
  Bytes port2;
  for (const Bytes& packet : written()) {
    ASSERT_EQ(packet.size(), ZV::kDualPortPacketBytes);
    // How the two ports share packets depends on the timing of the threads. The check therefore
    // splits each packet into its two halves and compares the order per port only.
    for (int i = 0; i < 4; ++i) {
      if (packet[i] != 0xFD) {
        port1.push_back(packet[i]);
      }
      if (packet[4 + i] != 0xFD) {
        port2.push_back(packet[4 + i]);
      }
    }
  }
  Bytes expected(kBytes);
  for (int i = 0; i < kBytes; ++i) {
    expected[i] = static_cast<UCHAR>(i % 0x7F);
  }
  EXPECT_EQ(port1, expected);
  EXPECT_EQ(port2, expected);
}

// Bytes queued while both write requests are out go out as soon as one of them is back, not only with the next
// queued byte or the second completion.
TEST_F(ZvUnitTest, BytesLeftWhileBothWritesAreOutGoWhenOneComesBack) {
  ZvProfile profile;
  profile.regularMidiInterface = true;
  start(profile, ZvReadForm::regularMidi, 64);
  // Set after the start, so it affects just the writes of this test. Two of the three four-byte
  // groups go out and the third stays queued in the unit.
  mHoldWrites = true;
  const UCHAR bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (ULONG at = 0; at < 12; at += 4) {
    EXPECT_EQ(mUnit->queueMidiPort1(bytes + at, 4), 4u);
  }
  ASSERT_EQ(written().size(), 2u) << "two write requests";
  PIRP first = nullptr;
  {
    std::lock_guard<std::mutex> lock(mLock);
    first = mHeldWrites.front();
    // Taken off the list so that `TearDown` doesn't complete it a second time. The other held
    // write and the one sent below are completed there.
    mHeldWrites.erase(mHeldWrites.begin());
  }
  KIRQL old = PASSIVE_LEVEL;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The lock is already released, because this completion sends bytes 9 to 12 through
  // `lowerDevice`, which takes it again.
  testkit::complete(first, STATUS_SUCCESS);
  KeLowerIrql(old);
  ASSERT_EQ(written().size(), 3u) << "the bytes left went with the request that came back";
  EXPECT_EQ(written()[2], (Bytes{9, 10, 11, 12}));
}

TEST_F(ZvUnitTest, FootSwitchPressesBecomeMidiMessages) {
  struct Case {
    ULONG word;  // mode << 16 | function
    std::vector<Bytes> events;
    std::vector<Bytes> messages;
  };
  const Bytes press2{0x0B, 0xB0, 0x6A, 2}, release2{0x0B, 0xB0, 0x69, 2};
  // The third byte tells a press (0x6A) from a release (0x69), and the fourth names the switch.
  // The tick is 0x41, repeated while switch 1 is held down.
  const Bytes press1{0x0B, 0xB0, 0x6A, 1}, release1{0x0B, 0xB0, 0x69, 1}, tick{0x0B, 0xB0, 0x6A, 0x41};
  const std::vector<Bytes> sixTicks(6, tick);
  std::vector<Bytes> held = {press1};
  held.insert(held.end(), sixTicks.begin(), sixTicks.end());
  held.push_back(release1);
  // Mode 0 gives notes and mode 1 controller pairs, where the press has 0x40 added to the release
  // value: 0x41 and 0x01, or 0x45 and 0x05. For switch 1 one tick still counts as a short press,
  // while six ticks select the held message (0x5D instead of 0x5E). A tick without a press gives
  // nothing.
  const Case cases[] = {
      {0x00000, {press2, release2}, {{0x90, 0x5B, 0x7F}, {0x90, 0x5B, 0}}},
      {0x00001, {press2, release2}, {{0x90, 0x5E, 0x7F}, {0x90, 0x5E, 0}}},
      {0x10000, {press2, release2}, {{0xB0, 0x0F, 0x0E}, {0xB0, 0x2F, 0x41}, {0xB0, 0x0F, 0x0E}, {0xB0, 0x2F, 0x01}}},
      {0x10001, {press1, release1}, {{0xB0, 0x0F, 0x0E}, {0xB0, 0x2F, 0x45}, {0xB0, 0x0F, 0x0E}, {0xB0, 0x2F, 0x05}}},
      {0x00000, {press1, tick, release1}, {{0x90, 0x5E, 0x7F}, {0x90, 0x5E, 0}}},
      {0x00000, held, {{0x90, 0x5D, 0x7F}, {0x90, 0x5D, 0}}},
      {0x10000, held, {{0xB0, 0x0F, 0x0E}, {0xB0, 0x2F, 0x43}, {0xB0, 0x2F, 0x03}}},
      {0x00001, {tick}, {}},
  };
  // One unit serves all the cases, so each must leave no press or tick count behind that would
  // change the next.
  start(ZvProfile{}, ZvReadForm::tq481, ZV::kReadBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    mInputs.clear();
    mUnit->setFootSwitchWord(c.word);
    EXPECT_EQ(mUnit->footSwitchWord(), c.word);
    for (const Bytes& event : c.events) {
      // Events go straight to the parser, one four-byte event per call, without passing through a
      // read.
      mUnit->tq481ParseMidi(event.data());
    }
    EXPECT_EQ(messages(), c.messages);
    for (const Input& input : mInputs) {
      EXPECT_EQ(input.form, ZvInputForm::fourByte);
      EXPECT_EQ(input.bytes[3], 0xFD);
      EXPECT_EQ(input.bytes[4], mUnit->controlByte());
    }
  }
}

TEST_F(ZvUnitTest, ControllerValuesAndLevelsFollowTheirControllers) {
  start(ZvProfile{}, ZvReadForm::tq481, ZV::kReadBytes);
  // The first event has the high byte of a value whose low byte never came. The second has a wrong
  // byte 1 and the third a wrong byte 0. Then 0x6B maps to meter 32, 0x6E to 35 and 0x71 to 1, and
  // the last controller is unknown and just logged.
  const Bytes events[] = {{0x0B, 0xB0, 0x67, 0x01}, {0x0B, 0xB1, 0x66, 0x02}, {0x0C, 0xB0, 0x66, 0x02},
                          {0x0B, 0xB0, 0x6B, 9},    {0x0B, 0xB0, 0x6E, 7},    {0x0B, 0xB0, 0x71, 5},
                          {0x0B, 0xB0, 0x7F, 1}};
  for (const Bytes& event : events) {
    mUnit->tq481ParseMidi(event.data());
  }
  const std::vector<std::string> expected = {"meters", "meter 32=9", "meter 35=7", "meter 1=5"};
  EXPECT_EQ(mEvents, expected) << "0x67 without a 0x66 before calls nothing; wrong bytes 0 and 1 are ignored";
  EXPECT_TRUE(isoctest::logged("ZV::tq481ParseMidi puChar[1] is B1 \n"));
  EXPECT_TRUE(isoctest::logged("tq481 - unimplemented controller 7F 01\n"));
}

TEST_F(ZvUnitTest, FootSwitchSettingsComeFromTheRegistryAndOnlyZeroOrOneCounts) {
  auto key = machine::Registry::instance().create(kFootSwitchKey, true);
  ASSERT_TRUE(key);
  const ULONG seven = 7;
  const ULONG one = 1;
  // Written before the start, because the unit reads its settings while it is being set up. The 7
  // is not accepted and leaves the mode at 0, while the function is taken as 1, so the word is
  // 0x00001.
  key->setValue(u"FootSwitchMode", machine::kRegDword, &seven, sizeof seven);
  key->setValue(u"FootSwitchFunction", machine::kRegDword, &one, sizeof one);
  start(ZvProfile{}, ZvReadForm::acr, ZV::kAcrPacketBytes);
  EXPECT_EQ(mUnit->footSwitchWord(), 1u);
  // The upper half of the word is the mode, so this stores mode 1 and function 0. The value is
  // read back through a newly opened key after the unit is gone.
  mUnit->setFootSwitchWord(0x10000);
  mUnit.reset();
  auto reopened = machine::Registry::instance().open(kFootSwitchKey);
  ASSERT_TRUE(reopened);
  machine::RegistryValue value;
  ASSERT_EQ(reopened->queryValue(u"FootSwitchMode", value), machine::RegistryStatus::ok);
  ULONG stored = 0;
  ASSERT_EQ(value.data.size(), sizeof stored);
  std::memcpy(&stored, value.data.data(), sizeof stored);
  EXPECT_EQ(stored, 1u);
}

TEST_F(ZvUnitTest, MerrowParametersAreCheckedCopiedAndSentAsCodecWords) {
  start(ZvProfile{}, ZvReadForm::acr, ZV::kAcrPacketBytes);
  MerrowParameters block{};
  // The missing Merrow decides the status, although the block's size and type fields are still
  // zero here.
  EXPECT_EQ(mUnit->readParameters(&block, sizeof block), STATUS_INVALID_DEVICE_STATE) << "no Merrow";
  mUnit.reset();
  mConfiguration->destroyAndDelete(1);
  mConfiguration = nullptr;
  mWritten.clear();

  // The profile is handed over when the unit is initialised, so a new unit is needed to switch
  // this on.
  ZvProfile merrow;
  merrow.merrow = true;
  start(merrow, ZvReadForm::acr, ZV::kAcrPacketBytes);
  const auto packets = written();
  // 8 * 35 + 1 = 281 packets leave during the start, before any parameters are written by the
  // caller.
  ASSERT_EQ(packets.size(), 8u * 35u + 1u) << "eight register words and the select byte, one per packet";
  EXPECT_EQ(packets.front()[8], 0xE0);
  EXPECT_EQ(packets.back()[8], 0xE0);
  // The length is checked first. With the right length the caller must also have filled in size
  // and type, even for a read, as the next lines do.
  EXPECT_EQ(mUnit->readParameters(&block, 40), STATUS_INVALID_PARAMETER);
  block.mSize = MerrowParameters::kSize;
  block.mType = MerrowParameters::kType;
  ASSERT_EQ(mUnit->readParameters(&block, sizeof block), STATUS_SUCCESS);
  EXPECT_EQ(block.mVolumeLOut, 127u);
  block.mPort = 3;
  block.mType = 2;
  // The refused block already carries port 3, but the wrong type rejects it as a whole. The same
  // block with the right type is then accepted and copied into the unit.
  EXPECT_EQ(mUnit->writeParameters(&block, sizeof block), STATUS_INVALID_PARAMETER) << "type kept";
  block.mType = MerrowParameters::kType;
  EXPECT_EQ(mUnit->writeParameters(&block, sizeof block), STATUS_SUCCESS);
  EXPECT_EQ(mUnit->merrowParameters()->mPort, 3u);
}

}  // namespace
