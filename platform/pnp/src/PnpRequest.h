// Internal: one plug and play or power request from the manager to the top of a device's stack, sent at
// PASSIVE_LEVEL and waited for, its outcome kept in the journal; and the bounded reading of the answers that
// come back in pool (ids, device relations).
#pragma once

#include <string>
#include <vector>

#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/Pnp.h"
#include "pnp/PnpJournal.h"

namespace pnp::detail {

struct Answer {
  NTSTATUS status;
  ULONG_PTR information;
};

// IRP_MJ_PNP of minor; parameter fills the stack location's relation type or id type where the minor has one.
Answer sendPnp(PnpJournal& journal, PDEVICE_OBJECT physicalDevice, UCHAR minor, ULONG parameter = 0,
               PDEVICE_CAPABILITIES capabilities = nullptr);
// IRP_MJ_POWER of minor for a system or a device power state.
Answer sendPower(PnpJournal& journal, PDEVICE_OBJECT physicalDevice, UCHAR minor, POWER_STATE_TYPE type,
                 POWER_STATE state);

// The ids of a QUERY_ID answer (a multi-string, or one string for DeviceID and InstanceID) in paged pool, which
// this frees. A block that is not pool or a string that runs past it is a bug check naming the driver.
std::vector<std::u16string> takeIds(const Answer& answer, PDEVICE_OBJECT physicalDevice);
// The objects of a QUERY_DEVICE_RELATIONS answer, each still referenced for the caller; frees the block.
std::vector<PDEVICE_OBJECT> takeRelations(const Answer& answer, PDEVICE_OBJECT physicalDevice);

}  // namespace pnp::detail
