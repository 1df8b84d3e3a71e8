#include "frame/MidiZvPath.h"

#include <atomic>

#include "records/MidiRegistrationRecord.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"

std::uint32_t zvMidiOperation(VLKernelDevice& device, std::uint32_t operation, std::uint32_t argument, void* buffer) {
  VLDevice* model = device.device();
  if (model == nullptr) {
    return 0;
  }
  const auto* bytes = static_cast<const UCHAR*>(buffer);
  switch (operation) {
    case kMidiOpWritePort1:
      return model->zv().queueMidiPort1(bytes, bytes != nullptr ? argument : 0);
    case kMidiOpWritePort2:
      return model->zv().queueMidiPort2(bytes, bytes != nullptr ? argument : 0);
    case kMidiOpFreeSpace:
      return model->zv().outputSpace(argument);
    default:
      return 0;
  }
}

void zvDeliverMidiInput(void* kernelDevice, ZvInputForm form, const UCHAR* bytes, ULONG length) {
  MidiRegistrationRecord& copy = static_cast<VLKernelDevice*>(kernelDevice)->midiRegistration();
  void* context = std::atomic_ref<void*>(copy.mpContext).load(std::memory_order_acquire);
  if (context == nullptr) {
    return;
  }
  void* data = const_cast<UCHAR*>(bytes);
  MidiInputFn input = nullptr;
  switch (form) {
    case ZvInputForm::eightByte:
      input = copy.mpInput8;
      break;
    case ZvInputForm::fourByte:
      input = copy.mpInput4;
      break;
    case ZvInputForm::oneByte:
      input = copy.mpInput1;
      break;
    case ZvInputForm::packets:
      if (copy.mpPacketInput != nullptr) {
        copy.mpPacketInput(context, data, length);
      }
      return;
  }
  if (input != nullptr) {
    input(context, data);
  }
}
