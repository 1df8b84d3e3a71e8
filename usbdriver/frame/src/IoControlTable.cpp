/*
 * Describes the device I/O control interface as constant data and finds the entry for a given
 * code. A request's code goes into findIoControlRow, and the row that comes back says which gate,
 * buffers, length rule, needs and access apply before its handler is called. Handlers lean on
 * those conditions: readTq4xxMixer, for one, copies its whole record into the system buffer
 * without looking at a length. The needs are bits joined with OR, so kFile with kDevice is 1 | 8 =
 * 9. The table is never written, so lookups take no lock.
 */
#include "IoControlTable.h"

#include <algorithm>
#include <iterator>

#include "IoControlHandlers.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "records/ChannelSettings.h"
#include "records/DeviceDescriptorRecord.h"
#include "records/DeviceSettings.h"
#include "records/HWDeviceInfo.h"

namespace {

// Record sizes of rows whose records this driver does not serve yet.
constexpr ULONG kTq4xxUiBytes = 1376;
// The open row takes exactly this many bytes in the system buffer, so 16 or 24 bytes fall outside
// its rule and end with STATUS_INVALID_PARAMETER. That row also has an entry log, which is printed
// before the buffer checks, so a request of the wrong size still leaves its pointers and lengths
// in the trace. Its initializer spells out a null length log and false for expectedFirst only
// because the entry log is the last field and the fields are filled by position.
constexpr ULONG kAsyncConnectBytes = 20;
// Shared by the set and get rows, so a client can read the controls and send back a block of the
// same size. The two rows take it from different places: set uses the record at the caller's
// output buffer, captured once before the handler runs, while get answers through the system
// buffer. A change to the record's size has to be made here for both directions at once.
constexpr ULONG kDeviceControlsBytes = 3844;
// Used by both dispatch rows, the plain one and the streaming one. Their length logs name the
// expected size before the given one, which is why these rows set expectedFirst to true: a request
// of 256 bytes then prints expected:260 given:256. With the flag left at its default the two
// numbers would appear under the wrong labels, because the other length logs of the table print
// the given length first.
constexpr ULONG kDispatchRecordBytes = 260;
// Must equal sizeof(Uc3FlashRecord), which the flash handlers' own source asserts to be 4100. Both
// flash handlers cast the system buffer to that record and check no length themselves, so this
// number is what guarantees that the whole record is there. A buffer of 4096 bytes is therefore
// outside the rule. Both rows use IoBuffers::both, since even a read starts from a record the
// caller fills in, which is copied into the system buffer first.
constexpr ULONG kUc3FlashRecordBytes = 4100;

// In code order: code, name, gate, buffers, length rule, length, needs, access, status of a wrong buffer, handler,
// then the gate's name and the length log where a row has them.
constexpr IoControlRow kRows[] = {
    {VLIOCTL_READ_MANUFACTURER_STRING, "VLIOCTL_READ_MANUFACTURER_STRING", IoGate::never, IoBuffers::system,
     IoLength::any, 0, 0, IoAccess::read, STATUS_INVALID_PARAMETER_3, IoControlHandlers::readManufacturerString},
    {VLIOCTL_READ_PRODUCT_STRING, "VLIOCTL_READ_PRODUCT_STRING", IoGate::never, IoBuffers::system, IoLength::any, 0, 0,
     IoAccess::read, STATUS_INVALID_PARAMETER_3, IoControlHandlers::readProductString},
    {VLIOCTL_STD_VENDOR_REQUEST, "VLIOCTL_STD_VENDOR_REQUEST", IoGate::always, IoBuffers::system, IoLength::atLeast, 8,
     IoNeeds::kDevice, IoAccess::controlFile, STATUS_INVALID_PARAMETER_3, IoControlHandlers::stdVendorRequest, nullptr,
     "Error: sVLIOCTL_STD_VENDOR_REQUEST STATUS_INVALID_PARAMETER_3 uBufferLength:%d VENDOR_OR_CLASS_REQUEST:%d\n"},
    {VLIOCTL_GET_DEVICE_INFO, "VLIOCTL_GET_DEVICE_INFO", IoGate::never, IoBuffers::system, IoLength::exactly,
     sizeof(HWDeviceInfo), IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER_3,
     IoControlHandlers::getDeviceInfo},
    {VLIOCTL_GENERIC_REQUEST, "VLIOCTL_GENERIC_REQUEST", IoGate::always, IoBuffers::both, IoLength::exactly,
     sizeof(VnIOCTL), IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::genericRequest},
    {VLIOCTL_READ_STATUS_BLOCK, "VLIOCTL_READ_STATUS_BLOCK", IoGate::never, IoBuffers::system, IoLength::exactly,
     sizeof(StatusBlock), 0, IoAccess::read, STATUS_INVALID_PARAMETER_3, IoControlHandlers::readStatusBlock},
    {VLIOCTL_CYCLE_PORT, "VLIOCTL_CYCLE_PORT", IoGate::always, IoBuffers::none, IoLength::any, 0, IoNeeds::kDevice,
     IoAccess::controlFile, STATUS_INVALID_PARAMETER, IoControlHandlers::cyclePort},
    {VLIOCTL_SET_CHANNELS, "VLIOCTL_SET_CHANNELS", IoGate::always, IoBuffers::output, IoLength::exactly,
     sizeof(ChannelSettings), IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER,
     IoControlHandlers::setChannels},
    {VLIOCTL_TQ4XX_READ_MIXERSTUFF, "VLIOCTL_TQ4XX_READ_MIXERSTUFF", IoGate::always, IoBuffers::system,
     IoLength::exactly, kTq4xxUiBytes, IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER,
     IoControlHandlers::readTq4xxMixer, nullptr, "ReadMixerData uBufferLength:%d != sizeof(TQ4xx_UI):%d\n"},
    {VLIOCTL_TQ4XX_WRITE_MIXERSTUFF, "VLIOCTL_TQ4XX_WRITE_MIXERSTUFF", IoGate::always, IoBuffers::system,
     IoLength::exactly, kTq4xxUiBytes, IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER,
     IoControlHandlers::writeTq4xxMixer, nullptr, "WriteMixerData uBufferLength:%d != sizeof(TQ4xx_UI):%d\n"},
    {VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT, "VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT", IoGate::onRegister, IoBuffers::output,
     IoLength::exactly, sizeof(StreamInfoStruct), IoNeeds::kStreamFile | IoNeeds::kDevice, IoAccess::write,
     STATUS_INVALID_PARAMETER, IoControlHandlers::transmitStreamInfo, "VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT ( attach)"},
    {VLIOCTL_VENDOR_ASYNC_OPEN, "VLIOCTL_VENDOR_ASYNC_OPEN", IoGate::always, IoBuffers::system, IoLength::exactly,
     kAsyncConnectBytes, IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER, IoControlHandlers::asyncOpen,
     "VLIOCTL_VENDOR_ASYNC_OPEN_", nullptr, false,
     "VLIOCTL_VENDOR_ASYNC_OPEN pInputBuffer:%p uInputBufferLength:%d pBuffer:%p uBufferLength:%d\n"},
    {VLIOCTL_GET_NOTIFICATION, "VLIOCTL_GET_NOTIFICATION", IoGate::never, IoBuffers::system, IoLength::exactly, 8,
     IoNeeds::kFile | IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::getNotification},
    {VLIOCTL_VENDOR_ASYNC_CLOSE, "VLIOCTL_VENDOR_ASYNC_CLOSE", IoGate::never, IoBuffers::system, IoLength::exactly, 4,
     IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::asyncClose},
    {VLIOCTL_READ_INTERFACE_VERSION, "VLIOCTL_READ_INTERFACE_VERSION", IoGate::always, IoBuffers::system,
     IoLength::exactly, 4, 0, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::readInterfaceVersion},
    {VLIOCTL_VENDOR_ASYNC_TRIGGER_OUT, "VLIOCTL_VENDOR_ASYNC_TRIGGER_OUT", IoGate::always, IoBuffers::none,
     IoLength::any, 0, IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::asyncTriggerOut},
    {VLIOCTL_VENDOR_ASYNC_TRIGGER_IN, "VLIOCTL_VENDOR_ASYNC_TRIGGER_IN", IoGate::always, IoBuffers::none, IoLength::any,
     0, IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::asyncTriggerIn},
    {VLIOCTL_SET_DEVICE_CONTROLS, "VLIOCTL_SET_DEVICE_CONTROLS", IoGate::always, IoBuffers::output, IoLength::exactly,
     kDeviceControlsBytes, IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER,
     IoControlHandlers::setDeviceControls},
    {VLIOCTL_GET_DEVICE_CONTROLS, "VLIOCTL_GET_DEVICE_CONTROLS", IoGate::always, IoBuffers::system, IoLength::exactly,
     kDeviceControlsBytes, IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER,
     IoControlHandlers::getDeviceControls},
    {VLIOCTL_SETUSB2HUBCONNECTED, "VLIOCTL_SETUSB2HUBCONNECTED", IoGate::always, IoBuffers::system, IoLength::exactly,
     4, IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER, IoControlHandlers::setUsb2HubConnected},
    {VLIOCTL_PREPARE_FWUPDATE_FIRMWARE, "VLIOCTL_PREPARE_FWUPDATE_FIRMWARE", IoGate::always, IoBuffers::none,
     IoLength::any, 0, IoNeeds::kDevice, IoAccess::controlFile, STATUS_INVALID_PARAMETER,
     IoControlHandlers::prepareFirmwareUpdate},
    {VLIOCTL_GET_DEVICE_DESCRIPTOR, "VLIOCTL_GET_DEVICE_DESCRIPTOR", IoGate::never, IoBuffers::system,
     IoLength::exactly, sizeof(DeviceDescriptorRecord), IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER,
     IoControlHandlers::getDeviceDescriptor},
    {VLIOCTL_GET_IS_USB2_DEVICE, "VLIOCTL_GET_IS_USB2_DEVICE", IoGate::always, IoBuffers::system, IoLength::exactly, 4,
     IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::getIsUsb2Device},
    {VLIOCTL_PREPARE_FWUPDATE_DESCRIPTOR, "VLIOCTL_PREPARE_FWUPDATE_DESCRIPTOR", IoGate::always, IoBuffers::none,
     IoLength::any, 0, IoNeeds::kDevice, IoAccess::controlFile, STATUS_INVALID_PARAMETER,
     IoControlHandlers::prepareDescriptorUpdate},
    {VLIOCTL_READ_DRIVER_VERSION, "VLIOCTL_READ_DRIVER_VERSION", IoGate::always, IoBuffers::system, IoLength::exactly,
     4, 0, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::readDriverVersion},
    {VLIOCTL_SET_CLIENT_PID, "VLIOCTL_SET_CLIENT_PID", IoGate::always, IoBuffers::output, IoLength::exactly, 4,
     IoNeeds::kStreamFile | IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::setClientPid},
    {VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID, "VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID", IoGate::always, IoBuffers::system,
     IoLength::exactly, 4, IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER,
     IoControlHandlers::countOtherClientsWithPid},
    {VLIOCTL_COUNT_CLIENTS, "VLIOCTL_COUNT_CLIENTS", IoGate::always, IoBuffers::system, IoLength::exactly, 4,
     IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::countClients},
    {VLIOCTL_HID_GET, "VLIOCTL_HID_GET", IoGate::always, IoBuffers::system, IoLength::exactly, 8, IoNeeds::kDevice,
     IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::hidGet},
    {VLIOCTL_SEND_CPORT, "VLIOCTL_SEND_CPORT", IoGate::always, IoBuffers::output, IoLength::aboveZero, 0,
     IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER, IoControlHandlers::sendControlPort},
    {VLIOCTL_WRITE_ZVDATA, "VLIOCTL_WRITE_ZVDATA", IoGate::always, IoBuffers::output, IoLength::aboveZero, 0,
     IoNeeds::kDevice, IoAccess::write, STATUS_INVALID_PARAMETER, IoControlHandlers::writeZvData},
    {VLIOCTL_READ_ZVDATA, "VLIOCTL_READ_ZVDATA", IoGate::always, IoBuffers::system, IoLength::aboveZero, 0,
     IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::readZvData},
    {VLIOCTL_READ_LEVELINFO, "VLIOCTL_READ_LEVELINFO", IoGate::always, IoBuffers::system, IoLength::exactly, 64,
     IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::readLevelInfo},
    {VLIOCTL_DISPATCH, "VLIOCTL_DISPATCH", IoGate::always, IoBuffers::system, IoLength::exactly, kDispatchRecordBytes,
     IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::dispatch, nullptr,
     "VLIOCTL_DISPATCH size mismatch. expected:%d given:%d\n", true},
    {VLIOCTL_DISPATCH_STREAMING, "VLIOCTL_DISPATCH_STREAMING", IoGate::always, IoBuffers::system, IoLength::exactly,
     kDispatchRecordBytes, IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER,
     IoControlHandlers::dispatchStreaming, nullptr, "VLIOCTL_DISPATCH_STREAMING size mismatch. expected:%d given:%d\n",
     true},
    {VLIOCTL_IoInvalidateDeviceRelations, "VLIOCTL_IoInvalidateDeviceRelations", IoGate::never, IoBuffers::none,
     IoLength::any, 0, 0, IoAccess::write, STATUS_INVALID_PARAMETER, IoControlHandlers::invalidateDeviceRelations},
    {VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO, "VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO", IoGate::onRegister,
     IoBuffers::output, IoLength::exactly, sizeof(ThreadRegistration), IoNeeds::kFile, IoAccess::any,
     STATUS_INVALID_PARAMETER, IoControlHandlers::registerAudioClient},
    {VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION, "VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION", IoGate::onRegister,
     IoBuffers::output, IoLength::exactly, sizeof(ThreadRegistration), IoNeeds::kFile, IoAccess::any,
     STATUS_INVALID_PARAMETER, IoControlHandlers::registerNotificationClient},
    {VLIOCTL_LEVELINFOEX_ATTACH, "VLIOCTL_LEVELINFOEX_ATTACH", IoGate::always, IoBuffers::none, IoLength::any, 0,
     IoNeeds::kFile | IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::levelInfoExAttach},
    {VLIOCTL_LEVELINFOEX_DETACH, "VLIOCTL_LEVELINFOEX_DETACH", IoGate::never, IoBuffers::none, IoLength::any, 0,
     IoNeeds::kFile | IoNeeds::kDevice, IoAccess::any, STATUS_INVALID_PARAMETER, IoControlHandlers::levelInfoExDetach},
    {VLIOCTL_LEVELINFOEX_READ, "VLIOCTL_LEVELINFOEX_READ", IoGate::always, IoBuffers::system, IoLength::exactly, 256,
     IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER, IoControlHandlers::levelInfoExRead},
    {VLIOCTL_READ_LEVELINFO_EXTENDED1, "VLIOCTL_READ_LEVELINFO_EXTENDED1", IoGate::always, IoBuffers::system,
     IoLength::exactly, 320, IoNeeds::kDevice, IoAccess::read, STATUS_INVALID_PARAMETER,
     IoControlHandlers::readLevelInfoExtended},
    {VLIOCTL_WRITE_UC3_USER_FLASH_UC3, "VLIOCTL_WRITE_UC3_USER_FLASH_UC3", IoGate::always, IoBuffers::both,
     IoLength::exactly, kUc3FlashRecordBytes, IoNeeds::kDevice, IoAccess::controlFile, STATUS_INVALID_PARAMETER,
     IoControlHandlers::writeUserFlash},
    {VLIOCTL_READ_UC3_USER_FLASH_UC3, "VLIOCTL_READ_UC3_USER_FLASH_UC3", IoGate::always, IoBuffers::both,
     IoLength::exactly, kUc3FlashRecordBytes, IoNeeds::kDevice, IoAccess::controlFile, STATUS_INVALID_PARAMETER,
     IoControlHandlers::readUserFlash},
};

}  // namespace

// Returns a pointer into the constant table, so the caller neither frees it nor has to worry about
// its lifetime, and may keep it for as long as the request lives, as IoControlRequest does with
// its row reference. Null means that the code is not in the table at all. That differs from a row
// whose handler is null, which stands for a known request that is not served, so a caller has to
// test the row first and its handler second. The code is matched whole, including the transfer
// method and access bits that Windows packs into every control code.
const IoControlRow* findIoControlRow(ULONG code) {
  // The binary search finds the first row whose code is not below the wanted one, which works only
  // while the rows ascend by code. A new row therefore goes where the numeric value of its code
  // puts it, not at the end or beside a related request; in a wrong place it, or its neighbours,
  // could be missed without an error. Of two rows with the same code only the first would ever be
  // returned. The comparison takes the row first and the code second, because std::lower_bound
  // passes the element before the value.
  const auto* row = std::lower_bound(std::begin(kRows), std::end(kRows), code,
                                     [](const IoControlRow& r, ULONG c) { return r.code < c; });
  // A search that finds no equal code still stops somewhere, so the result needs both tests. With
  // rows for codes 10, 20 and 30, looking for 25 stops at 30 and fails the comparison, while
  // looking for 35 stops at the end. The end test has to come first, because the end position is
  // not a row and must not be read.
  return row != std::end(kRows) && row->code == code ? row : nullptr;
}
