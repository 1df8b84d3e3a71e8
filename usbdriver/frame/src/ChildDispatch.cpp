/*
 * Routes PnP, power and internal requests to the audio or MIDI child named in the dispatch record.
 * Each entry first asks liveChild whether the child still has its parent, and a request to a
 * removed child is completed here with STATUS_NO_SUCH_DEVICE instead of reaching the child.
 */
#include "frame/ChildDispatch.h"

#include "frame/AudioSubDevice.h"
#include "frame/MidiSubDevice.h"
#include "nt/Power.h"
#include "vncore/Trace.h"

namespace {

// The child, or null when the parent deleted it while the request waited for the dispatch lock.
VnSubDevice* liveChild(const DriverDispatchData& data) {
  VnSubDevice* child = data.mpAudioSubDevice;
  if (child == nullptr) {
    child = data.mpMidiSubDevice;
  }
  return child != nullptr && child->parent() != nullptr ? child : nullptr;
}

NTSTATUS answerGone(PIRP irp) {
  Core::debugPrint("%s on a removed child\n", "ChildDispatch");
  irp->IoStatus.Information = 0;
  return VnSubDevice::complete(irp, STATUS_NO_SUCH_DEVICE);
}

}  // namespace

NTSTATUS childPnpIrp(DriverDispatchData& data) {
  if (liveChild(data) == nullptr) {
    return answerGone(data.mpIrp);
  }
  // Audio is tried first, as in liveChild, so the child that was checked is the one that gets the
  // request.
  if (data.mpAudioSubDevice != nullptr) {
    return data.mpAudioSubDevice->onPnpIrp(data);
  }
  return data.mpMidiSubDevice->onPnpIrp(data);
}

NTSTATUS childPowerIrp(DriverDispatchData& data) {
  VnSubDevice* child = liveChild(data);
  if (child == nullptr) {
    // Before Windows Vista the power manager holds back the device's next power IRP until this
    // call, so a refused request has to make it too, and before it is completed.
    PoStartNextPowerIrp(data.mpIrp);
    return answerGone(data.mpIrp);
  }
  return child->onPowerIrp(data);
}

NTSTATUS childInternalIrp(DriverDispatchData& data) {
  if (liveChild(data) == nullptr) {
    return answerGone(data.mpIrp);
  }
  if (data.mpAudioSubDevice != nullptr) {
    return data.mpAudioSubDevice->onInternalIrp(data);
  }
  return data.mpMidiSubDevice->onInternalIrp(data);
}
