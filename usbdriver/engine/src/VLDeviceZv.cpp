// The device model's side of its ZV unit: what the unit does on this device, its interface, its preparation,
// the halted input pipe, the MIDI child's input path, the device's meter record and the foot-switch and TQ4XX
// property requests (38 status, 39 and 40 the foot switch).
#include <algorithm>
#include <cstring>

#include "devices/DeviceCapabilities.h"
#include "devices/ZvDeviceLists.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"
#include "vncore/Trace.h"

namespace {

// Tells the ZV unit how to behave on this device and passes events between the two. The device's
// model lists and interfaces give the unit its profile, its interface and, at stream start, its
// read form and size. MIDI input comes back through a function and context held in two atomics,
// while the control value and switches are read together under mTq4xxLock for the status request.
constexpr UCHAR kWorkResetZvInPipe = 2;

}  // namespace

ZvProfile VLDevice::zvProfile() const {
  const DeviceIdentity id = identity();
  ZvProfile profile;
  profile.regularMidiInterface = usesZvRegularMidiInterface();
  profile.varnelBulk = isVarnelBulkDevice();
  profile.readRequests = hasZvInterface() || profile.regularMidiInterface;
  profile.merrow = isListed(ZvDeviceLists::kMerrow, id);
  profile.port1Only = isListed(ZvDeviceLists::kPort1AtHighSpeed, id);
  return profile;
}

// Later rules override earlier ones; a rule that names no size keeps the one before.
ZvReadForm VLDevice::zvReadForm(ULONG rate, ULONG& readSize) {
  const DeviceIdentity id = identity();
  // This form and size remain when no rule below applies.
  ZvReadForm form = ZvReadForm::acr;
  readSize = ZV::kAcrPacketBytes;
  if (usesZvRegularMidiInterface()) {
    Core::debugPrint("usesZvRegularMidiInterface\n");
    form = ZvReadForm::regularMidi;
    readSize = ZV::kReadBytes;
    const UsbInterface* vendor = vendorInterface();
    const UsbEndpoint* in = vendor != nullptr ? vendor->findInterruptInEndpoint() : nullptr;
    if (vendor != nullptr && in == nullptr) {
      in = vendor->findBulkInEndpoint();
    }
    // An interrupt endpoint is preferred and a bulk one is the fallback. With neither, the size
    // stays at kReadBytes.
    if (in != nullptr) {
      readSize = in->packetSize();
    }
  }
  if (isListed(ZvDeviceLists::kDspModels, id)) {
    form = ZvReadForm::tq481;
    // This also replaces a size taken from an endpoint above.
    readSize = ZV::kReadBytes;
  }
  if (isListed(ZvDeviceLists::kLowRateInput, id)) {
    form = ZvReadForm::lowRate;
  }
  if (isVarnelBulkDevice()) {
    // The pattern is built as a side effect, for any rate, so this method is more than a query. A
    // rate in neither group below, such as 176400, keeps the form chosen so far.
    mZv.packetPattern().build(rate, mRtsBulkOutFramesPerBlock);
    if (rate == 88200 || rate == 96000) {
      form = ZvReadForm::highRate;
    } else if (rate == 32000 || rate == 44100 || rate == 48000) {
      form = ZvReadForm::lowRate;
    }
  }
  // Being last, this rule wins even over a low-rate form just chosen from the sample rate.
  if (isListed(ZvDeviceLists::kHighRateInput, id)) {
    form = ZvReadForm::highRate;
  }
  return form;
}

// The regular MIDI interface takes precedence over the output interface. If neither condition
// holds, the unit is configured with a null interface.
void VLDevice::configureZv(PDEVICE_OBJECT lowerDevice) {
  UsbInterface* interface = nullptr;
  if (usesZvRegularMidiInterface()) {
    interface = vendorInterface();
  } else if (isTrellisCompatible()) {
    interface = outInterface();
  }
  mZv.configure(lowerDevice, interface, isVarnelBulkDevice());
}

void VLDevice::prepareZv(CCHAR stackSize) {
  mZv.init(stackSize, mbHighSpeed, zvProfile());
}

// The pipe is not reset here: the reset is queued as work on the kernel device, and only while
// streaming runs without a hardware failure. Otherwise the halt is just traced.
void VLDevice::onZvInPipeHalted() {
  if (mStream.isStreamingStarted() != 0 && mStream.hasHardwareFailure() == 0 && m_cKernelDevice != nullptr) {
    m_cKernelDevice->queueWork(kWorkResetZvInPipe, "onZvInPipeHalted");
    return;
  }
  Core::debugPrint("VLDevice::onZvInPipeHalted isStreamingStarted(this):%d mbDeviceHardwareFailure:%d\n",
                   static_cast<int>(mStream.isStreamingStarted()), static_cast<int>(mStream.hasHardwareFailure()));
}

// The context is stored last with release order, so a reader that loads the new context also sees
// the function stored before it. A null function leaves the context null as well, which turns
// delivery off.
void VLDevice::setZvMidiInput(ZvMidiInputFn function, void* context) {
  mpZvMidiContext.store(nullptr, std::memory_order_release);
  mpZvMidiInput.store(function, std::memory_order_release);
  mpZvMidiContext.store(function != nullptr ? context : nullptr, std::memory_order_release);
}

// Loads the context before the function, the reverse of the order in which setZvMidiInput stores
// them. Input is dropped while either is null, so a function registered with a null context gets
// nothing.
void VLDevice::onZvMidiInput(ZvInputForm form, const UCHAR* bytes, ULONG length) {
  void* context = mpZvMidiContext.load(std::memory_order_acquire);
  const ZvMidiInputFn function = mpZvMidiInput.load(std::memory_order_acquire);
  if (context != nullptr && function != nullptr) {
    function(context, form, bytes, length);
  }
}

void VLDevice::setTq4xxControlValue(USHORT value) {
  SpinLockGuard guard(mTq4xxLock);
  if (mTq4xxData.mControlValue != value) {
    mTq4xxData.mControlValue = value;
  }
}

// Arguments and results use the record's words from 1 on. An unknown code is refused with the
// record unchanged.
NTSTATUS VLDevice::dispatchZvControl(DispatchRecord& record) {
  switch (record.mCode) {
    case 38: {
      const ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
      UCHAR switches = 0;
      USHORT control = 0;
      {
        // Both values are copied under one hold of the lock, so they belong to the same moment;
        // the record is filled after its release.
        SpinLockGuard guard(mTq4xxLock);
        switches = mTq4xxData.mSwitches;
        control = mTq4xxData.mControlValue;
      }
      record.setWord(1, control);
      record.setWord(2, switches);
      record.setWord(3, channels.mSampleRate);
      record.setWord(4, channels.mInChannels);
      record.setWord(5, channels.mInResolution);
      record.setWord(6, channels.mOutChannels);
      record.setWord(7, channels.mOutResolution);
      return STATUS_SUCCESS;
    }
    case 39:
      record.setWord(1, mZv.footSwitchWord());
      return STATUS_SUCCESS;
    case 40:
      mZv.setFootSwitchWord(record.word(1));
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// X1 first takes its output selector for the channel count; then the unit starts its reads.
void VLDevice::zvStreamingStarted() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  const ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
  sendStreamStartSelector();
  ULONG readSize = 0;
  // Must come before the unit starts: besides giving form and size, it builds the packet pattern
  // on bulk devices.
  const ZvReadForm form = zvReadForm(channels.mSampleRate, readSize);
  mZv.streamingStarted(form, readSize);
}
