// The MIDI child's registration (internal request code 1) and the call function its client calls directly.
#include <atomic>
#include <cstring>

#include "engine/DriverDispatchData.h"
#include "frame/MidiSubDevice.h"
#include "frame/MidiZvPath.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "vncore/Trace.h"

namespace {

constexpr const char* kInternal = "MidiSubDevice::onInternalIrp";

// The first endpoint wins if both exist. registerClient passes the bulk endpoint first and the
// interrupt one second; 0 means neither was found.
UCHAR endpointAddress(const UsbEndpoint* first, const UsbEndpoint* second) {
  const UsbEndpoint* endpoint = first != nullptr ? first : second;
  return endpoint != nullptr ? endpoint->address() : 0;
}

}  // namespace

// Two ways out: a started child hands USB requests to onUsbRequest, which finishes the IRP, while
// registrations and refusals are completed here. Both give back the I/O count taken at the start.
NTSTATUS MidiSubDevice::onInternalIrp(DriverDispatchData& data) {
  Core::TraceScope trace(0, kInternal, this);
  VLKernelDevice* device = data.mpKernelDevice;
  device->checkNotMainThread(kInternal);
  device->ioIncrement();
  PIRP irp = data.mpIrp;
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  // A child that is removed or not started skips this branch for every code, so its USB requests
  // are refused below with the fitting status.
  if (!isSurpriseRemoved() && isStarted() && code != kMidiRegisterCode) {
    // Completes or sends the request itself.
    const NTSTATUS status = onUsbRequest(irp, code);
    device->ioDecrement();
    return status;
  }
  irp->IoStatus.Information = 0;
  NTSTATUS status;
  if (isSurpriseRemoved()) {
    Core::debugPrint("ALERT %s ...SubDevice is in surprise removal state\n", kInternal);
    status = STATUS_DEVICE_REMOVED;
  } else if (!isStarted() && isPoweredDown()) {
    Core::debugPrint("ALERT %s ...STATUS_POWER_STATE_INVALID\n", kInternal);
    status = STATUS_POWER_STATE_INVALID;
  } else if (!isStarted()) {
    Core::debugPrint("ALERT %s ...STATUS_INVALID_DEVICE_STATE\n", kInternal);
    status = STATUS_INVALID_DEVICE_STATE;
  } else {
    status = registerClient(static_cast<MidiRegistrationRecord*>(irp->UserBuffer));
  }
  complete(irp, status);
  device->ioDecrement();
  return status;
}

// Checks the client's record, fills in the answers and keeps a copy in the parent. The request's
// status is the only report of a refusal; the record is then left unchanged.
NTSTATUS MidiSubDevice::registerClient(MidiRegistrationRecord* record) {
  if (record == nullptr || record->mpContext == nullptr || record->mpNotify == nullptr ||
      static_cast<std::uint32_t>(record->mVersion) != kMidiInterfaceVersion) {
    return STATUS_INVALID_PARAMETER;
  }
  VLKernelDevice& device = *parent();
  MidiRegistrationRecord& copy = device.midiRegistration();
  // A set context marks the registration as taken, so a second client is refused until the first
  // has detached.
  if (copy.mpContext != nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  // A valid record without mpSelf is answered with success, but nothing is filled in, no copy is
  // kept and no count is taken.
  if (record->mpSelf == nullptr) {
    return STATUS_SUCCESS;
  }
  // The answers go into the request's own record, whatever address its first slot names.
  const VLDevice& model = *device.device();
  const DeviceIdentity identity = model.identity();
  record->mpKernelDevice = &device;
  record->mpUsbDevice = device.lowerDriver();
  record->mpCall = midiCallEntry;
  // The vendor id takes the low 16 bits and the product id the next 16: 0x1234 and 0x0001 give
  // 0x00011234.
  record->mIds =
      static_cast<std::uintptr_t>(identity.idVendor) | (static_cast<std::uintptr_t>(identity.idProduct) << 16);
  const UsbInterface* interface = device.midiInterface();
  record->mInterfaceNumber = interface != nullptr ? interface->interfaceNumber() : 0;
  record->mAlternateSetting = interface != nullptr ? interface->alternateSetting() : 0;
  // Without a MIDI interface both endpoint fields are 0, as they are when the interface has no
  // endpoint in that direction.
  record->mInEndpoint =
      interface != nullptr ? endpointAddress(interface->findBulkInEndpoint(), interface->findInterruptInEndpoint()) : 0;
  record->mOutEndpoint = interface != nullptr
                             ? endpointAddress(interface->findBulkOutEndpoint(0), interface->findInterruptOutEndpoint())
                             : 0;
  device.ioIncrement();  // held until the client detaches
  {
    // No input call reads the copy while it is written.
    ChildCallRundown::Closed closed(device.midiInputCalls());
    // The record is copied only after the answers are in it. With mpContext set in the copy,
    // midiCallEntry lets the client's calls through.
    std::memcpy(&copy, record, sizeof copy);
  }
  // Set after the copy, since input delivered to the client depends on the registration being in
  // place.
  device.device()->setZvMidiInput(zvDeliverMidiInput, &device);
  return STATUS_SUCCESS;
}

// The function the client received in mpCall. It returns 0 while no client is registered, so calls
// that arrive after a detach end here.
std::uint32_t midiCallEntry(VLKernelDevice* device, std::uint32_t operation, std::uint32_t argument, void* buffer) {
  if (device == nullptr ||
      std::atomic_ref<void*>(device->midiRegistration().mpContext).load(std::memory_order_acquire) == nullptr) {
    return 0;
  }
  return device->USBMIDICallFunctionPtr(operation, argument, buffer);
}

// Serves the client's direct calls. Start, detach and pipe information always return 1, even if
// there was nothing to do; every other operation goes to the ZV path.
std::uint32_t VLKernelDevice::USBMIDICallFunctionPtr(std::uint32_t operation, std::uint32_t argument, void* buffer) {
  Core::TraceScope trace(0, "VLKernelDevice::USBMIDICallFunctionPtr", this);
  // Timer routines call in at DISPATCH_LEVEL, where the check's thread lookup may not wait.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    checkNotMainThread("VLKernelDevice::USBMIDICallFunctionPtr");
  }
  MidiRegistrationRecord& copy = mMidiRegistration;
  switch (operation) {
    case kMidiOpStarted: {
      const MidiNotifyFn notify = copy.mpNotify;
      void* context = std::atomic_ref<void*>(copy.mpContext).load(std::memory_order_acquire);
      // The caller has to present its own context as the buffer. Only the registered client is
      // notified this way.
      if (notify != nullptr && context != nullptr && buffer == context) {
        notify(context, MIDINotify_Started, 0);
      }
      return 1;
    }
    case kMidiOpDetach:
      // Two callers at once: only the one that takes the context gives the registration's count back.
      if (std::atomic_ref<void*>(copy.mpContext).exchange(nullptr, std::memory_order_acq_rel) != nullptr) {
        // The input calls already inside end before the client may go; at raised IRQL there is no waiting, and
        // the cleared context alone keeps later calls out.
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
          ChildCallRundown::Closed closed(mMidiInputCalls);
          // At raised IRQL this step is skipped and the other fields keep their old values. That
          // does not block a new client, because registerClient tests only mpContext and
          // overwrites the whole copy.
          std::memset(&copy, 0, sizeof copy);
        }
        // Gives back the count that registerClient took. Until then the parent's I/O count stays
        // raised.
        ioDecrement();
      }
      return 1;
    case kMidiOpPipeInformation:
      describeMidiPipe(argument, static_cast<USBD_PIPE_INFORMATION*>(buffer));
      return 1;
    default:
      return zvMidiOperation(*this, operation, argument, buffer);
  }
}

// The selector packs three bytes: alternate setting in bits 0 to 7, interface in 8 to 15, endpoint
// address in 16 to 23. 0x00810102 asks for endpoint 0x81 on interface 1, alternate setting 2.
void VLKernelDevice::describeMidiPipe(std::uint32_t selector, USBD_PIPE_INFORMATION* pipe) {
  if (pipe == nullptr) {
    return;
  }
  // Cleared before the lookup, so a selector that matches nothing leaves a packet size and address
  // of 0. The caller has to test these, since the operation returns 1 either way.
  pipe->MaximumPacketSize = 0;
  pipe->EndpointAddress = 0;
  pipe->Interval = 0;
  // Each step of the lookup passes a null on to the next, so one test of the endpoint at the end
  // covers a missing model, configuration, interface or alternate setting.
  UsbConfiguration* configuration =
      m_pcDevice != nullptr ? m_pcDevice->getConfigDescriptor(mSettings.mSettings.mChannels.mConfiguration) : nullptr;
  UsbInterface* interface =
      configuration != nullptr ? configuration->findInterface(static_cast<UCHAR>(selector >> 8)) : nullptr;
  UsbInterface* alternate = interface != nullptr ? interface->findAlternate(static_cast<UCHAR>(selector)) : nullptr;
  const UsbEndpoint* endpoint =
      alternate != nullptr ? alternate->findEndpointByAddress(static_cast<UCHAR>(selector >> 16)) : nullptr;
  if (endpoint == nullptr) {
    return;
  }
  // Bits 0 to 10 of the raw value are the packet size; the bits above them count extra
  // transactions at high speed. 0x1400 gives 0x400, or 1024 bytes.
  constexpr USHORT kPacketSizeBits = 0x7FF;
  pipe->MaximumPacketSize = static_cast<USHORT>(endpoint->rawPacketSize() & kPacketSizeBits);
  pipe->EndpointAddress = endpoint->address();
  pipe->PipeHandle = endpoint->pipeHandle();
  pipe->MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
  pipe->PipeFlags = endpoint->attributes();
}

// Sends the registered client the same message as the started operation, but from the driver's
// side and without a context to compare. Without a client it does nothing.
void VLKernelDevice::notifyMidiStarted() {
  MidiRegistrationRecord& copy = mMidiRegistration;
  const MidiNotifyFn notify = copy.mpNotify;
  void* context = std::atomic_ref<void*>(copy.mpContext).load(std::memory_order_acquire);
  if (notify != nullptr && context != nullptr) {
    notify(context, MIDINotify_Started, 0);
  }
}

// Asks the client to let go. Its answer comes back through the detach operation, which returns the
// registration's I/O count, so a removal need not wait for it any longer.
void VLKernelDevice::notifyMidiDetach() {
  MidiRegistrationRecord& copy = mMidiRegistration;
  // The client's notify detaches at once, which clears the copy: both are read first.
  const MidiNotifyFn notify = copy.mpNotify;
  void* context = std::atomic_ref<void*>(copy.mpContext).load(std::memory_order_acquire);
  if (notify != nullptr && context != nullptr) {
    notify(context, MIDINotify_DetachMidi, 0);
  }
}
