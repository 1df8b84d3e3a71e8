// How the blocks of a bulk or interrupt stream of the maker's format are converted: the input frame width,
// which the device learns through its CPLD byte, the frames per block, and the codec table's entries.
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

using namespace DeviceKeys;
using namespace DmaCodecEntry;

constexpr UCHAR kCpldRequest = 0x49;
constexpr ULONG kCpldTries = 5;
constexpr UCHAR kCpldWidth16 = 0x20;
constexpr UCHAR kCpldAlwaysSet = 0x10;
constexpr ULONG kMaxSelector = 3;
constexpr USHORT kInterruptFormPacket = 964;

}  // namespace

// Returns the input frame width in channels, 32 above 16 channels and 16 otherwise, and tells the
// device through a read, change and write of its CPLD byte. The width is returned even when the
// device cannot be reached, so the result does not confirm that the device has switched.
ULONG VLDevice::setBulkSampleWidth(ULONG channels) {
  const ULONG width = channels > 16 ? 32 : 16;
  if (m_cKernelDevice == nullptr) {
    return width;
  }
  UCHAR cpld = 0;
  ULONG length = sizeof(cpld);
  const NTSTATUS read = m_cKernelDevice->deviceRequest(control::kDeviceToHost, control::kVendor, control::kToDevice,
                                                       kCpldRequest, 0, 0, &cpld, length, false, kCpldTries, false);
  if (!NT_SUCCESS(read) || length != sizeof(cpld)) {
    // Without the device's byte the other bits are unknown: nothing is written back.
    Core::debugPrint("VLDevice::setBulkSampleWidth CPLD read failed %08X\n", static_cast<unsigned>(read));
    return width;
  }
  // A set bit selects width 16, and V04 keeps it set at either width. From a byte of 0x03, width
  // 32 gives 0x13 and width 16 gives 0x33, both including the bit added below.
  if (width == 32 && !identity().is(V04)) {
    cpld = static_cast<UCHAR>(cpld & ~kCpldWidth16);
  } else {
    cpld = static_cast<UCHAR>(cpld | kCpldWidth16);
  }
  cpld = static_cast<UCHAR>(cpld | kCpldAlwaysSet);
  // The byte travels as a request argument without a data buffer, so the length is zero.
  ULONG none = 0;
  m_cKernelDevice->deviceRequest(control::kHostToDevice, control::kVendor, control::kToDevice, kCpldRequest, cpld, 0,
                                 nullptr, none, false, kCpldTries, false);
  mCpldByte = cpld;
  return width;
}

// Both input widths give blocks of 128 samples: 16 channels by 8 frames or 32 by 4. The width must
// be settled first, because the frame count depends on it.
void VLDevice::calcBulkTiming() {
  const ULONG inChannels = m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mInChannels : 0;
  mSelectedDMAInputChannels = setBulkSampleWidth(inChannels);
  mRtsBulkInFramesPerBlock = mSelectedDMAInputChannels == 16 ? 8 : 4;
  mRtsBulkOutFramesPerBlock = 10;
  // V04 goes by sample rate instead: 48000 gives 5 frames out and 4 in, 96000 gives 10 and 8, and
  // 192000 gives 20 and 16. A rate of exactly 88200 belongs to the middle group.
  if (identity().is(V04) && m_cKernelDevice != nullptr) {
    const ULONG rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
    if (rate >= 176400) {
      mRtsBulkOutFramesPerBlock = 20;
      mRtsBulkInFramesPerBlock = 16;
    } else if (rate < 88200) {
      mRtsBulkOutFramesPerBlock = 5;
      mRtsBulkInFramesPerBlock = 4;
    } else {
      mRtsBulkOutFramesPerBlock = 10;
      mRtsBulkInFramesPerBlock = 8;
    }
  }
}

// Only ever sets ok to false, so the caller must set it to true beforehand. Without an input pipe
// the result is null but ok is left alone, as there is nothing to decode.
DmaCodecFn VLDevice::chooseDMADecoder(const ChannelSettings& channels, const DeviceIdentity& device, ULONG width,
                                      bool& ok, UsbEndpoint* bulkInPipe, UsbEndpoint* interruptInPipe) {
  if (bulkInPipe == nullptr && interruptInPipe == nullptr) {
    return nullptr;
  }
  const ULONG count = channels.mInChannels;
  const DmaCodecTable& table = dmaCodecTable();
  if (device.is(V04)) {
    Core::debugPrint("chooseDMADecoder for PROD_VARNEL_MIRABO_m52_USB chan:%d\n", static_cast<int>(count));
    switch (count) {
      case 8:
        return table.codec(kDecodePlain08);
      case 16:
        return table.codec(kDecodePlain08 + 1);
      case 32:
        return table.codec(kDecodePlain08 + 2);
      default:
        Core::debugPrint("...not supported\n");
        ok = false;
        return nullptr;
    }
  }
  DmaCodecFn decoder = nullptr;
  // The table has one entry per even channel count. At width 32, 24 channels use offset (24 - 18)
  // / 2 = 3; at width 16, 10 channels use offset 4. Odd counts find no decoder.
  if (width == 32 && count % 2 == 0 && count >= 18 && count <= 32) {
    decoder = table.codec(kDecode32To18 + (count - 18) / 2);
  } else if (width == 16 && count % 2 == 0 && count >= 2 && count <= 16) {
    if (count == 8) {
      Core::debugPrint("choose dmaDecode16To08At32Bit\n");
    }
    decoder = table.codec(kDecode16To02 + (count - 2) / 2);
  }
  // Catches both an unsupported count and a table entry without a function.
  if (decoder == nullptr) {
    ok = false;
  }
  return decoder;
}

// Picks a codec table entry from the device, the output channel count and the interrupt pipe, and
// stores it with its side-bytes flag. Unlike chooseDMADecoder() it sets ok to true itself. A
// failed choice is stored too, replacing the previous encoder.
void VLDevice::chooseDMAEncoder(bool& ok) {
  ok = true;
  const ULONG count = m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mOutChannels : 0;
  const DeviceIdentity device = identity();
  const bool interruptPipe = mPipes.pipe(StreamPipe::interruptOut) != nullptr;
  // Decides the interrupt form for 6 and 8 channels only; for 10 and 16 the presence of the pipe
  // is enough.
  const bool listed = device.isVarnelBulkDeviceWithBuffer(mPipes.pipe(StreamPipe::interruptOut));
  ULONG entry = kNoDmaEncoder;
  ULONG sideBytes = 0;
  if (device.is(V04)) {
    Core::debugPrint("chooseDMAEncoder for PROD_VARNEL_MIRABO_m52_USB chan:%d\n", static_cast<int>(count));
    entry = count == 8    ? kEncodePlain08
            : count == 16 ? kEncodePlain08 + 1
            : count == 32 ? kEncodePlain08 + 2
                          : kNoDmaEncoder;
  } else {
    switch (count) {
      case 2:
      case 4:
        entry = kEncode02 + (count - 2) / 2;
        break;
      case 6:
        entry = kEncode02 + 2;
        if (listed) {
          Core::debugPrint("bulkOrInterruptAudio_chooseDMAEncoder for interrupt based R70ZT\n");
          entry = kEncode06Int;
          sideBytes = kSideBytesFlag;
        }
        break;
      case 8:
        entry = kEncode02 + 3;
        if (listed) {
          Core::debugPrint("bulkOrInterruptAudio_chooseDMAEncoder for interrupt based HL4 R190ZT\n");
          // The block encoder fills 10 frames; a 964-byte packet carries 20, which only the interrupt form
          // encodes.
          if (device.is(V10) && mPipes.pipe(StreamPipe::interruptOut)->packetSize() != kInterruptFormPacket) {
            // The entry stays at the plain 8-channel encoder chosen above, without side bytes.
            Core::debugPrint("ERROR NOT FOR HL2\n");
          } else {
            entry = kEncode06Int + 1;
            sideBytes = kSideBytesFlag;
          }
        } else if (device.is(X05) && m_cKernelDevice != nullptr) {
          // Held by reference, so an out-of-range selector is also reset in the device settings. A
          // selector of 2 picks the third mode entry; 7 becomes 0 and picks the first.
          auto& selector = m_cKernelDevice->deviceSettings().mMode.mDigitalOutSelector;
          if (selector > kMaxSelector) {
            selector = 0;
          }
          entry = kEncode08Mode0 + selector;
        }
        break;
      case 10:
        entry = kEncode10;
        if (interruptPipe) {
          Core::debugPrint("bulkOrInterruptAudio_chooseDMAEncoder for interrupt based 10-chout\n");
          entry = kEncode10Int;
          sideBytes = kSideBytesFlag;
        }
        // Replaces the 10-channel choice made just above, for both the bulk and the interrupt
        // form.
        if (device.is(V06) || device.is(V07)) {
          entry = kEncodeOrvista;
          sideBytes = 0;
          if (interruptPipe) {
            Core::debugPrint("bulkOrInterruptAudio_chooseDMAEncoder for interrupt Orvista based 10-chout\n");
            entry = kEncodeOrvistaInt;
            sideBytes = kSideBytesFlag;
          }
        }
        break;
      case 12:
      case 14:
        // 12 channels give offset 1 and 14 give offset 2; 16 takes offset 3 in its own case
        // because it also has an interrupt form.
        entry = kEncode10 + (count - 10) / 2;
        break;
      case 16:
        entry = kEncode10 + 3;
        if (interruptPipe) {
          Core::debugPrint("bulkOrInterruptAudio_chooseDMAEncoder for interrupt based 16-chout\n");
          entry = kEncode10Int + 1;
          sideBytes = kSideBytesFlag;
        }
        break;
      default:
        break;
    }
  }
  // An entry whose table slot is empty counts as not found. The side bytes are cleared with it so
  // that the flag is not stored beside kNoDmaEncoder.
  if (entry == kNoDmaEncoder || dmaCodecTable().codec(entry) == nullptr) {
    Core::debugPrint("...no suitable encoder found for channel count:%d\n", static_cast<int>(count));
    ok = false;
    entry = kNoDmaEncoder;
    sideBytes = 0;
  }
  // One store: a running stream takes the new entry and its side bytes together at its next encoder call.
  mDmaEncoderChoice.store(entry | sideBytes);
}

// Looks the function up on each call rather than keeping a pointer that would have to change
// together with the entry.
DmaCodecFn VLDevice::dmaEncoder() const {
  return dmaCodecTable().codec(dmaEncoderEntry());
}

// Sets the rate held in the device settings, then asks for the frequency on the same pipes.
// Neither result is passed on to the caller.
void VLDevice::setInterruptPipeFrequency() {
  if (m_cKernelDevice == nullptr) {
    return;
  }
  m_cKernelDevice->setSampleFrequency(mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn),
                                      m_cKernelDevice->deviceSettings().mChannels.mSampleRate);
  m_cKernelDevice->getSampleFrequency(mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn));
}
