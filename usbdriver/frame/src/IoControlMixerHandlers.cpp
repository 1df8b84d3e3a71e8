// The TQ4XX mixer rows and the user-flash rows. The mixer block a client writes is taken from the system buffer
// into a kernel block of its own, applied, kept and saved; the answer is the block now kept. The flash rows work on
// the record the table copied into the system buffer and report whether every page went.
#include <cstring>

#include "IoControlHandlers.h"
#include "engine/VLDevice.h"
#include "nt/Pool.h"
#include "records/Tq4xxMixerBlock.h"
#include "records/Uc3FlashRecord.h"

namespace {

constexpr ULONG kBlockTag = 0x7851764c;  // "LvQx"

static_assert(sizeof(TQ4xx_UI) == 1376);
static_assert(sizeof(Uc3FlashRecord) == 4100);

}  // namespace

NTSTATUS IoControlHandlers::readTq4xxMixer(VLKernelDevice& device, IoControlRequest& request) {
  auto* block = static_cast<TQ4xx_UI*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TQ4xx_UI), kBlockTag));
  if (block == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  device.m_pcDevice->tq4xxMixerEff_READ(*block);
  std::memcpy(request.systemBuffer, block, sizeof(TQ4xx_UI));
  ExFreePoolWithTag(block, kBlockTag);
  request.information = sizeof(TQ4xx_UI);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::writeTq4xxMixer(VLKernelDevice& device, IoControlRequest& request) {
  auto* block = static_cast<TQ4xx_UI*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TQ4xx_UI), kBlockTag));
  if (block == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memcpy(block, request.systemBuffer, sizeof(TQ4xx_UI));
  device.m_pcDevice->tq4xxMixerEff_WRITE(*block);
  device.m_pcDevice->saveMixerBinaries();
  std::memcpy(request.systemBuffer, block, sizeof(TQ4xx_UI));
  ExFreePoolWithTag(block, kBlockTag);
  request.information = sizeof(TQ4xx_UI);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::writeUserFlash(VLKernelDevice& device, IoControlRequest& request) {
  auto* record = reinterpret_cast<Uc3FlashRecord*>(request.systemBuffer);
  if (!device.m_pcDevice->writeUC3UserFlash(record)) {
    return STATUS_UNSUCCESSFUL;
  }
  request.information = sizeof(Uc3FlashRecord);
  return STATUS_SUCCESS;
}

NTSTATUS IoControlHandlers::readUserFlash(VLKernelDevice& device, IoControlRequest& request) {
  auto* record = reinterpret_cast<Uc3FlashRecord*>(request.systemBuffer);
  if (!device.m_pcDevice->readUC3UserFlash(record)) {
    return STATUS_UNSUCCESSFUL;
  }
  request.information = sizeof(Uc3FlashRecord);
  return STATUS_SUCCESS;
}
