// One isochronous IN packet through the simulated device model, with the streaming endpoint in the last
// of 1, 8 or 30 interfaces of 4 alternate settings each: the time per packet is the same for every
// descriptor set.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "hardware/UsbDeviceModel.h"
#include "usbspec/UsbAudio.h"

namespace {

using namespace hardware;

constexpr UCHAR kStreamingEndpoint = 0x81;

// Always answers a full packet.
class FullPacketSource : public EndpointSource {
 public:
  EndpointResult produce(const EndpointTransaction&, std::span<BYTE> buffer) override {
    return EndpointResult::done(buffer.size());
  }
};

// interfaces interfaces of 4 alternates with a bulk endpoint each; the last one streams from 0x81 in
// alternate 1.
DeviceDescriptors descriptorsWith(UCHAR interfaces) {
  DescriptorBuilder configuration(1);
  for (UCHAR number = 0; number < interfaces; ++number) {
    const bool streaming = number + 1 == interfaces;
    for (UCHAR alternate = 0; alternate < 4; ++alternate) {
      configuration.interfaceDescriptor(number, alternate, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING);
      if (streaming && alternate == 1) {
        configuration.endpoint(kStreamingEndpoint, USB_ENDPOINT_TYPE_ISOCHRONOUS, 1024, 1);
      } else if (alternate != 0) {
        configuration.endpoint(static_cast<UCHAR>(0x02 + (number % 12)), USB_ENDPOINT_TYPE_BULK, 512, 0);
      }
    }
  }
  return DeviceDescriptors::of(deviceDescriptor(0xF123, 0x0042, 0x0100), {configuration.bytes()});
}

void BM_DeviceModelIsoInPacket(benchmark::State& state) {
  const auto interfaces = static_cast<UCHAR>(state.range(0));
  UsbDeviceModel model(descriptorsWith(interfaces));
  model.attachSource(kStreamingEndpoint, std::make_shared<FullPacketSource>());
  model.control(controlOut(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, 1, 0));
  model.control(controlOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 1, interfaces - 1));
  std::vector<BYTE> buffer(1024);
  ULONG frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.transferIn({kStreamingEndpoint, frame++ / 8, 0}, buffer));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DeviceModelIsoInPacket)->Arg(1)->Arg(8)->Arg(30);

}  // namespace
