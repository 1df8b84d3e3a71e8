// VLAsioDriver: the future() selectors and the private commands of selector 4097.
#include <cstring>

#include "VLAsioDriver.h"
#include "VLDeviceManager.h"
#include "VLWinDevice.h"
#include "frame/DriverIdentity.h"

namespace {

constexpr int32_t kSelectorStreamFormat = 4001;
constexpr int32_t kSelectorPrivateCommand = 4097;
// An upper bound for the first check only; numbers below it without a case are refused by the
// switch in privateCommand.
constexpr uint32_t kLastCommand = 4711;
constexpr uint8_t kVendorDevice = 0x40;  // request type vendor, recipient device
constexpr uint8_t kDirectionIn = 0x80;
// Bytes 0 to 5 hold the request, the 16-bit value, the 16-bit index and the one-byte length, so
// the data starts at 6.
constexpr size_t kInlineData = 6;  // payload offset of the inline data of commands 8 and 9

}  // namespace

// The plain selectors answer success with ASE_SUCCESS, the value ASIO uses for future(), while the
// private commands answer with ASE_OK. A selector not listed gets ASE_NotPresent.
ASIOError VLAsioDriver::future(int32_t selector, void* params) {
  switch (selector) {
    case kAsioEnableTimeCodeRead:
      return ASE_NotPresent;
    case kAsioDisableTimeCodeRead:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
      return ASE_SUCCESS;
    case kSelectorStreamFormat:
      // setStreamFormat returns nothing, so the answer does not tell the host whether the format
      // was taken.
      setStreamFormat(static_cast<const AsioStreamFormat*>(params));
      return ASE_SUCCESS;
    case kSelectorPrivateCommand:
      return privateCommand(static_cast<AsioPrivateCommand*>(params));
    case kAsioCanInputMonitor: {
      const auto device = useDevice();
      return device && device->canInputMonitor() ? ASE_SUCCESS : ASE_NotPresent;
    }
    case kAsioSetInputMonitor: {
      const auto* monitor = static_cast<const ASIOInputMonitor*>(params);
      const auto device = useDevice();
      if (monitor == nullptr || !device || !device->canInputMonitor()) {
        return ASE_NotPresent;
      }
      // Only a state of exactly 1 turns monitoring on; any other value turns it off. Of the host's
      // record, just the input and the state are passed on.
      device->setInputMonitor(monitor->input, monitor->state == 1);
      return ASE_SUCCESS;
    }
    default:
      return ASE_NotPresent;
  }
}

// Serves commands 8 and 9 with the data inside the record, and 13 and 14 with the data at an
// address the caller gives. The result is 0 from the start and becomes 1 only after the request
// succeeded, so it agrees with the returned code.
ASIOError VLAsioDriver::controlCommand(AsioPrivateCommand& record, bool in, bool external) {
  record.result = 0;
  const auto device = useDevice();
  const uint8_t* payload = record.payload;
  uint16_t value = 0;
  uint16_t index = 0;
  // Copied bytewise because both fields sit at odd offsets in the payload.
  std::memcpy(&value, payload + 1, 2);
  std::memcpy(&index, payload + 3, 2);
  uint16_t length = 0;
  uint8_t* data = nullptr;
  if (external) {
    uint64_t address = 0;
    // In the external form byte 5 is unused: a 16-bit length is at 6 and a 64-bit address at 8,
    // which allows transfers longer than 255 bytes.
    std::memcpy(&length, payload + 6, 2);
    std::memcpy(&address, payload + 8, 8);
    data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  } else {
    // One byte of length limits inline data to 255 bytes, which ends at offset 261 at most, well
    // inside the 776 bytes of payload.
    length = payload[5];
    data = record.payload + kInlineData;
  }
  // A request without data may come with a null address; a length other than 0 may not.
  if (!device || (length != 0 && data == nullptr) ||
      !device->controlRequest(in ? kDirectionIn : 0, kVendorDevice, 0, payload[0], value, index, length, data)) {
    return ASE_HWMalfunction;
  }
  if (in && !external) {
    record.payload[5] = static_cast<uint8_t>(length);
  }
  record.result = 1;
  return ASE_OK;
}

ASIOError VLAsioDriver::privateCommand(AsioPrivateCommand* record) {
  // The cast to unsigned also turns away negative commands: -1 becomes 4294967295, far above 4711.
  if (record == nullptr || record->tag != kAsioPrivateCommandTag ||
      static_cast<uint32_t>(record->command) > kLastCommand) {
    return ASE_InvalidParameter;
  }
  // Held for the whole command: a device found here stays listed and alive until the command is done.
  const auto device = useDevice();
  switch (record->command) {
    // Leaves the record as it is: a matching tag is enough for ASE_OK.
    case 4711:
      return ASE_OK;
    case 1:
      record->result = mpManager != nullptr ? static_cast<int32_t>(mpManager->deviceCount()) : 0;
      return ASE_OK;
    case 2: {
      // Cleared before the lookup, so a refused index leaves zeros and not an older description.
      // The parameter is a position in the manager's list, and a negative one is stopped before
      // the cast to size_t could make it huge.
      std::memset(record->payload, 0, sizeof(record->payload));
      VLWinDevice* listed = mpManager != nullptr && record->parameter >= 0
                                ? mpManager->deviceAt(static_cast<size_t>(record->parameter))
                                : nullptr;
      if (listed == nullptr) {
        return ASE_InvalidParameter;
      }
      DeviceDescriptionRecord description{};
      listed->describe(description);
      std::memcpy(record->payload, &description, sizeof(description));
      return ASE_OK;
    }
    case 3: {
      std::memset(record->payload, 0, sizeof(record->payload));
      if (!device) {
        return ASE_NotPresent;
      }
      DeviceDescriptionRecord description{};
      device->describe(description);
      std::memcpy(record->payload, &description, sizeof(description));
      return ASE_OK;
    }
    // The checks run in order and the first that fails sets the answer, which goes both into the
    // record and back to the caller. Here the parameter is what findDevice looks up, not a list
    // position as in command 2.
    case 4: {
      ASIOError answer = ASE_OK;
      if (mbRunning.load()) {
        answer = ASE_InvalidMode;
      } else if (mpManager == nullptr) {
        answer = ASE_NotPresent;
      } else if (VLWinDevice* chosen = mpManager->findDevice(record->parameter); chosen == nullptr) {
        answer = ASE_InvalidParameter;
      } else if (!mpManager->switchDevice(chosen, 1)) {
        answer = ASE_HWMalfunction;
      }
      record->result = answer;
      return answer;
    }
    case 5:
      record->result = 0;
      // The user value is written before the function is published, so a switch that loads the new
      // function also finds its value. A function of 0 takes the external switch away again.
      muExternalValue = record->userValue;
      mExternalSwitch.store(reinterpret_cast<ExternalBufferSwitch>(static_cast<uintptr_t>(record->function)));
      return ASE_OK;
    case 6:
      if (!device) {
        return ASE_NotPresent;
      }
      record->result = device->hidGet(record->reply);
      return record->result;
    case 8:
      return controlCommand(*record, false, false);
    case 9:
      return controlCommand(*record, true, false);
    case 10:
      record->result = static_cast<int32_t>(mLatencies.outputOffset);
      return ASE_OK;
    case 11:
      // The next copyOutput uses the new offset, since the switches read it from mLatencies each
      // time.
      mLatencies.outputOffset = static_cast<uint32_t>(record->parameter);
      return ASE_OK;
    case 12:
      std::memcpy(record->payload, &kTarvikInterfaceClass, sizeof(kTarvikInterfaceClass));
      return ASE_OK;
    case 13:
      return controlCommand(*record, false, true);
    case 14:
      return controlCommand(*record, true, true);
    case 15:
      if (!device) {
        return ASE_NotPresent;
      }
      record->result = static_cast<int32_t>(device->takeUnderrunCount());
      return ASE_OK;
    case 16:
      if (!device) {
        return ASE_NotPresent;
      }
      record->result = device->hasStreamingModes() ? 1 : 0;
      return ASE_OK;
    case 17:
      // Without a device this answers mode 0 and ASE_OK, where commands 15, 16 and 18 answer
      // ASE_NotPresent.
      record->result = device ? static_cast<int32_t>(device->streamingMode()) : 0;
      return ASE_OK;
    case 18:
      if (!device) {
        return ASE_NotPresent;
      }
      record->result = static_cast<int32_t>(device->setStreamingMode(static_cast<uint32_t>(record->parameter)));
      return ASE_OK;
    // Reached by numbers within the bound that have no case, such as 0, 7 or 19.
    default:
      return ASE_InvalidParameter;
  }
}
