// One output pool shared by two buses, each completing on its own bus thread: every completion releases its
// block and sends the next request on its own bus, then on the other, so both threads race for the same blocks
// while the pool runs full. No block is ever sent twice, every request completes once, and the pool drains.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "IsocTestSupport.h"
#include "engine/VLIsocRBPool.h"
#include "hardware/DescriptorBuilder.h"
#include "hardware/DeviceDescriptors.h"
#include "hardware/StreamingEndpoint.h"
#include "hardware/UsbDeviceModel.h"
#include "machine/Wait.h"
#include "nt/Pool.h"
#include "platform/Interlocked.h"
#include "testing/OriginatorIrp.h"
#include "usb/HostController.h"
#include "usb/HubPort.h"
#include "usb/UsbIoctl.h"
#include "usb/UsbdConfigurationRequest.h"
#include "usb/UsbdDescriptorParser.h"
#include "usbspec/UsbAudio.h"

namespace {

using isoctest::DriverPoolTest;
using isoctest::EndpointPtr;

constexpr UCHAR kOut = 0x01;
constexpr ULONG kPackets = 40;
constexpr ULONG kPacketBytes = 24;
constexpr ULONG kFramesPerRequest = kPackets / 8;

std::vector<BYTE> configurationBytes() {
  return hardware::DescriptorBuilder()
      .interfaceDescriptor(0, 0, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .interfaceDescriptor(0, 1, USB_DEVICE_CLASS_AUDIO, USB_AUDIO_SUBCLASS_AUDIOSTREAMING)
      .endpoint(kOut, USB_ENDPOINT_TYPE_ISOCHRONOUS, 192, 1)
      .bytes();
}

class Stress;

// A high-speed bus with one device whose streaming OUT endpoint counts what reaches it.
struct Bus {
  Bus(Stress& stress, ULONG firstFrame) : stress(stress), controller({hardware::UsbSpeed::high, firstFrame, 1}) {
    model = std::make_shared<hardware::UsbDeviceModel>(
        hardware::DeviceDescriptors::of(hardware::deviceDescriptor(0xF123, 0x0042, 0x0100), {configuration}),
        hardware::UsbSpeed::high);
    model->attachSink(kOut, sink);
    controller.port(0).plug(model);
    hub = std::make_unique<usb::HubPort>(controller.port(0));
  }

  PDEVICE_OBJECT pdo() const { return hub->physicalDevice(); }

  // Selects alternate 1 and binds the engine's endpoint to the pipe it got.
  void configure() {
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    const auto held = static_cast<ULONG>(configuration.size());
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 1, -1, -1, -1, held), nullptr}, {}};
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list, held);
    ASSERT_NE(urb, nullptr);
    {
      testkit::OriginatorIrp request(pdo(), IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
      request.send();
      request.waitForCompletion();
      EXPECT_EQ(request.status(), STATUS_SUCCESS);
    }
    const USBD_PIPE_HANDLE handle = list[0].Interface->Pipes[0].PipeHandle;
    ExFreePool(urb);
    pipe = isoctest::makeEndpoint(kOut, 0x05, 192, 1, handle);
  }

  Stress& stress;
  std::vector<BYTE> configuration = configurationBytes();
  usb::HostController controller;
  std::shared_ptr<hardware::UsbDeviceModel> model;
  std::shared_ptr<hardware::StreamingEndpoint> sink = std::make_shared<hardware::StreamingEndpoint>();
  std::unique_ptr<usb::HubPort> hub;
  EndpointPtr pipe;
  std::atomic<ULONG> nextFrame{0};
  std::atomic<int> sent{0};
  std::atomic<int> completed{0};
};

class Stress {
 public:
  explicit Stress(VLIsocRBPool& pool) : mPool(pool), mInFlight(VLIsocRBPool::kMostBlocks) {}

  // Claims a block and sends the next request on bus; nothing when the pool is full or sending has stopped.
  void renew(Bus& bus) {
    if (!running.load()) {
      return;
    }
    VLIsocRB* block = mPool.claimForWrite(0);
    if (block == nullptr) {
      ++misses;
      return;
    }
    const ULONG start = reserveFrames(bus);
    const std::vector<ULONG> lengths(kPackets, kPacketBytes);
    if (!block->prepareIsocWrite(start, kPackets, lengths.data(), bus.pipe.get())) {
      ++failures;
      block->unuse();
      return;
    }
    if (mInFlight[indexOf(block)].exchange(1) != 0) {
      ++doubleSubmissions;
    }
    ++bus.sent;
    block->send(bus.pdo(), reinterpret_cast<VLKernelDevice*>(&bus), &Stress::completion, &outstanding);
  }

  std::atomic<bool> running{false};
  std::atomic<int> misses{0};
  std::atomic<int> failures{0};
  std::atomic<int> doubleSubmissions{0};
  volatile LONG outstanding = 0;
  Bus* buses[2] = {nullptr, nullptr};

 private:
  static NTSTATUS completion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* block = static_cast<VLIsocRB*>(context);
    Bus& bus = *reinterpret_cast<Bus*>(block->owner());
    Stress& self = bus.stress;
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
      ++self.failures;
    }
    ++bus.completed;
    self.mInFlight[self.indexOf(block)].store(0);
    InterlockedDecrement(&self.outstanding);
    block->unuse();
    self.renew(bus);
    self.renew(&bus == self.buses[0] ? *self.buses[1] : *self.buses[0]);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  size_t indexOf(const VLIsocRB* block) { return static_cast<size_t>(block - mPool.block(0)); }

  // The frames of the next request on bus: right after the one before, and never closer than 2 frames ahead.
  static ULONG reserveFrames(Bus& bus) {
    const ULONG earliest = bus.controller.currentFrame() + 2;
    ULONG seen = bus.nextFrame.load();
    ULONG start;
    do {
      start = static_cast<LONG>(seen - earliest) > 0 ? seen : earliest;
    } while (!bus.nextFrame.compare_exchange_weak(seen, start + kFramesPerRequest));
    return start;
  }

  VLIsocRBPool& mPool;
  std::vector<std::atomic<int>> mInFlight;
};

class IsocPoolStressTest : public DriverPoolTest {};

TEST_F(IsocPoolStressTest, TwoCompletingThreadsNeverSubmitABlockTwice) {
  VLIsocRBPool pool(10);
  Stress stress(pool);
  Bus first(stress, 1000);
  Bus second(stress, 52000);
  first.configure();
  second.configure();
  stress.buses[0] = &first;
  stress.buses[1] = &second;
  const nt::PoolUsage before = usage();
  pool.allocate(1, static_cast<CCHAR>(first.pdo()->StackSize + 1));
  ASSERT_TRUE(pool.setPipe(first.pipe.get()));

  stress.running = true;
  for (int request = 0; request < 3; ++request) {
    stress.renew(first);
    stress.renew(second);
  }
  machine::sleepUntil(now() + 1000 * testkit::kTicksPerMs);
  stress.running = false;
  for (int round = 0; round < 100 && pool.countPending() > 0; ++round) {
    machine::sleepUntil(now() + 10 * testkit::kTicksPerMs);
  }

  EXPECT_EQ(pool.countPending(), 0);
  EXPECT_EQ(stress.outstanding, 0);
  EXPECT_EQ(stress.doubleSubmissions.load(), 0);
  EXPECT_EQ(stress.failures.load(), 0);
  EXPECT_GT(stress.misses.load(), 0);  // the pool ran full: the threads raced for its blocks
  for (const Bus* bus : {&first, &second}) {
    EXPECT_GT(bus->completed.load(), 100);
    EXPECT_EQ(bus->completed.load(), bus->sent.load());
    EXPECT_EQ(bus->sink->transactions(), static_cast<ULONG>(bus->completed.load()) * kPackets);
  }
  pool.free();
  EXPECT_EQ(usage().blocks, before.blocks);
}

}  // namespace
