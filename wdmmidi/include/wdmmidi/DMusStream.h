// DMusStream: the IMXF stream of one opened MIDI pin. A render stream queues the port's events and writes their
// bytes to tarvusb as fast as its MIDI-out buffer has room, retrying from a 20 ms timer while events wait. A
// capture stream splits received bytes into its two FIFOs, asks the port for service, and in PutMessage turns
// them into events for its sink. While in RUN the stream is on its port's list in the adapter.
#pragma once

#include "ks/PortClass.h"
#include "wdmmidi/MidiByteFifo.h"
#include "wdmmidi/MidiInputParser.h"
#include "wdmmidi/RefCountedBase.h"
#include "wdmmidi/StreamDPCData.h"

class DMusMiniport;
class USBMidiAdapter;

class DMusStream final : public IMXF, public RefCountedBase, private MidiEventSender {
 public:
  static constexpr ULONG kMinimumOutputSpace = 1024;
  static constexpr LONG kRetryMilliseconds = 20;

  // At PASSIVE_LEVEL: a new stream with one reference, or null when its pool or FIFOs are out. adapter may be
  // null (a stream opened before the adapter linked the miniport).
  static DMusStream* create(DMusMiniport* miniport, USBMidiAdapter* adapter, ULONG portIndex, bool capture,
                            PAllocatorMXF allocator, PPORTDMUS port, PMASTERCLOCK clock);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS PutMessage(PDMUS_KERNEL_EVENT event) override;
  NTSTATUS ConnectOutput(PMXF sink) override;
  NTSTATUS DisconnectOutput(PMXF sink) override;

  // Received bytes, from the adapter's port list at IRQL <= DISPATCH_LEVEL.
  void putInput(const UCHAR* bytes, ULONG length);

  bool isCapture() const { return mbCapture; }
  ULONG portIndex() const { return mPortIndex; }
  PSERVICEGROUP serviceGroup() const { return mpServiceGroup; }

  DMusStream(DMusMiniport* miniport, USBMidiAdapter* adapter, ULONG portIndex, bool capture, PAllocatorMXF allocator,
             PPORTDMUS port, PMASTERCLOCK clock, MidiByteFifo* main, MidiByteFifo* realtime);
  ~DMusStream() override;

 private:
  static void dpcRoutine(PKDPC dpc, PVOID context, PVOID, PVOID);

  void setRunning(bool run);
  void releaseAll();
  void put(PDMUS_KERNEL_EVENT event);
  void processOutputEvents();
  // One pass under the processing lock; true when events still wait.
  bool writeWhileRoom();
  LONG getOutputSpace();
  LONG writeOutput(const BYTE* bytes, ULONG count);
  void processInput();
  bool sendEvent(ULONG count, USHORT channelGroup, UCHAR byte0, UCHAR byte1, UCHAR byte2) override;
  bool isRunning() const;
  // At PASSIVE_LEVEL: waits until no parser pass runs, then empties both FIFOs and the parser.
  void resetInput();

  StreamDPCData mOut;
  volatile LONG mState = KSSTATE_STOP;
  DMusMiniport* mpMiniport;
  USBMidiAdapter* mpAdapter;
  ULONG mPortIndex;
  bool mbCapture;
  PAllocatorMXF mpAllocatorMXF;
  PMXF mpSinkMXF;
  PMASTERCLOCK mpMasterClock;
  PPORTDMUS mpPort;
  PSERVICEGROUP mpServiceGroup = nullptr;
  MidiByteFifo* mpMainFifo;
  MidiByteFifo* mpRealtimeFifo;
  MidiInputParser mParser;
  KSPIN_LOCK mInputLock;  // one writer of the FIFOs at a time
  volatile LONG mParsing = 0;
  bool mbAttached = false;
};
