// A device object over a recording kernel device and a real shared block, with streaming pipes made to order,
// in virtual time: the smallest set-up that streaming control runs on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FakeKernelDevice.h"
#include "devices/DeviceLists.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

namespace enginetest {

inline constexpr ULONG kIsocIn = 1;
inline constexpr ULONG kIsocOut = 2;
inline constexpr ULONG kBulkIn = 4;
inline constexpr ULONG kBulkOut = 8;
inline constexpr ULONG kInterruptIn = 16;
inline constexpr ULONG kInterruptOut = 32;

class StreamControlTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The device reports that identity from now on.
  void identify(KnownDevice known, USHORT bcdDevice = 0x0100);
  // Replaces the streaming pipes by endpoints of packetSize bytes of the kinds in mask (kIsocIn ...); 0 leaves
  // none.
  void givePipes(ULONG mask, USHORT packetSize = 0xC0);

  VLDevice& device() { return *mpDevice; }
  FakeKernelDevice& kernel() { return mKernel; }
  VlDriverSM& driverBlock() { return *mpBlock; }
  static std::string log() { return machine::LogSink::instance().text(); }
  static bool logged(std::string_view text) { return machine::LogSink::instance().contains(text); }
  static void clearLog() { machine::LogSink::instance().clear(); }

 private:
  void releasePipes();

  nt::DriverId mDriver = nt::registerDriver("stream control test", nullptr);
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernel;
  VlDriverSM* mpBlock = nullptr;
  VLDevice* mpDevice = nullptr;
  std::vector<UsbEndpoint*> mEndpoints;
};

}  // namespace enginetest
