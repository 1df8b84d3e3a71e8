/*
 * Plays the audio child device that the adapter driver attaches to, and takes that driver from
 * load to unload. SetUp prepares the shared rings and adds the device, start() sends the PnP start
 * request, and the driver's own requests are answered in onRequest. Registration stores the
 * driver's callbacks there, and periodAtDispatch needs them, so periods can run only after it.
 * Every period writes inputSample values numbered on from mInputFrames, which lets a test compute
 * what a capture must contain. TearDown closes pins, stops the periods and releases interfaces
 * before it removes the device and unloads the driver.
 */
#include "TestAudioChild.h"

#include <cstring>

#include "nt/DriverContext.h"
#include "nt/Ntddk.h"
#include "testing/MachineThreads.h"
#include "testing/OriginatorIrp.h"
#include "wdmaudio/AdapterEntry.h"

namespace wdmtest {

// Builds one configuration in which interface 1 is the input and interface 2 the output. Each has
// a 24-bit and a 16-bit format, both with the given channels and rates. Entry 0 of the interfaces
// stays zero but is included in the count of 3.
std::unique_ptr<HWDeviceInfo> deviceImage(std::vector<ULONG> rates, UCHAR channels, USHORT vendor, USHORT product) {
  auto image = std::make_unique<HWDeviceInfo>();
  std::memset(image.get(), 0, sizeof(HWDeviceInfo));
  image->idVendor = vendor;
  image->idProduct = product;
  image->bcdDevice = 0x0100;
  image->configurationCount = 1;
  HWConfigurationEntry& configuration = image->configurations[0];
  configuration.interfaceCount = 3;
  for (UCHAR number = 1; number <= 2; ++number) {
    HWInterfaceEntry& interface = configuration.interfaces[number];
    interface.bInterfaceNumber = number;
    interface.bInterfaceSubClass = 2;
    interface.formatCount = 2;
    for (UCHAR index = 0; index < 2; ++index) {
      HWFormatEntry& format = interface.formats[index];
      // Alternate settings count from 1; setting 0, in USB audio the idle one without streaming,
      // gets no entry.
      format.bAlternateSetting = static_cast<UCHAR>(index + 1);
      format.format.resolution = index == 0 ? 24 : 16;
      format.format.channels = channels;
      format.format.rateCount = static_cast<UCHAR>(rates.size());
      for (std::size_t r = 0; r < rates.size(); ++r) {
        format.format.rates[r] = rates[r];
      }
      format.endpointCount = 1;
      format.endpoints[0].wMaxPacketSize = 512;
      // Bit 7 of a USB endpoint address marks the direction to the host, so 0x81 is input endpoint
      // 1 and 0x02 output endpoint 2.
      format.endpoints[0].bEndpointAddress = number == 1 ? 0x81 : 0x02;
    }
  }
  return image;
}

// Builds an image from a list of formats per configuration, sorting each format to interface 1 or
// 2 by its direction. An interface for which nothing was wanted stays present with no formats.
std::unique_ptr<HWDeviceInfo> imageWith(USHORT vendor, USHORT product,
                                        const std::vector<std::vector<ImageFormat>>& configurations, USHORT release) {
  auto image = std::make_unique<HWDeviceInfo>();
  std::memset(image.get(), 0, sizeof(HWDeviceInfo));
  image->idVendor = vendor;
  image->idProduct = product;
  image->bcdDevice = release;
  image->configurationCount = static_cast<UCHAR>(configurations.size());
  for (std::size_t c = 0; c < configurations.size() && c < HWDeviceInfo::kMaxConfigurations; ++c) {
    HWConfigurationEntry& configuration = image->configurations[c];
    configuration.bConfigurationValue = static_cast<UCHAR>(c + 1);
    configuration.interfaceCount = 3;
    for (UCHAR number = 1; number <= 2; ++number) {
      const bool output = number == 2;
      HWInterfaceEntry& interface = configuration.interfaces[number];
      interface.bInterfaceNumber = number;
      interface.bInterfaceSubClass = 2;
      for (const ImageFormat& wanted : configurations[c]) {
        // Formats beyond the table's capacity are dropped here without an error.
        if (wanted.output != output || interface.formatCount == HWInterfaceEntry::kMaxFormats) {
          continue;
        }
        HWFormatEntry& format = interface.formats[interface.formatCount];
        // Numbers run separately for each direction: input, output, input gives the inputs
        // settings 1 and 2 and the output setting 1.
        format.bAlternateSetting = static_cast<UCHAR>(interface.formatCount + 1);
        format.format.resolution = wanted.bits;
        format.format.channels = wanted.channels;
        format.format.rateCount = static_cast<UCHAR>(wanted.rates.size());
        for (std::size_t r = 0; r < wanted.rates.size() && r < HWFormatDescription::kMaxRates; ++r) {
          format.format.rates[r] = wanted.rates[r];
        }
        format.endpointCount = 1;
        format.endpoints[0].wMaxPacketSize = 1024;
        format.endpoints[0].bEndpointAddress = output ? 0x02 : 0x81;
        // The count goes up last, because until then it is the index of the entry being filled.
        ++interface.formatCount;
      }
    }
  }
  return image;
}

// Gives each frame and channel a predictable value with a zero low byte, so a 24-bit format
// carries it without loss. Frame 1, channel 1 is 0x10111 + 0x301 = 0x10412, shifted to 0x01041200.
std::int32_t inputSample(std::uint32_t frame, std::uint32_t channel) {
  return static_cast<std::int32_t>(((frame * 0x10111u + channel * 0x0301u) & 0xFFFFFFu) << 8);
}

void AudioChildTest::SetUp() {
  mSettings.init();
  mSettings.mChannels.mSampleRate = 48000;
  mShared->mInterfaceVersion = kMMEInterfaceVersion;
  ASSERT_FALSE(Core::failed(mInputWriter.init(&mShared->mInputRing, 2, 0, 48000, 0, AudioSMView::Positions::Private)));
  // The block is cleared before its ring is set up; the other order would wipe the ring's state.
  std::memset(static_cast<void*>(mRender.get()), 0, sizeof(ClientStreamSM));
  ASSERT_FALSE(Core::failed(mRender->mRing.init(2, 0, 48000, 0)));
  mRender->mReadCursor = -1;
  // The handler is in place before the driver loads, so its first request already finds an answer.
  mChild.setHandler(0, [this](PDEVICE_OBJECT, PIRP irp) { return onRequest(irp); });
  mDriver = std::make_unique<nt::LoadedDriver>("tarvwdmunit", DriverEntry);
  ASSERT_EQ(mDriver->entryStatus(), STATUS_SUCCESS);
  ASSERT_EQ(mDriver->addDevice(mChild.device(0)), STATUS_SUCCESS);
  // The driver's device is the one now attached on top of the child, and start() and remove() send
  // their requests to it.
  mAdapterDevice = mChild.device(0)->AttachedDevice;
  ASSERT_NE(mAdapterDevice, nullptr);
}

// The order matters: pins close while their device exists, interface references go before the
// filters they came from, and the driver is unloaded only after its device is removed.
void AudioChildTest::TearDown() {
  for (ks::WavePin* pin : mPins) {
    pin->close();
  }
  stopPeriods();
  for (IUnknown* held : mHeld) {
    held->Release();
  }
  mHeld.clear();
  ks::releaseFilters(mFilters);
  remove();
  mDriver->unload();
}

// Needs a started adapter, since wavePins() returns null while no Wave filter is registered. An
// opened pin is remembered and closed by TearDown; a refused one gives null.
ks::WavePin* AudioChildTest::openPin(ULONG pin, bool capture, KSDATAFORMAT_WAVEFORMATEXTENSIBLE format,
                                     NTSTATUS expected) {
  ks::WavePin* opened = nullptr;
  EXPECT_EQ(wavePins()->openPin(pin, capture, &format.DataFormat, 10, &opened), expected);
  if (opened != nullptr) {
    mPins.push_back(opened);
  }
  return opened;
}

NTSTATUS AudioChildTest::start() {
  testkit::OriginatorIrp request(mAdapterDevice, IRP_MJ_PNP);
  // PnP requests must start out with this status, so that one no driver handles is not taken for a
  // success.
  request.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = IRP_MN_START_DEVICE;
  request.send();
  request.waitForCompletion();
  return request.status();
}

// Does nothing without a device, so a test may remove it early and TearDown can still call this.
void AudioChildTest::remove() {
  if (mAdapterDevice == nullptr) {
    return;
  }
  testkit::OriginatorIrp request(mAdapterDevice, IRP_MJ_PNP);
  request.irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoGetNextIrpStackLocation(request.irp())->MinorFunction = IRP_MN_REMOVE_DEVICE;
  request.send();
  request.waitForCompletion();
  mAdapterDevice = nullptr;
}

// Completes every request at once, on the thread that sent it. Other PnP requests succeed with
// their Information unchanged, and control codes without a case succeed as well.
NTSTATUS AudioChildTest::onRequest(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_PNP) {
    if (stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
        stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation && mAnswerTargetRelation) {
      auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePool(PagedPool, sizeof(DEVICE_RELATIONS)));
      relations->Count = 1;
      relations->Objects[0] = mChild.device(0);
      // Whoever receives the relations drops this reference and frees the pool block, so the
      // device is referenced once for the answer.
      ObfReferenceObject(mChild.device(0));
      return testkit::complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
    }
    return testkit::complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
  }
  if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
    return testkit::complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  auto* record = static_cast<MMEClientRecord*>(irp->UserBuffer);
  mCodes.push_back(code);
  NTSTATUS status = STATUS_SUCCESS;
  switch (code) {
    case MME_Register_MMEClient:
      // The copy is taken before the answer is filled in, so mClient keeps exactly what the driver
      // sent, its callbacks included.
      mClient = *record;
      record->mpDeviceInfo = mImage.get();
      record->mpDeviceSettings = &mSettings;
      record->mVendorId = mImage->idVendor;
      record->mProductId = mImage->idProduct;
      record->mSubDeviceId = mSubDeviceId;
      record->mType = mType;
      std::memcpy(record->mConfiguration, &mSettings.mChannels, sizeof(record->mConfiguration));
      // mCopy holds the completed answer plus the two shared blocks, and is the record passed to
      // the driver's callbacks.
      mCopy = *record;
      mCopy.mpDriverBlock = mShared.get();
      mCopy.mpRenderBlock = mRender.get();
      break;
    case MMEIOCode_AttachMME:
      // The cursor is set before the driver hears that it is attached, so reading begins at the
      // present input and not at the start of the ring.
      mRender->mReadCursor = static_cast<std::int32_t>(mInputWriter.framesSince(0));
      mCopy.mAttached = 1;
      mClient.mpIrpControl(mClient.mpContext, kMMEAttached, &mCopy);
      break;
    case MMEIOCode_ConfigChange:
      if (mAcceptConfigChange) {
        std::memcpy(&mSettings.mChannels, record->mConfiguration, sizeof(record->mConfiguration));
      } else {
        status = STATUS_INVALID_DEVICE_STATE;
      }
      // The record returns the settings in force either way: the new ones if accepted, the old
      // ones if refused.
      std::memcpy(record->mConfiguration, &mSettings.mChannels, sizeof(record->mConfiguration));
      break;
    case MMEIOCode_UnregisterMMEClient:
      mCopy.mAttached = 0;
      break;
    default:
      break;
  }
  return testkit::complete(irp, status);
}

// Flushing the DPCs means the pins have been serviced when this returns, so tests can read at
// once.
void AudioChildTest::period(std::uint32_t frames) {
  periodAtDispatch(frames);
  KeFlushQueuedDpcs();
}

void AudioChildTest::startPeriods() {
  mStopPeriods = false;
  mPeriods = testkit::startMachineThread([this]() -> std::uint32_t {
    while (!mStopPeriods.load()) {
      // The callback runs at DISPATCH_LEVEL, but the delay below may wait only at a lower level,
      // so the old level is restored first.
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      periodAtDispatch(256);
      KeLowerIrql(old);
      LARGE_INTEGER interval = testkit::relativeMs(5);
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return 0;
  });
}

// A second call finds no thread and does nothing, which lets a test stop the periods before
// TearDown does.
void AudioChildTest::stopPeriods() {
  if (mPeriods != nullptr) {
    mStopPeriods = true;
    testkit::join(*mPeriods);
    mPeriods.reset();
  }
}

void AudioChildTest::periodAtDispatch(std::uint32_t frames) {
  const std::uint32_t channels = mInputWriter.getChannelCount();
  std::vector<std::int32_t> samples(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
      samples[frame * channels + channel] = inputSample(mInputFrames + frame, channel);
    }
  }
  // Input and frame count are updated before the callback, so the driver finds the new block when
  // it looks.
  mInputWriter.writeFramesNoOffset(samples.data(), nullptr, frames, nullptr);
  mInputFrames += frames;
  mCopy.mpCheckExchangeData(mCopy.mpContext, &mCopy);
}

// The filter list is fetched again as long as it is empty, so a call before start() does no
// lasting harm. Each successful call adds a reference to mHeld for TearDown to release; callers
// don't release it.
ks::IFilterPort* AudioChildTest::filter(const char16_t* name) {
  if (mFilters.empty()) {
    mFilters = ks::registeredFilters();
  }
  for (const ks::FilterEntry& entry : mFilters) {
    if (entry.name == name) {
      void* view = nullptr;
      if (NT_SUCCESS(entry.port->QueryInterface(ks::IID_KsFilterPort, &view))) {
        mHeld.push_back(static_cast<ks::IFilterPort*>(view));
        return static_cast<ks::IFilterPort*>(view);
      }
    }
  }
  return nullptr;
}

// Asks only the Wave filter for its pin interface and holds the reference in the same way as
// filter().
ks::IWavePins* AudioChildTest::wavePins() {
  if (mFilters.empty()) {
    mFilters = ks::registeredFilters();
  }
  for (const ks::FilterEntry& entry : mFilters) {
    void* pins = nullptr;
    if (entry.name == u"Wave" && NT_SUCCESS(entry.port->QueryInterface(ks::IID_KsWavePins, &pins))) {
      mHeld.push_back(static_cast<ks::IWavePins*>(pins));
      return static_cast<ks::IWavePins*>(pins);
    }
  }
  return nullptr;
}

KSDATAFORMAT_WAVEFORMATEXTENSIBLE AudioChildTest::pcmFormat(WORD channels, WORD bits, DWORD rate) {
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
  format.DataFormat = KSDATAFORMAT{sizeof(format), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                                   KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
  WAVEFORMATEXTENSIBLE& wave = format.WaveFormatExt;
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = channels;
  wave.Format.nSamplesPerSec = rate;
  wave.Format.wBitsPerSample = bits;
  // Multiplying before dividing gives the bytes of a frame: 2 * 24 / 8 = 6.
  wave.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;
  // An extensible format has 22 bytes after the basic WAVEFORMATEX.
  wave.Format.cbSize = 22;
  wave.Samples.wValidBitsPerSample = bits;
  // The mask names front left and front right, whatever the channel count.
  wave.dwChannelMask = 3;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

}  // namespace wdmtest
