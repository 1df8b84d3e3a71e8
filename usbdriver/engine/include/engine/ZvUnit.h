// The ZV unit: the vendor pipe pair of a device model (one IN and one OUT endpoint) that carries MIDI for two
// ports, a byte-wide control channel and, on the TQ4XX DSP models, 4-byte controller events.
//
// Output: the MIDI child and the control channel queue bytes into three FIFOs (port 1, port 2, control); a kick
// drains them into OUT packets (two-port packets of 9 bytes, or single-port packets of port-1 bytes padded with
// 0xFD to a multiple of 4) through two write requests. One kick drains at a time (an interlocked count; a kick
// asked for meanwhile runs again right after), so every FIFO has one consumer and packets go out in the order
// they were filled; a write completion kicks again.
// Input: five read requests stay in flight while the stream runs; each completion hands only the bytes it
// received to the owner (the MIDI child's callbacks) or to the controller parser, and reads again.
//
// A request the lower driver takes is released by its completion routine only, which runs in every case.
// The pending counter holds 1 while running plus 1 per request in flight; the idle event is set at 0.
// Lifecycle calls run at PASSIVE_LEVEL under the dispatch lock; queueing and completions up to DISPATCH_LEVEL.
#pragma once

#include <atomic>

#include "engine/PacketRatePattern.h"
#include "kernel/ByteFifo.h"
#include "kernel/SmallByteFifo.h"
#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/KeEvent.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"
#include "records/MerrowParameters.h"

class PipeRB;
class UsbEndpoint;
class UsbInterface;

// What a completed read is turned into.
enum class ZvReadForm { acr, regularMidi, tq481, lowRate, highRate };
// The MIDI child's input callbacks: eight-, four- and one-byte forms, and packets with their length.
enum class ZvInputForm { eightByte, fourByte, oneByte, packets };

// What the device model decides about its unit from the device's identity.
struct ZvProfile {
  bool regularMidiInterface = false;  // the vendor MIDI interface, single-port bursts
  bool varnelBulk = false;            // a bulk platform device at high speed
  bool readRequests = false;          // the unit reads its IN endpoint
  bool merrow = false;                // the codec is programmed over the control channel
  bool port1Only = false;             // single-port packets (X4 at high speed)
};

// The device model that owns the unit. Called from the read completions, up to DISPATCH_LEVEL.
class ZvUnitOwner {
 public:
  virtual void onZvInPipeHalted() = 0;
  // bytes holds length received bytes; for the fixed forms the rest of the read buffer is 0xFD.
  virtual void onZvMidiInput(ZvInputForm form, const UCHAR* bytes, ULONG length) = 0;
  virtual void onTq4xxSwitches(UCHAR switches, bool fromDevice) = 0;
  virtual void setTq4xxControlValue(USHORT value) = 0;
  // The level record: switch to the other half and clear it, or set one byte (0..63) of the half being filled.
  virtual void startDeviceMeterRecord() = 0;
  virtual void setDeviceMeterByte(ULONG offset, UCHAR value) = 0;

 protected:
  ~ZvUnitOwner() = default;
};

class ZV {
 public:
  static constexpr ULONG kWriteRequests = 2;
  static constexpr ULONG kReadRequests = 5;
  static constexpr USHORT kWriteBytes = 1024;
  static constexpr USHORT kReadBytes = 512;
  static constexpr ULONG kAcrPacketBytes = 9;
  static constexpr ULONG kDualPortPacketBytes = 9;
  static constexpr ULONG kPortBytes = 4;
  static constexpr UCHAR kFillByte = 0xFD;
  static constexpr UCHAR kInitialControlByte = 0xE0;
  static constexpr UCHAR kBulkControlByte = 0xFF;
  static constexpr USHORT kBulkOutPacketSize = 64;
  static constexpr UCHAR kBulkOutEndpointNumber = 4;
  static constexpr ULONG kControlPasses = 10;
  static constexpr ULONG kControlPassSleepMs = 20;
  static constexpr LONG kStopWaitMs = 1000;
  static constexpr LONG kHoldTicks = 6;
  static constexpr ULONG kSideByteSlots[2] = {432, 914};

  explicit ZV(ZvUnitOwner& owner);
  // term.
  ~ZV();
  ZV(const ZV&) = delete;
  ZV& operator=(const ZV&) = delete;

  // After interface selection: the lower device and the interface of the pipe pair (null: none). Its first bulk
  // (else interrupt) OUT and first interrupt (else bulk) IN endpoint; a bulk platform device's OUT endpoint is
  // its bulk OUT number 4, sent in packets of 64 bytes.
  void configure(PDEVICE_OBJECT lowerDevice, UsbInterface* interface, bool varnelBulk);
  // At each stream preparation: the requests that do not exist yet, the packet pattern, the kick routine and
  // control byte of the profile, the foot-switch settings and, for the Merrow, its parameters from the registry.
  void init(CCHAR stackSize, UCHAR highSpeed, const ZvProfile& profile);
  // At every stream start (nothing without an interface): reads of size bytes completed as form, five issued;
  // the Merrow's codec set-up over the control channel.
  void streamingStarted(ZvReadForm form, ULONG readSize);
  // Stops reads and writes and waits at most kStopWaitMs for the requests in flight.
  void streamingStopped();
  // streamingStopped, then interface and endpoints forgotten.
  void stop();
  // stop; the requests released; the foot-switch settings and the Merrow parameters stored.
  void term();
  // After a halted read: the IN pipe reset and, with restart, five new reads.
  void resetInPipe(bool restart);

  // Up to DISPATCH_LEVEL: as many bytes as the FIFO has room for; the answer is the count taken.
  ULONG queueMidiPort1(const UCHAR* bytes, ULONG length);
  ULONG queueMidiPort2(const UCHAR* bytes, ULONG length);
  // Free bytes of port 0 or 1's FIFO, 0 for another port.
  ULONG outputSpace(ULONG port) const;
  // PASSIVE_LEVEL: at most kControlPasses passes of kControlPassSleepMs. STATUS_INVALID_DEVICE_STATE when not
  // running or when bytes were left after the last pass.
  NTSTATUS queueControlBytes(const UCHAR* bytes, ULONG length);
  // The send callback of the Merrow's codec set-up (unit is a ZV); true for a null unit.
  static bool sendControlBytes(void* unit, const UCHAR* bytes, ULONG length);
  // The Merrow parameters; STATUS_INVALID_DEVICE_STATE without them, STATUS_INVALID_PARAMETER for a length,
  // size or type other than the stored ones. The caller hands a kernel copy.
  NTSTATUS readParameters(void* block, ULONG length) const;
  NTSTATUS writeParameters(const void* block, ULONG length);

  // The side-byte callbacks of the interrupt encoders: port-1 bytes into slots 432 and 914 of packet.
  static ULONG fillIsoOutBytes(UCHAR* packet, ZV* unit);
  static ULONG fillIsoOutBytesNone(UCHAR* packet, ZV* unit);

  // One controller event {0x0B, 0xB0, controller, value} of a TQ4XX DSP model.
  void tq481ParseMidi(const UCHAR* event);
  // {status, data1, data2, 0xFD, control byte} to the four-byte input callback.
  void injectInputMessage(UCHAR status, UCHAR data1, UCHAR data2);
  // FootSwitchMode in bits 16 and up, FootSwitchFunction in the low half; the setter takes bits 16 and 0.
  ULONG footSwitchWord() const { return (mFootSwitchMode.load() << 16) | mFootSwitchFunction.load(); }
  void setFootSwitchWord(ULONG word);

  bool hasInterface() const { return mpInterface != nullptr; }
  bool isRunning() const;
  bool isHalted() const { return mbHalted != 0; }
  UCHAR controlByte() const { return mControlByte.load(std::memory_order_relaxed); }

  // The bulk platform's output blocks carry the unit's bytes: the bulk output is then the one consumer of the
  // control FIFO (byte 481 of each block) and, without an OUT endpoint of the unit's own, of port 1 (byte 480).
  SmallByteFifo* controlFifo() { return &mControlFifo; }
  void setControlByte(UCHAR byte) { mControlByte.store(byte, std::memory_order_relaxed); }
  bool hasMidiOutEndpoint() const { return mpOutEndpoint != nullptr; }
  // One byte of port 1 into byte; false when the FIFO is empty.
  bool takeMidiOutByte(UCHAR& byte) { return mPort1Fifo.read(&byte, 1) == 1; }
  ULONG readSize() const { return mReadSize; }
  ZvReadForm readForm() const { return mReadForm; }
  LONG pendingCount() const;
  const MerrowParameters* merrowParameters() const { return mpMerrowParameters; }
  PacketRatePattern& packetPattern() { return mPacketPattern; }
  // The open-panel press, in milliseconds of system time (wrapping); 0 from each stream start on.
  ULONG openPanelPressTime() const { return mOpenPanelPressTime.load(); }
  void setOpenPanelPressTime(ULONG ms) { mOpenPanelPressTime.store(ms); }

 private:
  enum class Kick { none, dualPort, port1, port1Burst };

  static NTSTATUS readCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static NTSTATUS outCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  void onReadComplete(PIRP irp, PipeRB& rb);
  void deliver(PipeRB& rb, ULONG received);
  void readNext();
  // Sends rb's prepared packet; a refusal is released by the completion routine.
  void send(PipeRB& rb, PIRP irp, PIO_COMPLETION_ROUTINE routine);
  // A FIFO that tells whether it holds bytes.
  template <typename Fifo>
  class CountedFifo : public Fifo {
   public:
    bool isEmpty() const { return this->fill() == 0; }
  };

  void kick();
  void drainOnce();
  // Gives the drain back, draining again for every kick asked for meanwhile.
  void finishDrain();
  // The bytes each port may put into the next two-port packet: the next byte budget, at most a port's share.
  ULONG nextMidiBudget();
  void writeDualPortPacket();
  bool writePort1();
  // Single-port packets until port 1 is empty or no write request is free.
  void writePort1Burst();
  PipeRB* takeWriteRequest();
  // The consumer's way of emptying the FIFOs while output cannot be sent.
  void discardOutput();
  void pendingRelease();
  void cancelRequests();
  void loadFootSwitch();
  void storeFootSwitch() const;
  void loadMerrowParameters();
  void storeMerrowParameters() const;
  void sendMerrowSetup();
  void footSwitchPress(UCHAR which);
  void footSwitchRelease(UCHAR which);
  void footSwitchTick();
  void note(UCHAR number, UCHAR velocity);
  void pair(UCHAR value);

  USHORT mControllerValue;
  UCHAR mLastController;
  // Set by property requests, read by the read completions.
  std::atomic<ULONG> mFootSwitchMode;
  std::atomic<ULONG> mFootSwitchFunction;
  LONG mHoldCountdown;
  std::atomic<ULONG> mOpenPanelPressTime;
  ZvReadForm mReadForm;
  volatile LONG mbHalted;
  KEVENT mIdleEvent;
  volatile LONG mPending;
  CountedFifo<SmallByteFifo> mControlFifo;
  CountedFifo<ByteFifo> mPort1Fifo;
  CountedFifo<ByteFifo> mPort2Fifo;
  PipeRB* mpWriteRequests[kWriteRequests];
  ULONG mReadSize;
  PipeRB* mpReadRequests[kReadRequests];
  PacketRatePattern mPacketPattern;
  // Written by the drain, read by the input path.
  std::atomic<UCHAR> mControlByte;
  PDEVICE_OBJECT mpLowerDevice;
  MerrowParameters* mpMerrowParameters;
  Kick mKick;
  // The bulk output drains the control FIFO: the kicks leave it alone.
  bool mBulkControlBytes;
  UsbInterface* mpInterface;
  UsbEndpoint* mpInEndpoint;
  UsbEndpoint* mpOutEndpoint;
  USHORT mOutPacketSize;
  volatile LONG mbRunning;
  volatile LONG mKicks;
  volatile LONG mWriteStarved;  // a drain found no free write request
  ZvUnitOwner& mOwner;
};
