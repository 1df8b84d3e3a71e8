/*
 * Answers the host's ASIO calls and reacts to device events, using a VLDeviceManager to start and
 * stop the stream. mSettings holds the current rate and channel counts, from which the reported
 * channels, buffer limits and buffers are derived. A host calls init, which creates the manager,
 * then createBuffers, which stores the callbacks, and then start, which refuses without them. When
 * the format changes under a running host, the driver stops and asks for a reset; mbRestartPending
 * then blocks start until the buffers are disposed or a device change clears it.
 */
#include "VLAsioDriver.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "AsioRegistry.h"
#include "ControlPanelLauncher.h"
#include "DriverIdentity.h"
#include "KernelSettings.h"
#include "LatencyModel.h"
#include "StudioFamily.h"
#include "VLDeviceManager.h"
#include "VLWinDevice.h"
#include "vncore/AudioSM.h"
#include "vncore/Memory.h"
#include "vncore/Trace.h"
#include "win32/Synchronization.h"

namespace {

constexpr char kNotFoundLong[] = "USB hardware not found. (It's disconnected or the USB-Driver is not available.)";
constexpr char kNotFound[] = "USB hardware not found.";
constexpr int32_t kMinBuffer = 32;
constexpr int32_t kMaxBuffer = 4096;
constexpr double kMaxRate = 768000.0;

// Drivers alive in the process: the first installs the converters' memory functions, the last releases them.
std::atomic<int32_t> gDriverInstances{0};

// Writes at most size bytes with the terminator, so a size of 32 keeps 31 characters. The size
// must be at least 1, and the source needs no terminator within that range.
void copyBounded(char* destination, const char* source, size_t size) {
  const size_t length = strnlen(source, size - 1);
  std::memcpy(destination, source, length);
  destination[length] = 0;
}

}  // namespace

VLAsioDriver::VLAsioDriver(IUnknown* outer) : CUnknown(outer), mpArsQueues(new ArsQueuePair[kArsChannels]) {
  // fetch_add returns the count before the addition, so 0 identifies the first driver; the
  // destructor looks for 1 in the same way to find the last.
  if (gDriverInstances.fetch_add(1) == 0) {
    arsSetMemoryFunctions(Core::alloc, Core::free);
  }
  resetArsTables();
  char path[256];
  snprintf(path, sizeof(path), "SOFTWARE\\ASIO\\%s\\Settings", driverName());
  mSettingsKey.assign(path);
  const AsioRegistry key(mSettingsKey.text());
  key.readString("LastVendor", mLastVendor, "");
  key.readString("LastProduct", mLastProduct, "");
  mSettings.init();
  key.readDWORD("LastInputs", mSettings.mChannels.mInChannels, 2);
  key.readDWORD("LastOutputs", mSettings.mChannels.mOutChannels, 2);
  // These counts come from the registry and may hold any number; 32 is also the most that
  // createBuffers allocates and lists per direction.
  for (uint32_t* count : {&mSettings.mChannels.mInChannels, &mSettings.mChannels.mOutChannels}) {
    *count = *count > 32 ? 32 : *count;
  }
  // An auto-reset event that starts unsignalled: each SetEvent releases one wait and needs no
  // reset by hand.
  mOutputReadyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Gives getLatencies figures for 256 frames at 44100 before a device or a buffer size is known.
  mLatencies.bufferFrames = 256;
  mLatencies.bufferSizeFlag = 1;
  PerformanceMode mode{};
  mode.setDefaults();
  calcLatencies(mode, DeviceIdentity(), 0, mLatencies, 44100, false);
}

// The order matters: the stream stops while the manager still exists, and the memory functions and
// the event are released only after the manager is gone.
VLAsioDriver::~VLAsioDriver() {
  stop();
  disposeBuffers();
  setArsSampleRate(0);
  mpManager.reset();
  if (gDriverInstances.fetch_sub(1) == 1) {
    arsReleaseMemoryFunctions(Core::free);
  }
  if (mOutputReadyEvent != nullptr) {
    CloseHandle(mOutputReadyEvent);
  }
}

HRESULT VLAsioDriver::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // ASIO hosts ask for the driver with its class id in place of an interface id, so that id has to
  // yield the IASIO pointer.
  if (IsEqualGUID(riid, driverClsid())) {
    return getInterface(static_cast<IASIO*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Leaves settings as they are when there is no current device.
void VLAsioDriver::readStatusInto(DeviceSettings& settings) {
  const auto device = useDevice();
  if (device) {
    device->readStatusBlock(settings);
  }
}

// Succeeds without a device too, so that a host can load the driver before the hardware is plugged
// in. A repeated call only takes over the window handle. A handle of -1 stands for a host without
// a window.
ASIOBool VLAsioDriver::init(void* sysHandle) {
  mbNoWindow = sysHandle == reinterpret_cast<void*>(static_cast<intptr_t>(-1));
  mHostWindow = mbNoWindow ? nullptr : sysHandle;
  if (mbInitialised) {
    return ASIOTrue;
  }
  copyBounded(mErrorText, kNotFoundLong, sizeof(mErrorText));
  if (mpManager == nullptr) {
    mpManager = std::make_unique<VLDeviceManager>(*this, mbNoWindow);
    mpManager->setFilter("");
  }
  copyBounded(mErrorText, kNotFound, sizeof(mErrorText));
  if (const auto device = useDevice()) {
    device->readStatusBlock(mSettings);
  } else {
    const AsioRegistry key(mSettingsKey.text());
    // Without a device the driver offers 44100, the one rate canSampleRate then accepts, and the
    // channel counts saved by an earlier run.
    mSettings.mChannels.mSampleRate = 44100;
    key.readDWORD("LastInputs", mSettings.mChannels.mInChannels, 2);
    key.readDWORD("LastOutputs", mSettings.mChannels.mOutChannels, 2);
  }
  for (uint32_t* count : {&mSettings.mChannels.mInChannels, &mSettings.mChannels.mOutChannels}) {
    *count = *count > 32 ? 32 : *count;
  }
  setArsSampleRate(0);
  const AsioRegistry key(mSettingsKey.text());
  // Saved after the limit to 32, so that the next start without a device finds usable counts.
  key.writeDWORD("LastInputs", mSettings.mChannels.mInChannels);
  key.writeDWORD("LastOutputs", mSettings.mChannels.mOutChannels);
  updateLatencies(false);
  mbInitialised = true;
  return ASIOTrue;
}

void VLAsioDriver::getDriverName(char* name) {
  if (name != nullptr) {
    // ASIO gives the name 32 bytes, and the error text in getErrorMessage 124.
    copyBounded(name, driverName(), 32);
  }
}

int32_t VLAsioDriver::getDriverVersion() {
  return static_cast<int32_t>(kAsioDriverVersion);
}

void VLAsioDriver::getErrorMessage(char* text) {
  if (text != nullptr) {
    copyBounded(text, mErrorText, 124);
  }
}

// Returns ASE_OK even when the device does not start, since mbRunning records that the host wants
// streaming and resumeOrStop can start the device later.
ASIOError VLAsioDriver::start() {
  mbHostUsed = true;
  if (mpCallbacks.load() == nullptr || mbRestartPending) {
    return ASE_NotPresent;
  }
  // The flag is down while the handshake and buffer index are reset, and up again before the
  // device starts. Each start therefore makes outputReady go through its first two answers again.
  mbRunning.store(false);
  miOutputReadyState.store(0);
  miOutputReadyWaiting.store(0);
  miBufferIndex = 0;
  resetTimestamps();
  mbRunning.store(true);
  if (mpManager != nullptr) {
    mpManager->startDevice(false);
  }
  return ASE_OK;
}

ASIOError VLAsioDriver::stop() {
  // Cleared before the device stops, so that resumeOrStop no longer takes streaming as wanted.
  mbRunning.store(false);
  if (mpManager != nullptr) {
    mpManager->stopDevice();
  }
  return ASE_OK;
}

// Reports what the host may address, which can be more than the device has; createBuffers and
// formatChannelName deal with the difference.
ASIOError VLAsioDriver::getChannels(int32_t* inputs, int32_t* outputs) {
  auto in = static_cast<int32_t>(mSettings.mChannels.mInChannels);
  auto out = static_cast<int32_t>(mSettings.mChannels.mOutChannels);
  // No outputs are reported as 2, and odd counts are rounded up to whole pairs: 1 in and 0 out
  // become 2 and 2, while 0 inputs stay 0.
  out = out == 0 ? 2 : out;
  in += in & 1;
  out += out & 1;
  // A positive override replaces the count after the rounding, so it is reported exactly as set.
  const DriverOverrides& overrides = driverOverrides();
  in = overrides.inputChannels > 0 ? overrides.inputChannels : in;
  out = overrides.outputChannels > 0 ? overrides.outputChannels : out;
  if (inputs != nullptr) {
    *inputs = in;
  }
  if (outputs != nullptr) {
    *outputs = out;
  }
  return ASE_OK;
}

ASIOError VLAsioDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
  if (inputLatency != nullptr) {
    *inputLatency = static_cast<int32_t>(mLatencies.inputLatency);
  }
  if (outputLatency != nullptr) {
    *outputLatency = static_cast<int32_t>(mLatencies.outputLatency);
  }
  return ASE_OK;
}

ASIOError VLAsioDriver::getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) {
  mbHostUsed = true;
  // In ASIO a granularity of -1 means sizes in powers of two; 0 goes with a single permitted size.
  int32_t step = -1;
  BufferSizeSetting setting{};
  int32_t wanted = 0;
  const bool stored = readDefaultBufferSize(mpManager.get(), setting);
  if (stored) {
    // Limited before the cast, as a larger stored value would turn negative.
    wanted = setting.mDefBufferSize > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX
                                                                       : static_cast<int32_t>(setting.mDefBufferSize);
  } else {
    const uint32_t rate = mSettings.mChannels.mSampleRate;
    // Faster rates get larger buffers to keep their duration similar: 48000 gives 256, 96000 gives
    // 512 and 192000 gives 1024.
    wanted = rate >= 176400 ? 1024 : rate >= 88200 ? 512 : 256;
  }
  int32_t low = kMinBuffer;
  int32_t high = largestBuffer();
  // A forced size becomes minimum, maximum and preferred at once, after being brought into range:
  // 100 is reported as 100 three times, and 8192 as the largest buffer.
  if (stored && setting.mDefBufferSizeForce != 0) {
    low = high = wanted < kMinBuffer ? kMinBuffer : wanted > high ? high : wanted;
    step = 0;
  }
  // A preference outside the range on either side becomes the maximum, so an unforced 16 is
  // answered with high and not with 32.
  if (wanted < low || wanted > high) {
    wanted = high;
  }
  if (low == high) {
    wanted = high;
    step = 0;
  }
  for (auto [target, value] : {std::pair{minimum, low}, {maximum, high}, {preferred, wanted}, {granularity, step}}) {
    // Null targets are skipped, which createBuffers relies on when it asks for the limits alone.
    if (target != nullptr) {
      *target = value;
    }
  }
  return ASE_OK;
}

int32_t VLAsioDriver::largestBuffer() const {
  const uint32_t inputs = mSettings.mChannels.mInChannels;
  uint32_t ringFrames = 0;
  if (const auto device = useDevice()) {
    ringFrames = device->inputRingFrames(inputs);
  } else {
    // Without a device the ring size is worked out from the channel count, with 2 standing in for
    // a count outside 1..32. A failure gives 0 frames, which leads to the minimum of 32 below.
    AudioSMGeometry geometry;
    ringFrames = Core::failed(AudioSMGeometry::make(inputs >= 1 && inputs <= 32 ? inputs : 2, 0, 0, geometry))
                     ? 0
                     : geometry.mRingFrames;
  }
  // tarvusb wakes the audio thread once a buffer is in the ring, which must then still have room for the next one
  // while this one is read: a power of two of at most half the ring.
  int32_t largest = kMaxBuffer;
  // A ring of 1024 frames halves 4096 to 2048, 1024 and then 512, where twice the size just fits.
  while (largest > kMinBuffer && static_cast<uint32_t>(largest) * 2 > ringFrames) {
    largest /= 2;
  }
  return largest;
}

ASIOError VLAsioDriver::canSampleRate(ASIOSampleRate rate) {
  // The range is checked before the cast, because converting a double that is not finite or too
  // large to an integer is undefined. Fractions are cut off, so 44100.5 is treated as 44100.
  if (!std::isfinite(rate) || rate < 1.0 || rate > kMaxRate || mpManager == nullptr) {
    return ASE_NoClock;
  }
  const auto integer = static_cast<uint32_t>(rate);
  const auto device = useDevice();
  if (!device) {
    return integer == 44100 ? ASE_OK : ASE_NoClock;
  }
  return device->canSampleRate(integer) ? ASE_OK : ASE_NoClock;
}

ASIOError VLAsioDriver::getSampleRate(ASIOSampleRate* rate) {
  if (rate != nullptr) {
    *rate = currentRate();
  }
  return ASE_OK;
}

// Switches the device to another rate, reads back what it took, and then either restarts the
// stream or hands the host a reset. A restart is enough when the channel layout stays the same.
ASIOError VLAsioDriver::setSampleRate(ASIOSampleRate rate) {
  if (canSampleRate(rate) != ASE_OK) {
    return ASE_NoClock;
  }
  const auto integer = static_cast<uint32_t>(rate);
  // An unchanged rate returns here, so a running stream is not interrupted.
  if (integer == mSettings.mChannels.mSampleRate) {
    Core::debugPrint("EXIT VLAsioDriver::setSampleRate\n");
    return ASE_OK;
  }
  const auto device = useDevice();
  if (!device) {
    return ASE_NoClock;
  }
  // Kept for comparison after the switch, since a higher rate can leave fewer channels: going from
  // 8 inputs to 4 means that the host's buffers no longer match.
  const DeviceSettings before = mSettings;
  mSettings.mChannels.mSampleRate = integer;
  bool resetNeeded = false;
  ChannelSettings config{};
  const bool chosen = device->chooseStreamConfig(integer, resetNeeded, config, mSettingsKey.text());
  updateLatencies(true);
  // Must be read before stop, which clears the flag.
  const bool wasRunning = mbRunning.load();
  stop();
  resetTimestamps();
  if (chosen) {
    device->applyStreamConfig(config, mSettingsKey.text(), mSettings);
  }
  readStatusInto(mSettings);
  resetNeeded = resetNeeded || mSettings.mChannels.mInChannels != before.mChannels.mInChannels ||
                mSettings.mChannels.mOutChannels != before.mChannels.mOutChannels;
  updateLatencies(true);
  // A host that has not yet asked for buffer sizes, created buffers or started has nothing to
  // rebuild. The pending flag is set before the request, so a start made from within the callback
  // is refused.
  if (resetNeeded && mbHostUsed) {
    mbRestartPending = true;
    requestReset(1);
  }
  if (!mbRestartPending && wasRunning) {
    start();
  }
  updateLatencies(true);
  Core::debugPrint("EXIT VLAsioDriver::setSampleRate\n");
  return ASE_OK;
}

ASIOError VLAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
  // Only the first entry is written, so room for one clock is enough however many the host offers.
  if (clocks != nullptr) {
    std::memset(clocks, 0, sizeof(*clocks));
    clocks->index = 0;
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    copyBounded(clocks->name, "Hardware", sizeof(clocks->name));
  }
  if (count != nullptr) {
    *count = 1;
  }
  return ASE_OK;
}

ASIOError VLAsioDriver::setClockSource(int32_t index) {
  return index == 0 ? ASE_OK : ASE_NotPresent;
}

ASIOError VLAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
  if (info == nullptr) {
    return ASE_InvalidParameter;
  }
  int32_t inputs = 0;
  int32_t outputs = 0;
  // Checks against the reported counts, so each channel that the host was told about gets an
  // answer, including those added by rounding or overrides.
  getChannels(&inputs, &outputs);
  const bool input = info->isInput != ASIOFalse;
  if (info->channel < 0 || info->channel >= (input ? inputs : outputs)) {
    return ASE_InvalidParameter;
  }
  std::memset(info->name, 0, sizeof(info->name));
  info->type = ASIOSTInt32LSB;
  info->channelGroup = 0;
  info->isActive = ASIOFalse;
  // The lists are filled by createBuffers and emptied by disposeBuffers, so a channel is active
  // only between the two.
  const int32_t* list = input ? maInputList : maOutputList;
  const int32_t listed = input ? miInputCount : miOutputCount;
  for (int32_t i = 0; i < listed; ++i) {
    if (list[i] == info->channel) {
      info->isActive = ASIOTrue;
    }
  }
  formatChannelName(info->channel, input, info->name);
  return ASE_OK;
}

// Tries three sources in turn: the Studio family's own names, the override list, and last a plain
// number. name must hold 32 bytes.
void VLAsioDriver::formatChannelName(int32_t channel, bool input, char* name) {
  if (const auto device = useDevice()) {
    const DeviceIdentityHead& head = device->identity();
    DeviceSettings status{};
    // Uses the device's own counts and not the reported ones, so that channels beyond them are
    // named as virtual. The value 2 serves when the status cannot be read.
    uint32_t count = 2;
    if (device->readStatusBlock(status)) {
      count = input ? status.mChannels.mInChannels : status.mChannels.mOutChannels;
    }
    count = count > INT32_MAX ? INT32_MAX : count;
    if (StudioFamily::channelName(DeviceIdentity(head.idVendor, head.idProduct, head.bcdDevice), channel,
                                  static_cast<int32_t>(count), name)) {
      return;
    }
  }
  const DriverOverrides& overrides = driverOverrides();
  const char* list = input ? overrides.inputNames : overrides.outputNames;
  if (list != nullptr) {
    // Names in the list are separated by question marks. For channel 1 of "Mic?Line?Aux" the loop
    // stops just behind the first mark and "Line" is copied. A list that is too short or an empty
    // entry leads to the numbered name below.
    for (int32_t skip = channel; skip > 0 && *list != 0; ++list) {
      skip -= *list == '?' ? 1 : 0;
    }
    size_t length = 0;
    // Stops at 31 characters to leave room for the terminator.
    while (list[length] != 0 && list[length] != '?' && length < 31) {
      ++length;
    }
    if (length != 0) {
      std::memcpy(name, list, length);
      name[length] = 0;
      return;
    }
  }
  snprintf(name, 32, "%s %d", input ? "In" : "Out", channel + 1);
}

// Works with two sets of counts: the reported ones decide which channel numbers are accepted, the
// allocated ones how much memory exists. The callbacks structure is kept by pointer, so the host
// must keep it alive until disposeBuffers.
ASIOError VLAsioDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames, ASIOCallbacks* callbacks) {
  mbHostUsed = true;
  int32_t reportedIn = 0;
  int32_t reportedOut = 0;
  getChannels(&reportedIn, &reportedOut);
  miInputCount = 0;
  miOutputCount = 0;
  int32_t low = 0;
  int32_t high = 0;
  // Asking getBufferSize applies the same limits that the host was given, including a forced size.
  getBufferSize(&low, &high, nullptr, nullptr);
  if (frames < low || frames > high || callbacks == nullptr || (count > 0 && infos == nullptr) || count < 0) {
    return ASE_InvalidParameter;
  }
  mLatencies.bufferFrames = static_cast<uint32_t>(frames);
  const DriverOverrides& overrides = driverOverrides();
  // Takes the device's real count where there is one, so a device with 1 input allocates 1 channel
  // although 2 are reported.
  int32_t allocIn =
      mSettings.mChannels.mInChannels != 0 ? static_cast<int32_t>(mSettings.mChannels.mInChannels) : reportedIn;
  int32_t allocOut =
      mSettings.mChannels.mOutChannels != 0 ? static_cast<int32_t>(mSettings.mChannels.mOutChannels) : reportedOut;
  allocIn = overrides.inputChannels > 0 ? overrides.inputChannels : allocIn;
  allocOut = overrides.outputChannels > 0 ? overrides.outputChannels : allocOut;
  allocIn = allocIn > 32 ? 32 : allocIn;
  allocOut = allocOut > 32 ? 32 : allocOut;
  bool allocated = mInput.allocate(0, allocIn, frames, true);
  // The call stands before the && so that each allocation runs even after an earlier one failed;
  // the combined result is checked after the loop.
  allocated = mArsInput.allocate(0, allocIn, 32, true) && allocated;
  allocated = mOutput.allocate(0, allocOut, frames, true) && allocated;
  allocated = mOutputExtra.allocate(mOutput.endChannel(), 0, frames, true) && allocated;
  allocated = mInputExtra.allocate(mInput.endChannel(), 0, frames, true) && allocated;
  for (int32_t i = 0; i < count; ++i) {
    ASIOBufferInfo& info = infos[i];
    const bool input = info.isInput != ASIOFalse;
    if (info.channelNum < 0) {
      disposeBuffers();
      return ASE_InvalidParameter;
    }
    // A channel above the reported range gets null buffers and is skipped without failing the
    // call, whereas a negative number fails it.
    if (info.channelNum >= (input ? reportedIn : reportedOut)) {
      info.buffers[0] = info.buffers[1] = nullptr;
      continue;
    }
    int32_t& listed = input ? miInputCount : miOutputCount;
    // A host may name the same channel more than once, so the list length is limited as well as
    // the channel number; otherwise the entries could run past the 32 places.
    if (listed >= (input ? reportedIn : reportedOut) || listed >= 32) {
      disposeBuffers();
      return ASE_InvalidParameter;
    }
    (input ? maInputList : maOutputList)[listed++] = info.channelNum;
    for (int32_t half = 0; half < 2; ++half) {
      int32_t* buffer = nullptr;
      if (input) {
        // An input that is reported but not allocated shares channel 0. With 1 real input,
        // channels 0 and 1 both deliver the mono signal.
        mInput.getBuffer(half, info.channelNum < allocIn ? info.channelNum : 0, false, buffer);
      } else {
        mOutput.getBuffer(half, info.channelNum, false, buffer);
      }
      info.buffers[half] = buffer;
    }
  }
  // Checked only after the loop, so an invalid channel is reported ahead of missing memory.
  if (!allocated) {
    disposeBuffers();
    return ASE_NoMemory;
  }
  mbTimeInfoMode = false;
  mAsioTimeRate = mSettings.mChannels.mSampleRate;
  mbTimeInfoMode =
      callbacks->asioMessage != nullptr && callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
  // Stored only when buffers, lists and time info mode are in place, because start accepts the
  // driver as soon as this pointer is set.
  mpCallbacks.store(callbacks);
  updateLatencies(true);
  resetTimestamps();
  return ASE_OK;
}

// Also the clean-up for failed createBuffers calls and the destructor. The sample memory itself is
// not released here; the next createBuffers allocates anew.
ASIOError VLAsioDriver::disposeBuffers() {
  // The stream stops (its audio thread joined) before the callbacks go.
  stop();
  mpCallbacks.store(nullptr);
  mExternalSwitch.store(nullptr);
  muExternalValue = 0;
  miInputCount = 0;
  miOutputCount = 0;
  // The host resets the driver by disposing and creating its buffers again.
  mbRestartPending = false;
  return ASE_OK;
}

ASIOError VLAsioDriver::controlPanel() {
  uint64_t deviceId = 0;
  // The id stays 0 without a device, or when the vendor's panel does not take one.
  if (const auto device = useDevice(); device && passesDeviceIdToPanel(device->identity().idVendor)) {
    deviceId = device->deviceId();
  }
  // The panel runs on this thread without the device held: removals go on meanwhile.
  return launchControlPanel(static_cast<HWND>(mHostWindow), deviceId, moduleHandle()) ? ASE_OK : ASE_HWMalfunction;
}

// After each start the first call returns ASE_NotPresent and the second ASE_OK; from the third on,
// calls signal the event.
ASIOError VLAsioDriver::outputReady() {
  const int32_t state = miOutputReadyState.load();
  if (state == 0) {
    Core::debugPrint("VLAsioDriver::outputReady first call - return ASE_NotPresent\n");
    miOutputReadyState.store(1);
    return ASE_NotPresent;
  }
  if (state == 1) {
    Core::debugPrint("VLAsioDriver::outputReady second call - ok processing\n");
    miOutputReadyState.store(2);
    return ASE_OK;
  }
  int32_t waiting = 1;
  // Swapping 1 for 0 in one step signals the event only if a wait was announced, and once per
  // wait, so no stale signal is left for a later buffer.
  if (miOutputReadyWaiting.compare_exchange_strong(waiting, 0)) {
    SetEvent(mOutputReadyEvent);
  }
  return ASE_OK;
}

// Passes on an answer of 0 or 1 and replaces any other with flag: an answer of 5 with flag 1
// returns 1. Without a callback the result is 0.
int32_t VLAsioDriver::requestReset(int32_t flag) {
  const ASIOCallbacks* callbacks = mpCallbacks.load();
  if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
    return 0;
  }
  const int32_t answer = callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  Core::debugPrint("ASIO: kAsioResetRequest returned %08X\n", static_cast<uint32_t>(answer));
  return answer == 0 || answer == 1 ? answer : flag;
}

// Takes over the new device's names and format, and asks for a reset only if the channel counts or
// the rate differ from before. A matching replacement can go on with the host's existing buffers.
void VLAsioDriver::onDeviceChanged(int flag) {
  const auto device = useDevice();
  if (device) {
    const DeviceSettings before = mSettings;
    mLastVendor.assign(device->vendorName());
    mLastProduct.assign(device->productName());
    const AsioRegistry key(mSettingsKey.text());
    key.writeString("LastVendor", mLastVendor);
    key.writeString("LastProduct", mLastProduct);
    readStatusInto(mSettings);
    // A new device makes an earlier reset request obsolete; without this, start would still
    // refuse.
    mbRestartPending = false;
    if (mbInitialised && (before.mChannels.mInChannels != mSettings.mChannels.mInChannels ||
                          before.mChannels.mOutChannels != mSettings.mChannels.mOutChannels ||
                          before.mChannels.mSampleRate != mSettings.mChannels.mSampleRate)) {
      stop();
      requestReset(flag);
    }
  } else if (mbInitialised) {
    // The device gone and none in its place: the host's channels went with it, so it is told as for a changed
    // device. Streaming stays wanted, so a host that does not reset streams again once a device arrives.
    requestReset(flag);
  }
  updateLatencies(true);
  resetTimestamps();
}

// Restarts the device only while the host still wants streaming. Otherwise it makes sure that the
// stream is stopped, which counts as success.
bool VLAsioDriver::resumeOrStop() {
  if (useDevice() && mbRunning.load()) {
    return mpManager->startDevice(false);
  }
  stop();
  return true;
}

void VLAsioDriver::onSampleRateChanged(VLWinDevice& device, uint32_t rate) {
  const ASIOCallbacks* callbacks = mpCallbacks.load();
  // Notices from a device that is no longer current are ignored, and so are those that no host
  // callback could receive; mSettings then stays unchanged too.
  if (&device != useDevice().get() || callbacks == nullptr || callbacks->sampleRateDidChange == nullptr) {
    return;
  }
  readStatusInto(mSettings);
  // Set after the status read so that the announced rate wins, and then copied into the device's
  // stream configuration to keep the two in step.
  mSettings.mChannels.mSampleRate = rate;
  ChannelSettings config = device.streamConfig();
  config.mSampleRate = rate;
  device.setStreamConfig(config);
  callbacks->sampleRateDidChange(static_cast<double>(rate));
}

void VLAsioDriver::onPerformanceDataChanged() {
  if (const auto device = useDevice()) {
    device->readBufferSizeSetting(mSettings.mBufferSize);
  }
  updateLatencies(true);
}

void VLAsioDriver::setStreamFormat(const AsioStreamFormat* format) {
  const auto device = useDevice();
  if (format == nullptr || !device) {
    return;
  }
  ChannelSettings config{};
  config.mSampleRate = static_cast<uint32_t>(format->rate);
  config.mInChannels = static_cast<uint32_t>(format->inputChannels);
  config.mOutChannels = static_cast<uint32_t>(format->outputChannels);
  config.mConfiguration = static_cast<uint32_t>(format->configuration);
  if (format->inputResolution == 24) {
    Core::debugPrint("resolution == 24\n");
  }
  config.setInResolution(static_cast<uint32_t>(format->inputResolution));
  config.setOutResolution(static_cast<uint32_t>(format->outputResolution));
  // Set before stopping, so that start is refused until the host has disposed its buffers, which
  // were sized for the old format.
  mbRestartPending = true;
  stop();
  // The settings written by applyStreamConfig are dropped; mSettings is filled from the device's
  // status afterwards.
  DeviceSettings scratch{};
  device->applyStreamConfig(config, mSettingsKey.text(), scratch);
  // The host resets by creating its buffers again, which then take the device's new channel counts.
  device->readStatusBlock(mSettings);
  requestReset(0);
}
