// A test audio child for tarvwdm's unit tests: a physical device that answers the adapter's device query and speaks
// the record exchange as tarvusb's audio child does, with the shared input ring, the render block, the device
// image and the settings it hands out, and tarvwdm loaded above it through the port class.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/ClientStreamSM.h"
#include "ks/FilterDirectory.h"
#include "ks/FilterPort.h"
#include "ks/PortClass.h"
#include "ks/WavePin.h"
#include "machine/Thread.h"
#include "nt/DriverLoader.h"
#include "records/DeviceSettings.h"
#include "records/HWDeviceInfo.h"
#include "records/MMEClientRecord.h"
#include "testing/DeviceStack.h"
#include "testing/VirtualTime.h"
#include "vncore/AudioSMView.h"
#include "wdmaudio/MMEAdapter.h"

namespace wdmtest {

// A device image with one configuration: 24- and 16-bit formats of channels at each rate, input and output.
std::unique_ptr<HWDeviceInfo> deviceImage(std::vector<ULONG> rates, UCHAR channels = 2, USHORT vendor = 0x1235,
                                          USHORT product = 0x8211);

// One format of a device image: a direction, a channel count, a resolution and discrete rates.
struct ImageFormat {
  bool output;
  UCHAR channels;
  UCHAR bits;
  std::vector<ULONG> rates;
};

// A device image of the identity with one configuration per list: an input interface and an output interface each
// holding that configuration's formats of its direction (at most 16).
std::unique_ptr<HWDeviceInfo> imageWith(USHORT vendor, USHORT product,
                                        const std::vector<std::vector<ImageFormat>>& configurations,
                                        USHORT release = 0x0100);

// A left-justified 24-bit test sample of frame and channel.
std::int32_t inputSample(std::uint32_t frame, std::uint32_t channel);

class AudioChildTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends START to the adapter's device; the adapter registers with the child.
  NTSTATUS start();
  // REMOVE to the adapter's device; the port class lets go of the adapter's subdevices.
  void remove();
  MMEAdapter* adapter() const { return static_cast<MMEAdapter*>(mClient.mpContext); }

  // tarvusb's period: frames more input in the shared ring, the client's exchange entry, and the port's service.
  void period(std::uint32_t frames);
  // The same at DISPATCH_LEVEL without waiting for the port, as tarvusb's streaming context calls it.
  void periodAtDispatch(std::uint32_t frames);
  // Runs periodAtDispatch(256) every 5 ms of machine time on a thread of its own until stopPeriods.
  void startPeriods();
  void stopPeriods();
  // The filter registered as name, with its port (released at TearDown).
  ks::IFilterPort* filter(const char16_t* name);
  ks::IWavePins* wavePins();
  // Opens pin of the Wave filter in format, expecting status; an opened pin is closed at TearDown.
  ks::WavePin* openPin(ULONG pin, bool capture, KSDATAFORMAT_WAVEFORMATEXTENSIBLE format,
                       NTSTATUS expected = STATUS_SUCCESS);
  // A 104-byte PCM format as the intersection gives it.
  static KSDATAFORMAT_WAVEFORMATEXTENSIBLE pcmFormat(WORD channels, WORD bits, DWORD rate);

  std::vector<ULONG> mCodes;  // the internal requests the child received
  bool mAcceptConfigChange = true;
  bool mAnswerTargetRelation = true;  // else the child leaves the relation query to no one
  std::unique_ptr<HWDeviceInfo> mImage = deviceImage({44100, 48000, 96000, 192000});
  DeviceSettings mSettings{};
  std::unique_ptr<VlDriverSharedPart> mShared = std::make_unique<VlDriverSharedPart>();
  std::unique_ptr<ClientStreamSM> mRender = std::make_unique<ClientStreamSM>();
  AudioSMView mInputWriter;   // tarvusb's writer of the input ring
  AudioSMView mRenderReader;  // the device model's reader of the render ring
  MMEClientRecord mClient{};  // what the adapter registered
  MMEClientRecord mCopy{};    // tarvusb's copy, handed to the entries
  std::uint32_t mType = MmeAdapterType_WholeDevice;
  std::uint32_t mSubDeviceId = 1;
  std::uint32_t mInputFrames = 0;

  testkit::DeviceStack mChild{1};
  std::unique_ptr<nt::LoadedDriver> mDriver;
  PDEVICE_OBJECT mAdapterDevice = nullptr;
  std::vector<ks::FilterEntry> mFilters;
  std::vector<IUnknown*> mHeld;
  std::vector<ks::WavePin*> mPins;  // opened by openPin, closed at TearDown
  std::shared_ptr<machine::Thread> mPeriods;
  std::atomic<bool> mStopPeriods{false};

 private:
  NTSTATUS onRequest(PIRP irp);
};

}  // namespace wdmtest
