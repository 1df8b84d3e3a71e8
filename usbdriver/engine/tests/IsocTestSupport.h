// Shared pieces of the isochronous request block tests: endpoints parsed from descriptor bytes, and a fixture
// that runs in virtual time inside a driver whose pool must be empty at the end.
#pragma once

#include <memory>

#include "DescriptorBytes.h"
#include "engine/UsbEndpoint.h"
#include "kernel/ByteReader.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

namespace isoctest {

struct EndpointDeleter {
  void operator()(UsbEndpoint* endpoint) const { endpoint->destroyAndDelete(1); }
};
using EndpointPtr = std::unique_ptr<UsbEndpoint, EndpointDeleter>;

// An endpoint of that address, attributes, raw wMaxPacketSize and bInterval, with a pipe handle.
inline EndpointPtr makeEndpoint(UCHAR address, UCHAR attributes, USHORT rawPacketSize, UCHAR interval,
                                HANDLE pipeHandle) {
  const auto bytes = DescriptorBytes().endpoint(address, attributes, rawPacketSize, interval).bytes();
  ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
  EndpointPtr endpoint(new UsbEndpoint(nullptr));
  endpoint->parse(reader);
  endpoint->setPipeHandle(pipeHandle);
  return endpoint;
}

inline EndpointPtr isocIn(USHORT rawPacketSize, UCHAR interval = 1) {
  return makeEndpoint(0x81, 0x05, rawPacketSize, interval, reinterpret_cast<HANDLE>(0x1100));
}

inline EndpointPtr isocOut(USHORT rawPacketSize, UCHAR interval = 1) {
  return makeEndpoint(0x02, 0x09, rawPacketSize, interval, reinterpret_cast<HANDLE>(0x2200));
}

inline bool logged(const char* text) {
  return machine::LogSink::instance().contains(text);
}

class DriverPoolTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override { machine::LogSink::instance().clear(); }
  void TearDown() override { nt::verifyPoolReleased(mDriver); }

  nt::PoolUsage usage() const { return nt::poolUsage(mDriver); }

  nt::DriverId mDriver = nt::registerDriver("isoc block test", nullptr);
  nt::DriverScope mScope{mDriver};
};

}  // namespace isoctest
