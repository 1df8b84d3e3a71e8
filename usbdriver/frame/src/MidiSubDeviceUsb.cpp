// The MIDI child as its client sees it, a USB MIDI function: the configuration-level URBs are answered from the
// device model without touching the real device, the data transfers and class and vendor requests go down to
// it with the small handle numbers replaced by the real ones. Every write into a URB stays inside its Length.
#include <algorithm>
#include <cstring>

#include "engine/DriverDispatchData.h"
#include "frame/MidiSubDevice.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "usb/UsbIoctl.h"
#include "vncore/Trace.h"

namespace {

// The select answers give the client these small numbers as its configuration and interface
// handles, so no pointer of the real device shows through them.
constexpr std::uintptr_t kConfigurationHandle = 1;
constexpr std::uintptr_t kInterfaceHandle = 2;
// Upper limit for the pipe count that a select-configuration request is answered with; the count
// the client sent is cut to it and written back.
constexpr ULONG kMaxSelectedPipes = 10;
// Pipe handles stay below the map's size, so that every one given out has a real handle behind it.
constexpr ULONG kMaxAnsweredPipes = VLKernelDevice::kMidiPipeMapEntries - VLKernelDevice::kMidiFirstPipeEntry;
// Size of the USB configuration descriptor without the interfaces behind it, and so the smallest
// buffer that gets an answer.
constexpr ULONG kConfigurationHeaderBytes = 9;
constexpr LONGLONG kHoldWaitMs = 1000;
// The one device whose configuration descriptor always comes from the device itself.
constexpr USHORT kRealDescriptorVendor = 0x0D8C;
constexpr USHORT kRealDescriptorProduct = 0x0102;

// Information is zeroed because no byte count goes back through the IRP; transfer lengths travel
// inside the URB.
NTSTATUS completeWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Information = 0;
  return VnSubDevice::complete(irp, status);
}

// A URB carries a status of its own next to the IRP's, and a client may look at either, so both
// are set before the IRP is completed.
NTSTATUS urbAnswered(PIRP irp, PURB urb) {
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return completeWith(irp, STATUS_SUCCESS);
}

// The configuration of the model's MIDI interface while it is selected, else null.
UsbConfiguration* selectedConfiguration(const VLKernelDevice& device) {
  UsbInterface* midi = device.midiInterface();
  UsbConfiguration* configuration = midi != nullptr ? midi->configuration() : nullptr;
  // A null handle means the configuration exists in the model but is not selected; callers then
  // treat it like no configuration at all.
  return configuration != nullptr && configuration->handle() != nullptr ? configuration : nullptr;
}

USBD_PIPE_TYPE pipeTypeOf(const UsbEndpoint& endpoint) {
  // The low two bits of an endpoint's attributes give its transfer type, 0 control, 1 isochronous,
  // 2 bulk and 3 interrupt, which is the numbering of USBD_PIPE_TYPE. Attributes of 0x03 thus
  // become the interrupt type by a plain cast.
  return static_cast<USBD_PIPE_TYPE>(endpoint.attributes() & 3);
}

// The pipes an interface record at offset in a URB of urbLength bytes has room for, by both lengths.
ULONG pipeRoom(USHORT urbLength, std::size_t offset, const USBD_INTERFACE_INFORMATION& information) {
  const std::size_t pipes = offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes);
  // The comparison comes before the subtraction because the values are unsigned: a URB shorter
  // than the fixed part would wrap round to a huge count instead of giving 0. On 64-bit Windows,
  // with the pipe array at byte 64 of a select-configuration URB and 24 bytes per pipe, a Length
  // of 112 has room for (112 - 64) / 24 = 2 pipes.
  const std::size_t byUrb = urbLength > pipes ? (urbLength - pipes) / sizeof(USBD_PIPE_INFORMATION) : 0;
  const std::size_t own = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
  const std::size_t byRecord =
      information.Length > own ? (information.Length - own) / sizeof(USBD_PIPE_INFORMATION) : 0;
  return static_cast<ULONG>(std::min({byUrb, byRecord, std::size_t{kMaxAnsweredPipes}}));
}

// Leaves PipeType to the caller, since the two select requests work it out in different ways.
void describePipe(USBD_PIPE_INFORMATION& pipe, const UsbEndpoint& endpoint, ULONG index) {
  pipe.MaximumPacketSize = endpoint.rawPacketSize();
  pipe.EndpointAddress = endpoint.address();
  pipe.Interval = endpoint.interval();
  // The handle comes from the pipe's position, not from its endpoint address. Callers keep index
  // below pipeRoom(), so the sum stays under kMidiPipeMapEntries.
  pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(std::uintptr_t{VLKernelDevice::kMidiFirstPipeEntry} + index);
}

}  // namespace

// Handles the internal USB control codes of the child. The URB or the status word arrives in
// Argument1 of the stack location, not in a system buffer.
NTSTATUS MidiSubDevice::onUsbRequest(PIRP irp, ULONG code) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (code) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
      auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
      // The Function field that onUrb() switches on lies in the header, so a URB that does not
      // even cover its header is refused before that. The longer, function-specific parts are
      // checked in the methods that use them.
      if (urb == nullptr || urb->UrbHeader.Length < sizeof(_URB_HEADER)) {
        return completeWith(irp, STATUS_INVALID_PARAMETER);
      }
      return onUrb(irp, urb);
    }
    // A port reset is only acknowledged; nothing is sent down to the real device.
    case IOCTL_INTERNAL_USB_RESET_PORT:
      return complete(irp, STATUS_SUCCESS);
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
      return onPortStatus(irp);
    default:
      return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
}

// Reports the child's state as port bits: connected while the parent has a MIDI child, and enabled
// as well once that child is started.
NTSTATUS MidiSubDevice::onPortStatus(PIRP irp) {
  auto* word = static_cast<ULONG*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  if (word == nullptr) {
    return complete(irp, STATUS_INVALID_PARAMETER);
  }
  VLKernelDevice& device = *parent();
  // A mismatch is logged and does not end the request. The answer then describes the child the
  // parent holds now, not this object.
  if (device.midiChild() != this) {
    Core::debugPrint("ALERT inf %s : this != m_pKernelDevice->m_pMidiDeviceSubDev\n", "MidiSubDevice::onInternalIrp");
  }
  const MidiSubDevice* midi = device.midiChild();
  // The parent may have no child any more; the word then reads 0, neither connected nor enabled.
  if (midi == nullptr) {
    *word = 0;
    return complete(irp, STATUS_NO_SUCH_DEVICE);
  }
  *word = midi->isStarted() ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : USBD_PORT_CONNECTED;
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS MidiSubDevice::onUrb(PIRP irp, PURB urb) {
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return answerSelectConfiguration(irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
      return answerSelectInterface(irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      // On true the IRP is already completed, so only the status may be returned here and the IRP
      // must not be used again. On false neither the IRP nor the URB has been changed, so both can
      // still go down.
      return answerConfigurationDescriptor(irp, urb) ? STATUS_SUCCESS : forwardUrb(urb, irp);
    // Succeeds without a look at the pipe handle and without sending anything down.
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      return urbAnswered(irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_OTHER:
      return forwardUrb(urb, irp);
    // A function not listed above, an isochronous transfer for example, is refused rather than
    // passed down with handles the real device does not know.
    default:
      return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
}

// Fills the client's interface record from the model. Only the first interface record in the URB
// is read and answered.
NTSTATUS MidiSubDevice::answerSelectConfiguration(PIRP irp, PURB urb) {
  VLKernelDevice& device = *parent();
  VLDevice* model = device.device();
  UsbConfiguration* configuration = selectedConfiguration(device);
  const USHORT length = urb->UrbHeader.Length;
  constexpr std::size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  // The length is tested first so that the descriptor pointer is read only when the URB is long
  // enough to contain it.
  if (length >= offsetof(_URB_SELECT_CONFIGURATION, ConfigurationHandle) &&
      urb->UrbSelectConfiguration.ConfigurationDescriptor == nullptr) {
    // A deconfiguration: the real device keeps its configuration.
    return urbAnswered(irp, urb);
  }
  // From here on the fixed part of the interface record is read and written, so it has to lie
  // wholly inside the URB.
  if (length < offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  USBD_INTERFACE_INFORMATION& information = urb->UrbSelectConfiguration.Interface;
  information.NumberOfPipes = std::min(information.NumberOfPipes, kMaxSelectedPipes);
  if (model == nullptr || configuration == nullptr) {
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  urb->UrbSelectConfiguration.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(kConfigurationHandle);
  UsbInterface* interface = configuration->findInterface(information.InterfaceNumber);
  if (interface == nullptr) {
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  information.Class = interface->fields().bInterfaceClass;
  information.SubClass = interface->fields().bInterfaceSubClass;
  information.Protocol = interface->fields().bInterfaceProtocol;
  information.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(kInterfaceHandle);
  // The loop is bounded by the client's count and by the room in the URB. A count of 12 was cut to
  // 10 above, and with room for 2 pipes only 2 are filled.
  const ULONG pipes = std::min(information.NumberOfPipes, pipeRoom(length, offset, information));
  for (ULONG index = 0; index < pipes; ++index) {
    const UsbEndpoint* endpoint = interface->endpointAt(static_cast<LONG>(index));
    // A position without an endpoint is skipped and its entry stays as the client sent it, so
    // later pipes keep the handle that belongs to their index.
    if (endpoint != nullptr) {
      describePipe(information.Pipes[index], *endpoint, index);
      information.Pipes[index].PipeType = pipeTypeOf(*endpoint);
    }
  }
  return urbAnswered(irp, urb);
}

// Sorts the request three ways: audio streaming interfaces are refused, a MIDI streaming interface
// is answered from the model, and the rest goes to the real device.
NTSTATUS MidiSubDevice::answerSelectInterface(PIRP irp, PURB urb) {
  UsbConfiguration* configuration = selectedConfiguration(*parent());
  const USHORT length = urb->UrbHeader.Length;
  constexpr std::size_t offset = offsetof(_URB_SELECT_INTERFACE, Interface);
  if (length < offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  USBD_INTERFACE_INFORMATION& information = urb->UrbSelectInterface.Interface;
  UsbInterface* interface =
      configuration != nullptr ? configuration->findInterface(information.InterfaceNumber) : nullptr;
  // Passed down, such a request would choose an alternate setting of an audio streaming interface,
  // which is not for the MIDI client to change.
  if (interface != nullptr && (interface->isAudioStreamingIn() || interface->isAudioStreamingOut())) {
    return completeWith(irp, STATUS_NOINTERFACE);
  }
  // Also taken when no configuration is selected or the interface number is unknown to the model;
  // the decision is then left to the real device.
  if (interface == nullptr || !interface->isMidiStreaming()) {
    return forwardUrb(urb, irp);
  }
  information.Class = interface->fields().bInterfaceClass;
  information.SubClass = interface->fields().bInterfaceSubClass;
  information.Protocol = interface->fields().bInterfaceProtocol;
  information.Reserved = 0;
  information.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(kInterfaceHandle);
  // A negative count becomes 0 here, since the cast alone would turn it into a very large number
  // of pipes.
  const auto endpoints = static_cast<ULONG>(std::max<LONG>(interface->endpointCount(), 0));
  // Unlike the configuration request, this one is not answered in part: with 2 endpoints, a client
  // count of 1 or room for only 1 pipe fails the request.
  if (information.NumberOfPipes < endpoints || pipeRoom(length, offset, information) < endpoints) {
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  information.NumberOfPipes = endpoints;
  for (ULONG index = 0; index < endpoints; ++index) {
    const UsbEndpoint* endpoint = interface->endpointAt(static_cast<LONG>(index));
    USBD_PIPE_INFORMATION& pipe = information.Pipes[index];
    if (endpoint == nullptr) {
      continue;
    }
    describePipe(pipe, *endpoint, index);
    // Control is the starting value and stays when none of the tests below matches. Isochronous is
    // read from the attribute bits, bulk and interrupt from the endpoint's own direction tests.
    pipe.PipeType = UsbdPipeTypeControl;
    const ULONG type = endpoint->attributes() & 3;
    if (type == 1) {
      pipe.PipeType = UsbdPipeTypeIsochronous;
    }
    if (endpoint->isBulkIn() || endpoint->isBulkOut()) {
      pipe.PipeType = UsbdPipeTypeBulk;
    }
    if (endpoint->isInterruptIn() || endpoint->isInterruptOut()) {
      pipe.PipeType = UsbdPipeTypeInterrupt;
    }
  }
  return urbAnswered(irp, urb);
}

// Builds a configuration descriptor that shows only the MIDI function of the device. Returns true
// once the IRP is completed, and false, with nothing written, when the real device should answer.
bool MidiSubDevice::answerConfigurationDescriptor(PIRP irp, PURB urb) {
  if (urb->UrbHeader.Length < sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)) {
    return false;
  }
  _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
  VLKernelDevice& device = *parent();
  VLDevice* model = device.device();
  UsbInterface* midi = device.midiInterface();
  UsbConfiguration* configuration = selectedConfiguration(device);
  if (request.DescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE || model == nullptr ||
      model->isDevice(kRealDescriptorVendor, kRealDescriptorProduct, -1) || configuration == nullptr ||
      request.TransferBuffer == nullptr || request.TransferBufferLength < kConfigurationHeaderBytes) {
    return false;
  }
  UsbInterface* second = nullptr;
  // A non-null configuration was found through midiInterface(), which is why midi is used here
  // without a null check of its own. When it is an audio control interface, say number 2,
  // interface 3 is added if it is MIDI streaming, so the client gets both halves of the function.
  if (midi->isAudioControl()) {
    UsbInterface* next = configuration->findInterface(static_cast<UCHAR>(midi->interfaceNumber() + 1));
    second = next != nullptr && next->isMidiStreaming() ? next : nullptr;
  }
  ULONG total = kConfigurationHeaderBytes + midi->rawLength();
  UCHAR interfaces = 1;
  if (second != nullptr) {
    total += second->rawLength();
    ++interfaces;
  }
  // The descriptor's total length field has 16 bits; a larger sum would be cut off and no longer
  // match the data.
  if (total > 0xFFFF) {
    return false;
  }
  auto* out = static_cast<UCHAR*>(request.TransferBuffer);
  // The total is stored low byte first. Raw lengths of 30 and 250 give 9 + 30 + 250 = 289, or
  // 0x0121, written as 0x21 and then 0x01.
  const UCHAR header[kConfigurationHeaderBytes] = {static_cast<UCHAR>(kConfigurationHeaderBytes),
                                                   USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                                   static_cast<UCHAR>(total),
                                                   static_cast<UCHAR>(total >> 8),
                                                   interfaces,
                                                   configuration->configurationValue(),
                                                   configuration->configurationStringIndex(),
                                                   configuration->attributes(),
                                                   configuration->maxPower()};
  std::memcpy(out, header, sizeof header);
  // Clients usually ask twice, first for the 9 bytes to learn the total, then with a buffer of
  // that size. A buffer in between is not filled partly: 100 bytes for a total of 289 still gets
  // just the header.
  if (request.TransferBufferLength >= total) {
    std::memcpy(out + kConfigurationHeaderBytes, midi->rawData(), midi->rawLength());
    if (second != nullptr) {
      std::memcpy(out + kConfigurationHeaderBytes + midi->rawLength(), second->rawData(), second->rawLength());
    }
    request.TransferBufferLength = total;
  } else {
    request.TransferBufferLength = kConfigurationHeaderBytes;
  }
  // Comes last because the URB belongs to the client again after completion. TransferBufferLength,
  // which tells the client how much was written, must be set before this.
  urbAnswered(irp, urb);
  return true;
}

// Passes a URB to the real device, provided the child is started, not held, and the pipe handles
// can be translated. When a check fails the IRP is completed here with an error.
NTSTATUS MidiSubDevice::forwardUrb(PURB urb, PIRP irp) {
  if (!isStarted()) {
    return completeWith(irp, STATUS_NO_SUCH_DEVICE);
  }
  if (isHolding()) {
    // A thread cannot sleep at raised IRQL, so such a caller is told busy at once instead of being
    // delayed.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
      return completeWith(irp, STATUS_DEVICE_BUSY);
    }
    LARGE_INTEGER wait;
    // A negative time is relative and counts units of 100 ns: -1000 * 10000 = -10,000,000, which
    // is one second.
    wait.QuadPart = -kHoldWaitMs * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &wait);
    // The delay runs its full second even if the hold ends earlier, and the state is looked at
    // just once more, so a caller is kept for one delay at most.
    if (isHolding()) {
      return completeWith(irp, STATUS_DEVICE_BUSY);
    }
  }
  VLKernelDevice& device = *parent();
  // Has to come before sending, because the handles in the URB are the small numbers given out by
  // the select answers.
  if (!device.translateUrbPipes(urb)) {
    return completeWith(irp, STATUS_INVALID_PARAMETER);
  }
  return device.sendPooledUrb(mSpinLock, urb, irp);
}

void MidiSubDevice::holdUrbs() {
  // The flag goes up before the cancellation, so that a URB arriving meanwhile is stopped in
  // forwardUrb(). In the other order it could be sent just after the cancellation and outlive it.
  mHold.store(1, std::memory_order_release);
  parent()->cancelMidiIrps();
}

// Nothing is replayed here: URBs refused as busy during the hold are the client's to send again,
// and a caller in its delay goes on when the delay is over.
void MidiSubDevice::releaseUrbs() {
  mHold.store(0, std::memory_order_release);
}
