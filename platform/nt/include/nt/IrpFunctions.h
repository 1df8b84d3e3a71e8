// The major function of an IRP (which MajorFunction entry of the driver object receives it) and the minor
// functions of plug and play and power requests.
#pragma once

#include "platform/WinTypes.h"

// The codes a stack location carries in MajorFunction and MinorFunction: the major selects the
// dispatch routine, which then tells requests apart by the minor. Minor codes are unique only
// within one major: 0x02 is IRP_MN_REMOVE_DEVICE under IRP_MJ_PNP but IRP_MN_SET_POWER under
// IRP_MJ_POWER, so the major must be tested first.
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
// The highest index, not a count: it equals IRP_MJ_PNP, so a table indexed by major function needs
// 0x1B + 1 = 28 entries, and a loop over it must include this value.
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// IRP_MJ_PNP.
inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
inline constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_QUERY_RESOURCES = 0x0A;
inline constexpr UCHAR IRP_MN_QUERY_RESOURCE_REQUIREMENTS = 0x0B;
inline constexpr UCHAR IRP_MN_QUERY_DEVICE_TEXT = 0x0C;
inline constexpr UCHAR IRP_MN_FILTER_RESOURCE_REQUIREMENTS = 0x0D;
// The codes skip 0x0E, so a table indexed by minor function has a hole before this entry.
inline constexpr UCHAR IRP_MN_READ_CONFIG = 0x0F;
inline constexpr UCHAR IRP_MN_WRITE_CONFIG = 0x10;
inline constexpr UCHAR IRP_MN_EJECT = 0x11;
inline constexpr UCHAR IRP_MN_SET_LOCK = 0x12;
inline constexpr UCHAR IRP_MN_QUERY_ID = 0x13;
inline constexpr UCHAR IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
inline constexpr UCHAR IRP_MN_QUERY_BUS_INFORMATION = 0x15;
inline constexpr UCHAR IRP_MN_DEVICE_USAGE_NOTIFICATION = 0x16;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
inline constexpr UCHAR IRP_MN_QUERY_LEGACY_BUS_INFORMATION = 0x18;
inline constexpr UCHAR IRP_MN_DEVICE_ENUMERATED = 0x19;

// IRP_MJ_POWER.
inline constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
inline constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
// Parameters.Power.Type tells whether State holds a system or a device power state, so it is read
// before State.
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;
