// Internal: every plug and play and power request the machine sent, in the order they were sent, with the IRQL
// and thread each was sent from and how it ended, so that tests can check Windows' order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nt/DeviceObject.h"
#include "nt/Irql.h"
#include "nt/NtStatus.h"

namespace pnp {

struct PnpRecord {
  PDEVICE_OBJECT physicalDevice;  // the stack the request went to
  UCHAR majorFunction;            // IRP_MJ_PNP or IRP_MJ_POWER
  UCHAR minorFunction;
  ULONG parameter;   // the relation, id type or power state (0 otherwise)
  std::string text;  // "START_DEVICE", "QUERY_DEVICE_RELATIONS BusRelations", "SET_POWER S3", "SET_POWER D0"
  KIRQL irql;        // of the sending thread
  std::uint32_t threadId;
  NTSTATUS status;  // STATUS_PENDING until the request is done
};

class PnpJournal {
 public:
  // Returns the record's index, for done.
  std::size_t add(PnpRecord record);
  void done(std::size_t index, NTSTATUS status);
  std::vector<PnpRecord> records() const;
  // The texts of the requests sent to that stack, oldest first.
  std::vector<std::string> textsFor(PDEVICE_OBJECT physicalDevice) const;
  void clear();

 private:
  mutable std::mutex mLock;
  std::vector<PnpRecord> mRecords;
};

// "START_DEVICE", "SET_POWER D3", ...: the text of a request as the journal keeps it.
std::string requestText(UCHAR majorFunction, UCHAR minorFunction, ULONG parameter, bool devicePower);

}  // namespace pnp
