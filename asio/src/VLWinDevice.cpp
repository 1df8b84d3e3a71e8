/*
 * Opens and closes the two driver files of one device and turns identity, status and settings
 * calls into DeviceIoControl requests. openControl is the base: its first call opens the control
 * file, starts the notification thread and maps the input block, and later calls only add to the
 * open count. open reads the device's description on top of that and openAsio adds the stream
 * file, so a success that leaves the device open owes one close. Requests travel either as an
 * output-only record or as a DispatchRecord that carries parameters in and answers back; streaming
 * requests need the stream file. The device mutex is taken again by nested calls, which works
 * because a Win32 mutex is re-entrant for its holder.
 */
#include "VLWinDevice.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "DeviceMutexLock.h"
#include "DriverIdentity.h"
#include "devices/DeviceIdentity.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "platform/Interlocked.h"
#include "records/HWDeviceInfo.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"
#include "win32/VirtualMemory.h"

namespace {

constexpr DWORD kTextBytes = 255;
constexpr size_t kMaxPath = 512;
constexpr char kAsioOpenName[] = "\\IO_ASIO";

// CreateFileW of a narrow path (its characters read as Latin-1) with the access every client file takes.
HANDLE openFile(const char* path, const char* suffix) {
  // Zero-filled, so the text is terminated wherever the copy stops; at most 511 characters fit,
  // and a longer path fails instead of being cut.
  WCHAR widePath[kMaxPath] = {};
  size_t length = 0;
  for (const char* part : {path, suffix}) {
    for (; *part != 0; ++part) {
      if (length + 1 >= kMaxPath) {
        return INVALID_HANDLE_VALUE;
      }
      // Going through unsigned char keeps bytes above 0x7F from sign-extending: 0xE9 becomes
      // 0x00E9, not 0xFFE9.
      widePath[length++] = static_cast<unsigned char>(*part);
    }
  }
  if (length == 0) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(widePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// A request whose record travels in the output buffer alone; true when the call succeeded.
bool outRequest(HANDLE file, ULONG code, void* record, DWORD bytes, DWORD* returned = nullptr) {
  DWORD answered = 0;
  // An invalid handle counts as a failed request here, so callers need not test for an open file
  // first.
  const BOOL ok =
      file != INVALID_HANDLE_VALUE && DeviceIoControl(file, code, nullptr, 0, record, bytes, &answered, nullptr);
  // A failed call reports 0 bytes, so a caller that compares sizes cannot mistake it for a full
  // answer.
  if (returned != nullptr) {
    *returned = ok ? answered : 0;
  }
  return ok != FALSE;
}

// A tag of this device in the shared ring's claim word: the process and a counter, never an address.
uint64_t newClaimTag() {
  static std::atomic<uint32_t> sCounter{0};
  // Process id in the high word, counter in the low one: the first device of process 0x1234 gets
  // 0x0000123400000001. The counter starts at 1 because a zero tag is what claimExclusiveInput
  // sends to give the inputs back.
  return (static_cast<uint64_t>(GetCurrentProcessId()) << 32) | (sCounter.fetch_add(1) + 1);
}

}  // namespace

VLWinDevice::VLWinDevice(DeviceMessageSink* sink, const char* path, int32_t instance)
    : VLDeviceProxy(instance), mpSink(sink), muClaimTag(newClaimTag()), mPath(path) {
  const DriverOverrides& overrides = driverOverrides();
  miInputOverride = overrides.inputChannels;
  miOutputOverride = overrides.outputChannels;
  char name[48];
  snprintf(name, sizeof(name), "VLDeviceMutex_%d", instance);
  // A mutex of this name that already exists in the session is opened rather than created, so
  // processes using the same instance number serialise with each other. FALSE means the
  // constructor does not hold it.
  mMutex = CreateMutexA(nullptr, FALSE, name);
  mpOutput = static_cast<ClientStreamSM*>(
      VirtualAlloc(nullptr, sizeof(ClientStreamSM), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // The allocation answers null instead of throwing, so construction completes even without the
  // scratch buffer.
  mpScratch.reset(new (std::nothrow) int32_t[RingCopies::kScratchSamples]);
  initOutputSM(256);
}

VLWinDevice::~VLWinDevice() {
  // Must come first: streaming and the asynchronous port use the pages released below, and close
  // still needs the mutex that is destroyed last.
  close(true);
  for (void* pages : {static_cast<void*>(mpOutput), static_cast<void*>(mpAsync)}) {
    if (pages != nullptr) {
      VirtualFree(pages, 0, MEM_RELEASE);
    }
  }
  if (mMutex != nullptr) {
    CloseHandle(mMutex);
  }
}

bool VLWinDevice::openControl() {
  // Set once open has met a different interface version; from then on every open attempt on this
  // object fails here.
  if (mbIncompatible) {
    return false;
  }
  {
    DeviceMutexLock lock(mMutex);
    // Only the first open does this work; a further one finds the file open, refreshes the channel
    // map and raises the count.
    if (!isOpen()) {
      mControl = openFile(mPath.text(), "");
      if (isOpen()) {
        DispatchRecord record{};
        record.mCode = 45;
        if (dispatch(record)) {
          // The high half is widened before the shift, which would otherwise lose it: words 5 and
          // 1 give 0x100000005. If the request fails, the open still goes on with the id
          // unchanged.
          muDeviceId = static_cast<uint64_t>(record.word(2)) << 32 | record.word(1);
        }
        notifyThreadOn();
      }
    }
    if (!isOpen()) {
      return false;
    }
    readChannelMap();
    if (mpMapped == nullptr && !mapInputBlock()) {
      // Undoes the file and the notification thread, so an open device always has its input block
      // mapped. The mutex is already held here and is simply entered a second time.
      close(true);
      return false;
    }
  }
  // Counted only after everything succeeded; a failed open therefore owes no close.
  miOpenCount.fetch_add(1);
  return true;
}

VnIOCTL VLWinDevice::makeVnIoctl(uint32_t request, uint32_t param1, uint32_t param2) {
  return VnIOCTL{sizeof(VnIOCTL), request, param1, param2, 0, 0};
}

bool VLWinDevice::mapInputBlock() {
  VnIOCTL record = makeVnIoctl(VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, sizeof(VlDriverSharedPart));
  DWORD bytes = 0;
  // A short answer is refused as well, since the result words might not have been filled.
  if (!outRequest(mControl, VLIOCTL_GENERIC_REQUEST, &record, sizeof(record), &bytes) || bytes != sizeof(record)) {
    return false;
  }
  uint64_t address = static_cast<uint64_t>(record.mResultHigh) << 32 | record.mResultLow;
  // A driver with 32-bit addresses sign-extends them; a 32-bit process takes only an address of its own width.
  if constexpr (sizeof(uintptr_t) == 4) {
    // For a 32-bit process, high 0xFFFFFFFF with low 0x80001000 is accepted as 0x80001000, while
    // the same high word with low 0x7FFF0000 is refused because its top bit is clear.
    const bool signExtended = record.mResultHigh == 0xFFFFFFFF && (record.mResultLow & 0x80000000) != 0;
    if (record.mResultHigh != 0 && !signExtended) {
      return false;
    }
    address = record.mResultLow;
  }
  if (address == 0) {
    return false;
  }
  mpMapped = reinterpret_cast<VlDriverSharedPart*>(static_cast<uintptr_t>(address));
  return true;
}

bool VLWinDevice::open(const char*, const char*) {
  if (!openControl()) {
    return false;
  }
  // The reads from here on are optional: one that fails leaves its member as it was and does not
  // fail the open. The interface version is the exception.
  readText(VLIOCTL_READ_MANUFACTURER_STRING, mVendorName);
  readText(VLIOCTL_READ_PRODUCT_STRING, mProductName);
  readIdentity();
  uint32_t version = 0;
  if (outRequest(mControl, VLIOCTL_READ_DRIVER_VERSION, &version, sizeof(version))) {
    muDriverVersion = version;
  }
  // A failed request leaves 0, which is then compared like any answer.
  uint32_t interfaceVersion = 0;
  outRequest(mControl, VLIOCTL_READ_INTERFACE_VERSION, &interfaceVersion, sizeof(interfaceVersion));
  if (interfaceVersion != kDriverInterfaceVersion) {
    // Close before setting the flag and return true with the file closed: a caller has to ask
    // isCompatible or isOpen before using the device.
    close(true);
    mbIncompatible = true;
    return true;
  }
  uint32_t highSpeed = 0;
  if (outRequest(mControl, VLIOCTL_GET_IS_USB2_DEVICE, &highSpeed, sizeof(highSpeed))) {
    mbHighSpeed = highSpeed != 0;
  }
  DispatchRecord serial{};
  serial.mCode = 37;
  if (dispatch(serial)) {
    // The payload may be filled to its last byte, so the terminator is forced before it is read as
    // a string.
    serial.mPayload[DispatchRecord::kPayloadBytes - 1] = 0;
    mSerialText.assign(reinterpret_cast<const char*>(serial.mPayload));
  }
  const DeviceIdentity identity(mIdentity.idVendor, mIdentity.idProduct, mIdentity.bcdDevice);
  // Depends on readIdentity having run above; the family selects how samples are copied between
  // the rings and the host's buffers.
  mFamily = identity.isVostrelSpanholt1()   ? CopyFamily::packed
            : identity.isVostrelSpanholt2() ? CopyFamily::in24In32
                                            : CopyFamily::plain;
  if (readStatusBlock(mStatus)) {
    mStreamConfig = mStatus.mChannels;
  }
  const DriverOverrides& overrides = driverOverrides();
  miInputOverride = overrides.inputChannels;
  miOutputOverride = overrides.outputChannels;
  return true;
}

bool VLWinDevice::openAsio() {
  // Takes one count on the control file, which the failure path below gives back with
  // close(false).
  if (!openControl()) {
    return false;
  }
  {
    DeviceMutexLock lock(mMutex);
    if (mAsio == INVALID_HANDLE_VALUE) {
      mAsio = openFile(mPath.text(), kAsioOpenName);
      if (mAsio != INVALID_HANDLE_VALUE) {
        // Sent once, when the stream file is first opened; its result does not affect the open.
        uint32_t pid = GetCurrentProcessId();
        outRequest(mAsio, VLIOCTL_SET_CLIENT_PID, &pid, sizeof(pid));
      }
    }
    readChannelMap();
  }
  if (mAsio == INVALID_HANDLE_VALUE) {
    close(false);
    return false;
  }
  return true;
}

// Leaves the control file and the open count alone, so whoever called openAsio still owes a close.
void VLWinDevice::closeAsio() {
  DeviceMutexLock lock(mMutex);
  if (mAsio != INVALID_HANDLE_VALUE) {
    // The stream and the audio thread end before the handle closes, because both work through it.
    stopStreaming();
    threadOff();
    CloseHandle(mAsio);
    mAsio = INVALID_HANDLE_VALUE;
  }
}

void VLWinDevice::close(bool force) {
  DeviceMutexLock lock(mMutex);
  // fetch_sub answers the old value, hence the extra minus one: with two opens, close(false)
  // leaves 1 and returns; the next one reaches 0 and tears down. A forced close goes on whatever
  // the count.
  if (miOpenCount.fetch_sub(1) - 1 > 0 && !force) {
    return;
  }
  // Users go before what they use: streaming, the port and the notification thread are shut down
  // before the ring view is detached and the control file closed.
  closeAsio();
  asyncClose();
  notifyThreadOff();
  mInput.detach();
  mpMapped = nullptr;
  if (isOpen()) {
    CloseHandle(mControl);
    mControl = INVALID_HANDLE_VALUE;
  }
  // Set outright because the decrement need not end at 0: a forced close with three opens leaves
  // 2, an unpaired close leaves -1.
  miOpenCount.store(0);
}

bool VLWinDevice::readText(ULONG code, VLString& out) const {
  char text[kTextBytes + 1] = {};
  DWORD bytes = 0;
  if (!outRequest(mControl, code, text, kTextBytes, &bytes)) {
    return false;
  }
  // The buffer has one byte more than is requested, so even a full 255-byte answer gets its
  // terminator at index 255.
  text[bytes <= kTextBytes ? bytes : kTextBytes] = 0;
  out.assign(text);
  return true;
}

void VLWinDevice::readIdentity() {
  std::unique_ptr<HWDeviceInfo> image(new (std::nothrow) HWDeviceInfo());
  DWORD bytes = 0;
  // An answer may stop short within the configurations, but the fixed fields before them must have
  // arrived. Until then nothing is stored, so a failure keeps the previous identity and image.
  if (image == nullptr || !outRequest(mControl, VLIOCTL_GET_DEVICE_INFO, image.get(), sizeof(HWDeviceInfo), &bytes) ||
      bytes < offsetof(HWDeviceInfo, configurations)) {
    return;
  }
  // The count comes from the driver; holding it to the array's size keeps a walk over the
  // configurations inside the image.
  if (image->configurationCount > HWDeviceInfo::kMaxConfigurations) {
    image->configurationCount = HWDeviceInfo::kMaxConfigurations;
  }
  mIdentity = {image->idVendor, image->idProduct, image->bcdDevice, image->configurationCount};
  mpImage = std::move(image);
}

bool VLWinDevice::dispatch(DispatchRecord& record) const {
  DWORD bytes = 0;
  // The same record serves as input and output, so the answer overwrites the parameters; set them
  // again before reusing a record.
  return isOpen() &&
         DeviceIoControl(mControl, VLIOCTL_DISPATCH, &record, sizeof(record), &record, sizeof(record), &bytes, nullptr);
}

bool VLWinDevice::dispatchStreaming(DispatchRecord& record) const {
  DWORD bytes = 0;
  return isAsioOpen() && DeviceIoControl(mAsio, VLIOCTL_DISPATCH_STREAMING, &record, sizeof(record), &record,
                                         sizeof(record), &bytes, nullptr);
}

bool VLWinDevice::dispatchWord(int32_t code, uint32_t& answer, uint32_t p1) const {
  DispatchRecord record{};
  record.mCode = code;
  record.setWord(1, p1);
  // On failure answer stays untouched, which is why the callers preset it to 0.
  if (!dispatch(record)) {
    return false;
  }
  answer = record.word(1);
  return true;
}

bool VLWinDevice::controlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request, uint16_t value,
                                 uint16_t index, uint16_t& length, uint8_t* data) const {
  // The 8-byte USB setup packet is followed by the data, so a 4-byte transfer uses 12 bytes.
  const size_t total = 8 + static_cast<size_t>(length);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]());
  // Returns before length is touched, unlike a failed read further down, which sets it to 0.
  if (buffer == nullptr || (length != 0 && data == nullptr)) {
    return false;
  }
  buffer[0] = static_cast<uint8_t>(direction | type | recipient);
  buffer[1] = request;
  // Copied in memory order, which on little-endian Windows is the byte order USB wants: 0x0102
  // goes out as 02 01.
  std::memcpy(&buffer[2], &value, 2);
  std::memcpy(&buffer[4], &index, 2);
  std::memcpy(&buffer[6], &length, 2);
  if (length != 0) {
    // Done for reads too, so data must hold length readable bytes in either direction.
    std::memcpy(&buffer[8], data, length);
  }
  DWORD bytes = 0;
  const bool ok =
      isOpen() && DeviceIoControl(mControl, VLIOCTL_STD_VENDOR_REQUEST, buffer.get(), static_cast<DWORD>(total),
                                  buffer.get(), static_cast<DWORD>(total), &bytes, nullptr);
  if (direction == 0x80) {
    uint16_t returned = 0;
    if (ok && bytes > 8) {
      // The byte count includes the setup packet: 24 bytes back for a 64-byte read give 16 data
      // bytes. More than was asked for is cut to length, the size of the caller's buffer.
      returned = static_cast<uint16_t>(bytes - 8 < length ? bytes - 8 : length);
      std::memcpy(data, &buffer[8], returned);
    }
    length = returned;
  }
  return ok;
}

bool VLWinDevice::readStatusBlock(DeviceSettings& out) const {
  // Filled locally, so out changes only when a complete block has arrived.
  DeviceSettings block{};
  DWORD bytes = 0;
  if (!outRequest(mControl, VLIOCTL_READ_STATUS_BLOCK, &block, sizeof(block), &bytes) || bytes != sizeof(block)) {
    return false;
  }
  for (uint32_t* count : {&block.mChannels.mInChannels, &block.mChannels.mOutChannels}) {
    if (*count > AudioSM::MaxChannels) {
      *count = AudioSM::MaxChannels;
    }
  }
  out = block;
  return true;
}

bool VLWinDevice::readDeviceControls(DeviceControls& block) const {
  std::memset(&block, 0, sizeof(block));
  if (!isAsioOpen() || !outRequest(mAsio, VLIOCTL_GET_DEVICE_CONTROLS, &block, sizeof(block))) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  // Copying the bytes avoids any alignment or aliasing assumption about the offsets read below.
  const auto word = [bytes](size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
  };
  // The first four words count only when positive, the last whenever it is not zero. An all-zero
  // block therefore answers false although the request succeeded.
  return word(0) > 0 || word(1100) > 0 || word(2720) > 0 || word(2200) > 0 || word(3820) != 0;
}

bool VLWinDevice::writeDeviceControls(DeviceControls& block) const {
  return isAsioOpen() && outRequest(mAsio, VLIOCTL_SET_DEVICE_CONTROLS, &block, sizeof(block));
}

uint32_t VLWinDevice::countOtherClientsWithPid() const {
  uint32_t count = 0;
  // 0 also stands for a closed stream file or a failed request, so it does not prove that there
  // are no other clients.
  return isAsioOpen() && outRequest(mAsio, VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID, &count, sizeof(count)) ? count : 0;
}

uint32_t VLWinDevice::countClients() const {
  uint32_t count = 0;
  return isAsioOpen() && outRequest(mAsio, VLIOCTL_COUNT_CLIENTS, &count, sizeof(count)) ? count : 0;
}

int32_t VLWinDevice::hidGet(uint8_t* out) const {
  if (out == nullptr) {
    return -998;
  }
  *out = 0;
  if (!isOpen()) {
    return -1000;
  }
  struct {
    uint32_t status;
    uint8_t value;
    uint8_t reserved[3];
  } answer{};
  // Two levels of failure: the request itself, and the status word inside an answer that did
  // arrive. The value is handed on only when both are good; otherwise out keeps the 0 set above.
  if (!outRequest(mControl, VLIOCTL_HID_GET, &answer, sizeof(answer))) {
    return -999;
  }
  if (answer.status == 0) {
    *out = answer.value;
    return 0;
  }
  return answer.status == 0xC0000120 ? -2000 : -999;
}

uint32_t VLWinDevice::firmwareVersion() const {
  uint32_t answer = 0;
  return dispatchWord(21, answer) ? answer : 0;
}

bool VLWinDevice::interruptStreamingConfigured() const {
  uint32_t answer = 0;
  return dispatchWord(53, answer) && answer != 0;
}

bool VLWinDevice::hasStreamingModes() const {
  uint32_t answer = 0;
  return dispatchWord(54, answer) && answer != 0;
}

uint32_t VLWinDevice::streamingMode() const {
  uint32_t answer = 0;
  // Asks for mode support first, so a device without modes answers 0 and never sees code 55.
  return hasStreamingModes() && dispatchWord(55, answer) ? answer : 0;
}

uint32_t VLWinDevice::setStreamingMode(uint32_t mode) const {
  if (!hasStreamingModes()) {
    return 0;
  }
  uint32_t answer = 0;
  DeviceMutexLock lock(mMutex);
  dispatchWord(56, answer, mode);
  // The mode is read back rather than assumed, so a refused change answers the mode still in
  // force. The read finishes before the lock is released, which keeps other holders of the mutex
  // from changing it in between.
  return streamingMode();
}

bool VLWinDevice::readPerformanceData(PerformanceMode& out) const {
  // Defaults go in first, so out is usable even when the request fails; readBufferSizeSetting, by
  // contrast, leaves out untouched.
  out.setDefaults();
  DispatchRecord record{};
  record.mCode = 10;
  if (!dispatch(record)) {
    return false;
  }
  out.mUsbLen = record.word(1);
  out.mUsbNum = record.word(2);
  return true;
}

bool VLWinDevice::writePerformanceData(const PerformanceMode& mode) const {
  DeviceMutexLock lock(mMutex);
  DispatchRecord record{};
  record.mCode = 11;
  record.setWord(1, mode.mUsbLen);
  record.setWord(2, mode.mUsbNum);
  return dispatch(record);
}

bool VLWinDevice::readBufferSizeSetting(BufferSizeSetting& out) const {
  DispatchRecord record{};
  record.mCode = 48;
  if (!dispatch(record)) {
    return false;
  }
  out.mDefBufferSize = record.word(1);
  out.mDefBufferSizeForce = record.word(2);
  return true;
}

bool VLWinDevice::writeBufferSizeSetting(BufferSizeSetting& setting) const {
  DeviceMutexLock lock(mMutex);
  DispatchRecord record{};
  record.mCode = 49;
  record.setWord(1, setting.mDefBufferSize);
  record.setWord(2, setting.mDefBufferSizeForce);
  if (!dispatch(record)) {
    return false;
  }
  // Takes over the words that came back, so the caller ends up with the driver's answer instead of
  // its own request. On failure setting keeps what was asked for.
  setting.mDefBufferSize = record.word(1);
  setting.mDefBufferSizeForce = record.word(2);
  return true;
}

void VLWinDevice::readChannelMap() {
  DispatchRecord record{};
  record.mCode = 43;
  if (!dispatch(record)) {
    // A failed read keeps the previous masks instead of switching every channel off.
    return;
  }
  VostrelChannelMap map{};
  for (size_t i = 0; i < 2 * VostrelChannelMap::kRoutesPerDirection; ++i) {
    // Routes start at word 1 of the record, hence the offset: route 0 is word 1.
    map.mRoutes[i] = record.word(i + 1);
  }
  const DeviceIdentity identity(mIdentity.idVendor, mIdentity.idProduct, mIdentity.bcdDevice);
  ChannelEnableFlags flags{};
  map.toEnableFlags(identity, flags);
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  for (size_t ch = 0; ch < ChannelEnableFlags::kChannels; ++ch) {
    // One bit per channel: channels 0 and 3 enabled give 0x9. The shift limits this to 32
    // channels.
    inputs |= flags.mInput[ch] != 0 ? 1u << ch : 0;
    outputs |= flags.mOutput[ch] != 0 ? 1u << ch : 0;
  }
  // The masks are built in locals and each is stored whole, so the audio thread never sees a
  // half-built one. The two stores are separate, so it may briefly pair new inputs with old
  // outputs.
  muActiveInputs.store(inputs);
  muActiveOutputs.store(outputs);
}

ChannelEnableFlags VLWinDevice::activeChannels() const {
  ChannelEnableFlags flags{};
  const uint32_t inputs = muActiveInputs.load();
  const uint32_t outputs = muActiveOutputs.load();
  for (size_t ch = 0; ch < ChannelEnableFlags::kChannels; ++ch) {
    // Reverses the packing of readChannelMap: 0x9 sets entries 0 and 3 to 1 and the others to 0.
    flags.mInput[ch] = (inputs >> ch) & 1;
    flags.mOutput[ch] = (outputs >> ch) & 1;
  }
  return flags;
}

uint32_t VLWinDevice::takeUnderrunCount() {
  // The output block is null when its pages could not be allocated.
  if (mpOutput == nullptr) {
    return 0;
  }
  // Reading and clearing in one atomic step means an underrun counted in between is not lost but
  // shows up in the next call.
  return static_cast<uint32_t>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&mpOutput->mUnderrunCounter), 0));
}

bool VLWinDevice::claimExclusiveInput(bool claim) const {
  DispatchRecord record{};
  record.mCode = 28;
  // The tag travels as low word, then high word; two zero words give the inputs back. It goes
  // through the stream file, so it fails unless openAsio has succeeded.
  record.setWord(1, claim ? static_cast<uint32_t>(muClaimTag) : 0);
  record.setWord(2, claim ? static_cast<uint32_t>(muClaimTag >> 32) : 0);
  return dispatchStreaming(record);
}
