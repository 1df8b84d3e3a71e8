/*
 * Sets up a VLDevice over a driver block and the fake kernel device, and gives it streaming
 * endpoints parsed from descriptors written on the spot. The fixture owns the endpoints and the
 * device only points to them, so they are detached before they are replaced and outlive the device
 * at tear-down. The pool is checked last, when everything has been released.
 */
#include "StreamControlFixture.h"

#include "kernel/ByteReader.h"
#include "usbspec/UsbDescriptors.h"

namespace enginetest {

namespace {

constexpr CCHAR kStackSize = 2;

struct PipeKind {
  ULONG bit;
  VLDevice::StreamPipe pipe;
  UCHAR address;
  UCHAR attributes;
};

// Bit 7 of the address marks an IN endpoint, and the low two attribute bits give the transfer
// type: 1 isochronous, 2 bulk, 3 interrupt.
constexpr PipeKind kKinds[] = {
    {kIsocIn, VLDevice::StreamPipe::isocIn, 0x81, 0x05},
    {kIsocOut, VLDevice::StreamPipe::isocOut, 0x01, 0x05},
    {kBulkIn, VLDevice::StreamPipe::bulkIn, 0x82, 0x02},
    {kBulkOut, VLDevice::StreamPipe::bulkOut, 0x02, 0x02},
    {kInterruptIn, VLDevice::StreamPipe::interruptIn, 0x83, 0x03},
    {kInterruptOut, VLDevice::StreamPipe::interruptOut, 0x03, 0x03},
};

}  // namespace

void StreamControlTest::SetUp() {
  clearLog();
  mpBlock = VlDriverSM::create();
  ASSERT_NE(mpBlock, nullptr);
  mpDevice = new (std::nothrow) VLDevice(mpBlock, u"\\Registry\\Test", &mKernel, 0);
  ASSERT_NE(mpDevice, nullptr);
  mpDevice->setIrpPoolsHighSpeed(kStackSize);
}

void StreamControlTest::TearDown() {
  // SetUp may have stopped at a failed assertion, so either pointer can still be null here.
  if (mpDevice != nullptr) {
    mpDevice->stopStreaming(1, "StreamControlTest::TearDown");
    delete mpDevice;
  }
  releasePipes();
  if (mpBlock != nullptr) {
    VlDriverSM::term(mpBlock);
  }
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u) << nt::poolReport(mDriver);
}

void StreamControlTest::identify(KnownDevice known, USHORT bcdDevice) {
  const DeviceIdentity identity = identityOf(known, bcdDevice);
  DeviceDescriptorRecord& descriptor = mpDevice->deviceDescriptor();
  descriptor.idVendor = identity.idVendor;
  descriptor.idProduct = identity.idProduct;
  descriptor.bcdDevice = identity.bcdDevice;
}

void StreamControlTest::givePipes(ULONG mask, USHORT packetSize) {
  // The device must let go of the old endpoints before releasePipes() deletes them.
  for (VLDevice::StreamPipe which : VLDevice::kStreamPipes) {
    mpDevice->setPipe(which, nullptr);
  }
  releasePipes();
  for (const PipeKind& kind : kKinds) {
    if ((mask & kind.bit) == 0) {
      continue;
    }
    // The packet size is stored low byte first: the default 0xC0 becomes C0 00, or 192 bytes.
    const UCHAR bytes[7] = {7,
                            USB_ENDPOINT_DESCRIPTOR_TYPE,
                            kind.address,
                            kind.attributes,
                            static_cast<UCHAR>(packetSize & 0xFF),
                            static_cast<UCHAR>(packetSize >> 8),
                            1};
    ByteReader reader(bytes, sizeof bytes);
    auto* endpoint = new UsbEndpoint(nullptr);
    EXPECT_TRUE(endpoint->parse(reader));
    // The address makes each handle distinct, for example 0x5082 for bulk in.
    endpoint->setPipeHandle(reinterpret_cast<HANDLE>(0x5000 | kind.address));
    mEndpoints.push_back(endpoint);
    mpDevice->setPipe(kind.pipe, endpoint);
  }
}

void StreamControlTest::releasePipes() {
  for (UsbEndpoint* endpoint : mEndpoints) {
    endpoint->destroyAndDelete(1);
  }
  mEndpoints.clear();
}

}  // namespace enginetest
