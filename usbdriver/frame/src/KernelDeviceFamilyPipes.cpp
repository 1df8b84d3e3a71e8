// The streaming interfaces and pipes that some families use beside the ones a selection binds.
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kKeepAlivePacketBytes = 4;

// The interface object of number at alternate in configuration; null when it has none.
UsbInterface* alternateOf(UsbConfiguration& configuration, UCHAR number, UCHAR alternate) {
  UsbInterface* interface = configuration.findInterface(number);
  return interface != nullptr ? interface->findAlternate(alternate) : nullptr;
}

// The listed interface object of that number; null when the list has none.
UsbInterface* listed(const VLKernelDevice::InterfaceList& list, UCHAR number) {
  // selectConfiguration has already dropped the entries without a descriptor, so a match here was
  // part of the request.
  for (ULONG i = 0; i < list.count; ++i) {
    if (list.entries[i].interface->interfaceNumber() == number) {
      return list.entries[i].interface;
    }
  }
  return nullptr;
}

// Returns the first match in endpointAt order. A null interface gives null, so the result of a
// failed lookup can be passed straight in.
template <typename Test>
UsbEndpoint* firstEndpoint(UsbInterface* interface, Test test) {
  if (interface == nullptr) {
    return nullptr;
  }
  for (LONG i = 0; i < interface->endpointCount(); ++i) {
    UsbEndpoint* endpoint = interface->endpointAt(i);
    if (endpoint != nullptr && test(*endpoint)) {
      return endpoint;
    }
  }
  return nullptr;
}

// Interface 0 at alternate 1, the output of the maker's bulk devices.
UsbInterface* bulkOutInterface(UsbConfiguration& configuration) {
  UsbInterface* interface = configuration.findInterface(0);
  if (interface == nullptr) {
    return nullptr;
  }
  Core::debugPrint("m_pcDevice->m_pcOutInterface\n");
  // There is no falling back to the object found first: without alternate 1 the result is null.
  UsbInterface* alternate = interface->findAlternate(1);
  if (alternate != nullptr) {
    Core::debugPrint("m_pcDevice->m_pcOutInterface (alt)\n");
  }
  return alternate;
}

// This helper and the two below turn a missing interface into a null pipe, so the callers need no
// test of their own.
UsbEndpoint* interruptIn(UsbInterface* interface) {
  return interface != nullptr ? interface->findInterruptInEndpoint() : nullptr;
}
UsbEndpoint* interruptOut(UsbInterface* interface) {
  return interface != nullptr ? interface->findInterruptOutEndpoint() : nullptr;
}
UsbEndpoint* bulkIn(UsbInterface* interface) {
  return interface != nullptr ? interface->findBulkInEndpoint() : nullptr;
}

}  // namespace

// Runs after bindInterface has stored the pipe handles. The family tests are separate and not an
// else chain, so a device that matches more than one keeps what the last matching block set. Some
// blocks look up a fixed alternate in the configuration, others take the listed object at the
// alternate that was requested.
void VLKernelDevice::assignFamilyPipes(UsbConfiguration& configuration, const InterfaceList& list) {
  using Pipe = VLDevice::StreamPipe;
  VLDevice& device = *m_pcDevice;
  if (device.isInterruptStreamingDevice() != 0) {
    UsbInterface* out = alternateOf(configuration, 0, 1);
    UsbInterface* in = alternateOf(configuration, 1, 1);
    device.setStreamingInterfaces(in, out);
    // In this family the isochronous IN endpoint carries feedback, so the input pipe that
    // bindInterface may have set is cleared and the endpoint goes to the feedback pipe below.
    device.setPipe(Pipe::isocIn, nullptr);
    device.setPipe(Pipe::isocOut, firstEndpoint(out, [](const UsbEndpoint& e) { return e.isIsocOut(); }));
    device.setPipe(Pipe::feedback, firstEndpoint(in, [](const UsbEndpoint& e) { return e.isIsocIn(); }));
    UsbEndpoint* input = bulkIn(in);
    // Bulk is preferred. An interrupt endpoint used in its place goes into the same bulkIn slot,
    // unlike in the next block.
    device.setPipe(Pipe::bulkIn, input != nullptr ? input : interruptIn(in));
  }
  if (device.isVarnelBulkDevice()) {
    Core::debugPrint("m_pcDevice->isVarnelBulkDevice()\n");
    UsbInterface* out = bulkOutInterface(configuration);
    UsbInterface* in = alternateOf(configuration, 1, 1);
    device.setStreamingInterfaces(in, out);
    UsbEndpoint* bulkOut = firstEndpoint(out, [](const UsbEndpoint& e) { return e.isBulkOut(); });
    // Both ends of the range are 4, which tells the keep-alive endpoint from other isochronous OUT
    // endpoints of the interface.
    UsbEndpoint* keepAlive = firstEndpoint(
        out, [](const UsbEndpoint& e) { return e.isIsocOutInRange(kKeepAlivePacketBytes, kKeepAlivePacketBytes); });
    device.setPipe(Pipe::bulkOut, bulkOut);
    device.setPipe(Pipe::keepAlive, keepAlive);
    Core::debugPrint("m_pcDevice->m_pcBulkOutPipe:%p\n", static_cast<void*>(bulkOut));
    Core::debugPrint("m_pcDevice->m_pcOutPipeKeepAlive:%p\n", static_cast<void*>(keepAlive));
    // A bulk endpoint can only have come from a non-null out, so out is used here without a test.
    if (bulkOut != nullptr) {
      Core::debugPrint("IF:%d alt:%d epAddr:%d id:%d maxpacket:%d\n", static_cast<int>(out->interfaceNumber()),
                       static_cast<int>(out->alternateSetting()), static_cast<int>(bulkOut->address()),
                       static_cast<int>(bulkOut->number()), static_cast<int>(bulkOut->packetSize()));
    } else {
      // The interrupt OUT pipe is set only when there is no bulk OUT endpoint; otherwise that slot
      // is left as it was.
      device.setPipe(Pipe::interruptOut, interruptOut(out));
      Core::debugPrint("m_pcDevice->mInterruptAudioOut.mpPipe:%p\n", static_cast<void*>(interruptOut(out)));
    }
    UsbEndpoint* input = bulkIn(in);
    device.setPipe(Pipe::bulkIn, input);
    // Here the interrupt endpoint gets its own slot and bulkIn stays null, so the two kinds of
    // input can be told apart.
    if (input == nullptr) {
      device.setPipe(Pipe::interruptIn, interruptIn(in));
      Core::debugPrint("m_pcDevice->mInterruptAudioIn.mpPipe:%p\n", static_cast<void*>(interruptIn(in)));
    }
  }
  if (device.isVostrelSpanholt2()) {
    // Output is interface 2 and input interface 1, the reverse of the last block.
    UsbInterface* out = listed(list, 2);
    UsbInterface* in = listed(list, 1);
    device.setStreamingInterfaces(in, out);
    device.setPipe(Pipe::interruptOut, interruptOut(out));
    device.setPipe(Pipe::interruptIn, interruptIn(in));
  }
  // Only the value 1 means interrupt mode; any other is logged as isochronous.
  const bool interruptMode = device.getStreamingMode() == 1;
  Core::debugPrint(interruptMode ? "%s StreamingMode Int detected\n" : "%s StreamingMode Isoc detected\n",
                   "VLKernelDevice::selectConfiguration");
  // The stereo devices take the interrupt pipes in either mode, the 2x devices only in interrupt
  // mode. If an interface is not listed, its pipe is set to null.
  if (device.isZelmStereoDevice() || (device.isZelm2xDevice() && interruptMode)) {
    UsbInterface* out = listed(list, 1);
    UsbInterface* in = listed(list, 2);
    device.setStreamingInterfaces(in, out);
    device.setPipe(Pipe::interruptOut, interruptOut(out));
    device.setPipe(Pipe::interruptIn, interruptIn(in));
  }
}
