// The input entries tarvusb calls with received MIDI bytes, and their routing to the capture streams.
#include "platform/Interlocked.h"
#include "wdmmidi/USBMidiAdapter.h"
#include "wdmmidi/UsbMidiPackets.h"

namespace {

constexpr UCHAR kFiller = 0xFD;

// Counts an input entry while it runs, so that a leaving stream or the adapter's end can wait for it.
class DeliveryScope {
 public:
  explicit DeliveryScope(volatile LONG& deliveries) : mDeliveries(deliveries) { InterlockedIncrement(&mDeliveries); }
  ~DeliveryScope() { InterlockedDecrement(&mDeliveries); }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

 private:
  // Refers to the adapter's own counter, so the adapter must outlive the scope.
  volatile LONG& mDeliveries;
};

// Passes each run of one cable to the port of the same number.
class PortRuns final : public UsbMidiPackets::RunSink {
 public:
  explicit PortRuns(USBMidiAdapter& adapter) : mAdapter(adapter) {}
  void deliverRun(ULONG cable, const UCHAR* bytes, ULONG length) override {
    mAdapter.deliverInput(cable, bytes, length);
  }

 private:
  USBMidiAdapter& mAdapter;
};

}  // namespace

void USBMidiAdapter::deliverInput(ULONG port, const UCHAR* bytes, ULONG length) {
  // Packets can name cables 0 to 15; those from kPorts upwards are dropped here, as are runs left
  // empty.
  if (port < kPorts && length > 0) {
    mCapture[port].deliver(bytes, length);
  }
}

// Copies up to four bytes without the filler: 90 3C FD FD leaves 90 3C, so count is 2. Four filler
// bytes leave count at 0, and deliverInput then drops the call.
void USBMidiAdapter::deliverWithoutFiller(ULONG port, const UCHAR* bytes, ULONG length) {
  UCHAR kept[4];
  ULONG count = 0;
  for (ULONG i = 0; i < length && i < 4; ++i) {
    if (bytes[i] != kFiller) {
      kept[count++] = bytes[i];
    }
  }
  deliverInput(port, kept, count);
}

// Takes eight bytes, the first four for port 0 and the other four for port 1. No length is passed,
// so the caller has to supply all eight.
void USBMidiAdapter::onInput8(void* context, void* bytes) {
  auto* adapter = static_cast<USBMidiAdapter*>(context);
  if (adapter == nullptr || bytes == nullptr) {
    return;
  }
  // Opened before a slot is read, so that waitForDeliveries cannot miss a call that has already
  // loaded a stream pointer.
  DeliveryScope scope(adapter->mDeliveries);
  const auto* data = static_cast<const UCHAR*>(bytes);
  adapter->deliverWithoutFiller(0, data, 4);
  adapter->deliverWithoutFiller(1, data + 4, 4);
}

void USBMidiAdapter::onInput4(void* context, void* bytes) {
  auto* adapter = static_cast<USBMidiAdapter*>(context);
  if (adapter == nullptr || bytes == nullptr) {
    return;
  }
  DeliveryScope scope(adapter->mDeliveries);
  adapter->deliverWithoutFiller(0, static_cast<const UCHAR*>(bytes), 4);
}

void USBMidiAdapter::onInput1(void* context, void* bytes) {
  auto* adapter = static_cast<USBMidiAdapter*>(context);
  if (adapter == nullptr || bytes == nullptr) {
    return;
  }
  DeliveryScope scope(adapter->mDeliveries);
  adapter->deliverWithoutFiller(0, static_cast<const UCHAR*>(bytes), 1);
}

// Passes the bytes to port 0 as they are: unlike the fixed-size entries, it keeps a 0xFD byte.
void USBMidiAdapter::onInputRaw(void* context, void* bytes, std::uint32_t length) {
  auto* adapter = static_cast<USBMidiAdapter*>(context);
  if (adapter == nullptr || bytes == nullptr) {
    return;
  }
  DeliveryScope scope(adapter->mDeliveries);
  adapter->deliverInput(0, static_cast<const UCHAR*>(bytes), length);
}

void USBMidiAdapter::onInputPackets(void* context, void* bytes, std::uint32_t length) {
  auto* adapter = static_cast<USBMidiAdapter*>(context);
  if (adapter == nullptr || bytes == nullptr) {
    return;
  }
  DeliveryScope scope(adapter->mDeliveries);
  // Splits by cable: 19 90 3C 7F has cable 1 in its high nibble and code index 9, so port 1 gets
  // the three bytes 90 3C 7F.
  PortRuns runs(*adapter);
  UsbMidiPackets::deliverRuns(static_cast<const UCHAR*>(bytes), length, runs);
}
