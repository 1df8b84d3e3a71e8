/*
 * Keeps a list of requests with their text and status, and builds that text from the request's
 * codes. The list only grows until clear(), and one lock guards it, so requests can be recorded on
 * one thread while another reads. Readers get copies, which later requests do not change.
 */
#include "pnp/PnpJournal.h"

#include <array>
#include <cstdio>
#include <utility>

#include "nt/IrpFunctions.h"
#include "nt/Pnp.h"

namespace pnp {
namespace {

// The position is the minor function code, so entries must stay in code order; PNP_0x0E holds the
// place of 0x0E so that READ_CONFIG lands on 0x0F.
constexpr std::array<const char*, 0x1A> kPnpNames{"START_DEVICE",
                                                  "QUERY_REMOVE_DEVICE",
                                                  "REMOVE_DEVICE",
                                                  "CANCEL_REMOVE_DEVICE",
                                                  "STOP_DEVICE",
                                                  "QUERY_STOP_DEVICE",
                                                  "CANCEL_STOP_DEVICE",
                                                  "QUERY_DEVICE_RELATIONS",
                                                  "QUERY_INTERFACE",
                                                  "QUERY_CAPABILITIES",
                                                  "QUERY_RESOURCES",
                                                  "QUERY_RESOURCE_REQUIREMENTS",
                                                  "QUERY_DEVICE_TEXT",
                                                  "FILTER_RESOURCE_REQUIREMENTS",
                                                  "PNP_0x0E",
                                                  "READ_CONFIG",
                                                  "WRITE_CONFIG",
                                                  "EJECT",
                                                  "SET_LOCK",
                                                  "QUERY_ID",
                                                  "QUERY_PNP_DEVICE_STATE",
                                                  "QUERY_BUS_INFORMATION",
                                                  "DEVICE_USAGE_NOTIFICATION",
                                                  "SURPRISE_REMOVAL",
                                                  "QUERY_LEGACY_BUS_INFORMATION",
                                                  "DEVICE_ENUMERATED"};
// Indexed by DEVICE_RELATION_TYPE, from BusRelations at 0.
constexpr std::array<const char*, 7> kRelationNames{"BusRelations",      "EjectionRelations",    "PowerRelations",
                                                    "RemovalRelations",  "TargetDeviceRelation", "SingleBusRelations",
                                                    "TransportRelations"};
constexpr std::array<const char*, 6> kIdNames{"DeviceID",   "HardwareIDs",        "CompatibleIDs",
                                              "InstanceID", "DeviceSerialNumber", "ContainerID"};
constexpr std::array<const char*, 4> kPowerNames{"WAIT_WAKE", "POWER_SEQUENCE", "SET_POWER", "QUERY_POWER"};

template <std::size_t N>
std::string nameIn(const std::array<const char*, N>& names, ULONG index) {
  // A code beyond the table becomes hex text: 0x1F against the 26 plug and play names gives
  // "0x1F". The buffer has room for a 32-bit value's ten characters and the terminator.
  if (index < N) {
    return names[index];
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%02lX", static_cast<unsigned long>(index));
  return text;
}

}  // namespace

std::string requestText(UCHAR majorFunction, UCHAR minorFunction, ULONG parameter, bool devicePower) {
  if (majorFunction == IRP_MJ_POWER) {
    std::string text = nameIn(kPowerNames, minorFunction);
    if (minorFunction == IRP_MN_SET_POWER || minorFunction == IRP_MN_QUERY_POWER) {
      // S0 is PowerSystemWorking, D0 is PowerDeviceD0: both are 1.
      text += devicePower ? " D" : " S";
      // Subtracting 1 turns the enumeration value into the state's number: PowerSystemSleeping3 is
      // 4 and gives "SET_POWER S3", PowerDeviceD3 is 4 and gives "SET_POWER D3".
      text += std::to_string(parameter - 1);
    }
    return text;
  }
  // A major function other than power is read as plug and play: minor 0x07 with parameter 3 gives
  // "QUERY_DEVICE_RELATIONS RemovalRelations".
  std::string text = nameIn(kPnpNames, minorFunction);
  if (minorFunction == IRP_MN_QUERY_DEVICE_RELATIONS) {
    text += ' ';
    text += nameIn(kRelationNames, parameter);
  } else if (minorFunction == IRP_MN_QUERY_ID) {
    text += ' ';
    text += nameIn(kIdNames, parameter);
  }
  return text;
}

std::size_t PnpJournal::add(PnpRecord record) {
  std::lock_guard guard(mLock);
  mRecords.push_back(std::move(record));
  // The index is what done() takes; it stays valid until clear(), as records are only appended.
  return mRecords.size() - 1;
}

void PnpJournal::done(std::size_t index, NTSTATUS status) {
  std::lock_guard guard(mLock);
  // An index past the end, as one kept across clear() may be, is ignored.
  if (index < mRecords.size()) {
    mRecords[index].status = status;
  }
}

std::vector<PnpRecord> PnpJournal::records() const {
  std::lock_guard guard(mLock);
  return mRecords;
}

std::vector<std::string> PnpJournal::textsFor(PDEVICE_OBJECT physicalDevice) const {
  std::lock_guard guard(mLock);
  std::vector<std::string> texts;
  // Matches by address alone and keeps the order of add(); the pointer is compared, not followed,
  // so the device may be gone already.
  for (const PnpRecord& record : mRecords) {
    if (record.physicalDevice == physicalDevice) {
      texts.push_back(record.text);
    }
  }
  return texts;
}

void PnpJournal::clear() {
  std::lock_guard guard(mLock);
  mRecords.clear();
}

}  // namespace pnp
