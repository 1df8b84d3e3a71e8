// The I/O control handlers of the level meters: a client file's attaches and the three read-outs.
#include <cstring>

#include "IoControlHandlers.h"
#include "engine/VLDevice.h"
#include "frame/KeFile.h"
#include "records/LevelInfoBlocks.h"

namespace {

// The channel map's enable flags for a stream of the headered packet format, which carries only enabled channels.
const ChannelEnableFlags* headeredPositions(VLDevice& device, SettingsStore& settings) {
  // Points into the settings instead of copying them, so the result must not outlive them. For any
  // other device the null tells readLevelInfoEx that there are no flags to apply.
  return device.isVostrelSpanholt() ? &settings.mEnableFlags : nullptr;
}

}  // namespace

NTSTATUS IoControlHandlers::readLevelInfo(VLKernelDevice& device, IoControlRequest& request) {
  // The handler checks no length itself: the row for this code admits exactly 64 bytes, which
  // bounds what is written here.
  device.m_pcDevice->readLevelInfo(reinterpret_cast<LevelInfoBlock*>(request.systemBuffer));
  request.information = sizeof(LevelInfoBlock);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::levelInfoExAttach(VLKernelDevice& device, IoControlRequest& request) {
  // The attach field belongs to the client file, not to the device, and KeFile::clearLocked sets
  // it back to 0.
  device.m_pcDevice->attachLevelInfo(request.file->mLevelMeterAttaches);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::levelInfoExDetach(VLKernelDevice& device, IoControlRequest& request) {
  // The detach row has no acceptance gate, unlike the attach row, so a client can still detach
  // while new requests are refused.
  device.m_pcDevice->detachLevelInfo(request.file->mLevelMeterAttaches);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::levelInfoExRead(VLKernelDevice& device, IoControlRequest& request) {
  device.m_pcDevice->readLevelInfoEx(reinterpret_cast<LevelInfoExBlock*>(request.systemBuffer),
                                     headeredPositions(*device.m_pcDevice, device.mSettings));
  request.information = sizeof(LevelInfoExBlock);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::readLevelInfoExtended(VLKernelDevice& device, IoControlRequest& request) {
  auto* block = reinterpret_cast<LevelInfoExtendedBlock*>(request.systemBuffer);
  // Fills the block in two parts. The row asks for 320 bytes against 256 for levelInfoExRead, and
  // the other 64 make room for mDeviceMeters.
  device.m_pcDevice->readLevelInfoEx(&block->mPeaks, headeredPositions(*device.m_pcDevice, device.mSettings));
  device.m_pcDevice->readLevelInfoBuffered(&block->mDeviceMeters);
  request.information = sizeof(LevelInfoExtendedBlock);
  return STATUS_SUCCESS;
}
