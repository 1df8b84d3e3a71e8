/*
 * Carries MIDI data between the kernel device's client and the zv() part of the device model, in
 * both directions. Output arrives at zvMidiOperation(), which maps an operation number to a queue
 * or space call. Input arrives at zvDeliverMidiInput(), which picks a kernel device method by
 * form, and that method calls the function the client registered. The input methods share one
 * rundown, entered before the registration is read and left after the callback returns.
 */
#include "frame/MidiZvPath.h"

#include <atomic>

#include "frame/VLKernelDevice.h"
#include "records/MidiRegistrationRecord.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"

// A result of 0 also stands for a missing model and an unknown operation.
std::uint32_t zvMidiOperation(VLKernelDevice& device, std::uint32_t operation, std::uint32_t argument, void* buffer) {
  VLDevice* model = device.device();
  if (model == nullptr) {
    return 0;
  }
  const auto* bytes = static_cast<const UCHAR*>(buffer);
  switch (operation) {
    case kMidiOpWritePort1:
      // A null buffer is passed on with length 0, whatever the argument says.
      return model->zv().queueMidiPort1(bytes, bytes != nullptr ? argument : 0);
    case kMidiOpWritePort2:
      return model->zv().queueMidiPort2(bytes, bytes != nullptr ? argument : 0);
    case kMidiOpFreeSpace:
      return model->zv().outputSpace(argument);
    default:
      return 0;
  }
}

namespace {

// Inside the input rundown, so that the client's unregistration waits for this call.
class InputCall {
 public:
  explicit InputCall(ChildCallRundown& rundown) : mRundown(rundown), mEntered(rundown.enter()) {}
  ~InputCall() {
    // Leaves only after a successful enter, so the rundown's count stays balanced.
    if (mEntered) {
      mRundown.leave();
    }
  }
  InputCall(const InputCall&) = delete;
  InputCall& operator=(const InputCall&) = delete;
  bool entered() const { return mEntered; }

 private:
  ChildCallRundown& mRundown;
  bool mEntered;
};

void callInput(ChildCallRundown& rundown, MidiRegistrationRecord& copy, MidiInputFn MidiRegistrationRecord::*slot,
               void* buffer) {
  InputCall call(rundown);
  if (!call.entered()) {
    return;
  }
  // The context marks a live registration, so it is read before the function slot. The acquire
  // load makes slots visible that were written before a release store of the context.
  void* context = std::atomic_ref<void*>(copy.mpContext).load(std::memory_order_acquire);
  if (context == nullptr) {
    return;
  }
  if (const MidiInputFn input = copy.*slot) {
    input(context, buffer);
  }
}

}  // namespace

void VLKernelDevice::midiInput8(void* buffer) {
  callInput(mMidiInputCalls, mMidiRegistration, &MidiRegistrationRecord::mpInput8, buffer);
}

void VLKernelDevice::midiInput4(void* buffer) {
  callInput(mMidiInputCalls, mMidiRegistration, &MidiRegistrationRecord::mpInput4, buffer);
}

void VLKernelDevice::midiInput1(void* buffer) {
  callInput(mMidiInputCalls, mMidiRegistration, &MidiRegistrationRecord::mpInput1, buffer);
}

// Same steps as callInput(), written out because this callback also takes the byte count.
void VLKernelDevice::midiInputPackets(void* buffer, std::uint32_t bytes) {
  InputCall call(mMidiInputCalls);
  if (!call.entered()) {
    return;
  }
  void* context = std::atomic_ref<void*>(mMidiRegistration.mpContext).load(std::memory_order_acquire);
  if (context == nullptr) {
    return;
  }
  if (const MidiPacketInputFn input = mMidiRegistration.mpPacketInput) {
    input(context, buffer, bytes);
  }
}

void zvDeliverMidiInput(void* kernelDevice, ZvInputForm form, const UCHAR* bytes, ULONG length) {
  auto* device = static_cast<VLKernelDevice*>(kernelDevice);
  // The client's callbacks take a plain void pointer, hence the dropped const.
  void* data = const_cast<UCHAR*>(bytes);
  switch (form) {
    case ZvInputForm::eightByte:
      device->midiInput8(data);
      return;
    case ZvInputForm::fourByte:
      device->midiInput4(data);
      return;
    case ZvInputForm::oneByte:
      device->midiInput1(data);
      return;
    case ZvInputForm::packets:
      device->midiInputPackets(data, length);
      return;
  }
}
