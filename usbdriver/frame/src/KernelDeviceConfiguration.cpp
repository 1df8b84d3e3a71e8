// Bringing the device into its working configuration: the interface list, the select-configuration request,
// and the interface handles and streaming pipes of its answer.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "frame/ServiceRegistry.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/IsocFormatChoice.h"
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "nt/Pool.h"
#include "usb/UsbdConfigurationRequest.h"
#include "usb/UsbdDescriptorParser.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

// Slept only after a plain STATUS_SUCCESS, on top of the delays in settleAfterSelection.
constexpr ULONG kSelectedSettleMs = 50;

// Skips a null interface, a full list and a number already listed. The first entry for a number
// wins, so the order of calls decides which object and which plain value stay.
void addToList(VLKernelDevice::InterfaceList& list, UsbInterface* interface, UCHAR plain) {
  if (interface == nullptr || list.count >= VLKernelDevice::kMaxListedInterfaces) {
    return;
  }
  for (ULONG i = 0; i < list.count; ++i) {
    if (list.entries[i].interface->interfaceNumber() == interface->interfaceNumber()) {
      return;
    }
  }
  list.entries[list.count++] = {interface, plain};
}

// Compares interface numbers, not pointers, so another object with the same number counts as the
// model's. Null model entries are passed over.
bool isModelInterface(UCHAR number, UsbInterface* const* model, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (model[i] != nullptr && model[i]->interfaceNumber() == number) {
      return true;
    }
  }
  return false;
}

}  // namespace

NTSTATUS VLKernelDevice::configureDevice(bool forDescriptorUpdate) {
  if (mDescriptorsRead == 0 || m_pcDevice == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  // Only the not-connected failure ends the call here. Another recorded failure is left to
  // selectConfiguration, which tests again after checkDeviceConnected.
  if (m_pcDevice->hasHardwareFailure() != 0 &&
      m_pcDevice->hardwareFailureStatus() == STATUS_DEVICE_NOT_CONNECTED) {
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // Must come before selectInterfaces: it can replace mSampleRate in the very mChannels that
  // selectInterfaces is given.
  prepareFamilyBeforeSelection();
  if (!m_pcDevice->selectInterfaces(mSettings.mSettings.mChannels, mSettings.mCapabilities)) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  UsbConfiguration* configuration = m_pcDevice->getConfigDescriptor(mSettings.mSettings.mChannels.mConfiguration);
  if (configuration == nullptr) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  InterfaceList list{};
  UsbInterface* const model[] = {m_pcDevice->outInterface(), m_pcDevice->inInterface(), m_pcDevice->hidInterface(),
                                 m_pcDevice->vendorInterface()};
  // The model's numbers are left out here so that the second loop lists the model's own objects.
  // With interfaces 0 to 3 and a model using 1 for output and 2 for input, the list becomes 0, 3,
  // 1, 2.
  for (LONG i = 0; i < configuration->interfaceCount(); ++i) {
    UsbInterface* interface = configuration->interfaceAt(i);
    if (interface != nullptr && !isModelInterface(interface->interfaceNumber(), model, std::size(model))) {
      addToList(list, interface, 1);
    }
  }
  for (UsbInterface* interface : model) {
    addToList(list, interface, 0);
  }
  const NTSTATUS status = selectConfiguration(*configuration, list);
  // Runs before the status is tested, so a failed selection waits as well and uses up the one-time
  // delay.
  settleAfterSelection();
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("USB: Configuration failed %08X\n", static_cast<unsigned>(status));
    return status;
  }
  // Narrower than the NT_SUCCESS test above: other success codes go on without this sleep.
  if (status == STATUS_SUCCESS) {
    threadSleep(kSelectedSettleMs);
  }
  // By now selectConfiguration has set the handles and pipes; a descriptor update leaves out just
  // the MIDI and streaming preparation.
  if (forDescriptorUpdate) {
    Core::debugPrint("...for descriptor update\n");
  } else {
    buildMidiPipeMap();
    // One IRP stack location more than the lower device asks for.
    m_pcDevice->prepareStreamingFormat(static_cast<CCHAR>(m_pLowerDriver->StackSize + 1), mSettings.mSettings.mChannels,
                                       mSettings.mSettings.mMode, mSettings.mCapabilities);
    notifyMidiStarted();
  }
  return status;
}

// Needs PASSIVE_LEVEL, as the request is synchronous. The list is changed in place: on return from
// a sent request it holds only the interfaces whose descriptor was found.
NTSTATUS VLKernelDevice::selectConfiguration(UsbConfiguration& configuration, InterfaceList& list) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  m_pcDevice->checkDeviceConnected();
  if (m_pcDevice->hasHardwareFailure() != 0) {
    Core::debugPrint("VLKernelDevice::selectConfiguration - STATUS_INVALID_DEVICE_STATE\n");
    return STATUS_INVALID_DEVICE_STATE;
  }
  // Pipe and configuration handles of an earlier selection do not outlive a new one, so they are
  // cleared before the request goes out.
  for (VLDevice::StreamPipe which : VLDevice::kStreamPipes) {
    m_pcDevice->setPipe(which, nullptr);
  }
  configuration.setHandle(nullptr);

  auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(const_cast<UCHAR*>(configuration.rawData()));
  const ULONG held = configuration.rawLength();
  // The extra zeroed entry keeps a null InterfaceDescriptor after the last used one, which is how
  // USBD_CreateConfigurationRequestEx finds the end, even when the list is full.
  USBD_INTERFACE_LIST_ENTRY entries[kMaxListedInterfaces + 1] = {};
  ULONG used = 0;
  for (ULONG i = 0; i < list.count && descriptor != nullptr; ++i) {
    // The -1 arguments match any class, subclass and protocol; number and alternate setting alone
    // decide.
    PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(
        descriptor, descriptor, list.entries[i].interface->interfaceNumber(),
        list.entries[i].interface->alternateSetting(), -1, -1, -1, held);
    if (found != nullptr) {
      // Closes gaps in both arrays together, so index i means the same interface in each. If 3 is
      // not found in the list 0, 3, 1, 2, used ends at 3 and slot 1 holds interface 1.
      list.entries[used] = list.entries[i];
      entries[used++].InterfaceDescriptor = found;
    }
  }
  list.count = used;
  // No descriptor found gives the same STATUS_INSUFFICIENT_RESOURCES as a request that could not
  // be allocated.
  PURB urb = used != 0 ? USBD_CreateConfigurationRequestEx(descriptor, entries, held) : nullptr;
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = usbCallSync(urb, m_pLowerDriver);
  // The IRP can succeed while the URB carries an error, so both are tested.
  if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status)) {
    status = STATUS_UNSUCCESSFUL;
  }
  // Both results are written on success and on failure, while the URB still exists to be read.
  writeRegistryDword(serviceKeyPath(), u"LAST_CONFIG_RESULT", static_cast<ULONG>(status));
  writeRegistryDword(serviceKeyPath(), u"LAST_CONFIG_RESULT_USBD", static_cast<ULONG>(urb->UrbHeader.Status));
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("Select configuration failed - ntStatus:%08X USBDStatus:%08X\n", static_cast<unsigned>(status),
                     static_cast<unsigned>(urb->UrbHeader.Status));
    ExFreePool(urb);
    // The defaults must be in place before selectInterfaces runs again, so that the model's choice
    // follows them and not the settings that just failed.
    mSettings.setDefaults();
    m_pcDevice->inputRoute().setIdentity();
    m_pcDevice->outputRoute().setIdentity();
    m_pcDevice->selectInterfaces(mSettings.mSettings.mChannels, mSettings.mCapabilities);
    return status;
  }
  configuration.setHandle(urb->UrbSelectConfiguration.ConfigurationHandle);
  // An entry the answer gave no interface handle has no interface information.
  for (ULONG i = 0; i < used; ++i) {
    if (entries[i].Interface == nullptr || entries[i].Interface->InterfaceHandle == nullptr) {
      // The failure is remembered but the loop goes on, so the remaining interfaces are still
      // bound and the family pipes still assigned.
      status = STATUS_INVALID_PARAMETER;
      continue;
    }
    bindInterface(*list.entries[i].interface, *entries[i].Interface);
  }
  // The Interface pointers in entries lead into this URB, so it can be freed only after the last
  // bind.
  ExFreePool(urb);
  // Comes after the binding because it may replace the isochronous pipes that bindInterface set.
  assignFamilyPipes(configuration, list);
  return status;
}

void VLKernelDevice::bindInterface(UsbInterface& interface, const USBD_INTERFACE_INFORMATION& information) {
  interface.setHandle(information.InterfaceHandle);
  // The record's length bounds the pipes read, whatever its count says.
  const ULONG room = information.Length > offsetof(USBD_INTERFACE_INFORMATION, Pipes)
                         ? (information.Length - offsetof(USBD_INTERFACE_INFORMATION, Pipes)) /
                               sizeof(USBD_PIPE_INFORMATION)
                         : 0;
  // With room for two records and a NumberOfPipes of 5, two are read; a Length that ends at or
  // before Pipes gives none.
  const ULONG pipes = std::min(information.NumberOfPipes, room);
  for (ULONG p = 0; p < pipes; ++p) {
    const USBD_PIPE_INFORMATION& pipe = information.Pipes[p];
    UsbEndpoint* endpoint = interface.findEndpointByAddress(pipe.EndpointAddress);
    if (endpoint == nullptr) {
      continue;
    }
    endpoint->setPipeHandle(pipe.PipeHandle);
    // Tests for the model's own object, not its number. An object serving as both input and output
    // can fill both pipes, since each endpoint is tested by direction; of several matching
    // endpoints the last one stays.
    if (&interface == m_pcDevice->inInterface() && endpoint->isIsocIn()) {
      m_pcDevice->setPipe(VLDevice::StreamPipe::isocIn, endpoint);
    } else if (&interface == m_pcDevice->outInterface() && endpoint->isIsocOut()) {
      m_pcDevice->setPipe(VLDevice::StreamPipe::isocOut, endpoint);
    }
  }
}
