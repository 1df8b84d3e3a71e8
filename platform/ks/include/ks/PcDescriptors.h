// The tables a miniport describes its filter with: pins, nodes, the connections between them, and the automation
// tables of their properties. The port reads them from GetDescription and keeps the pointer while the miniport
// lives. PinSize and NodeSize give the size of one entry.
#pragma once

#include "ks/KsDataFormat.h"
#include "nt/Guid.h"
#include "nt/NtStatus.h"
#include "platform/Layout.h"
#include "platform/WinTypes.h"

// A set and an id in it: pin interfaces, pin mediums and properties.
struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
using PKSPIN_INTERFACE = KSPIN_INTERFACE*;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;

struct KSPIN_DESCRIPTOR {
  ULONG InterfacesCount;
  const KSPIN_INTERFACE* Interfaces;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  ULONG DataRangesCount;
  const PKSDATARANGE* DataRanges;
  KSPIN_DATAFLOW DataFlow;
  KSPIN_COMMUNICATION Communication;
  const GUID* Category;
  const GUID* Name;
  union {
    LONGLONG Reserved;
    struct {
      ULONG ConstrainedDataRangesCount;
      PKSDATARANGE* ConstrainedDataRanges;
    } Constrained;
  } Extra;
};

struct PCPROPERTY_REQUEST;
using PPCPROPERTY_REQUEST = PCPROPERTY_REQUEST*;
using PCPFNPROPERTY_HANDLER = NTSTATUS (*)(PPCPROPERTY_REQUEST PropertyRequest);

inline constexpr ULONG PCPROPERTY_ITEM_FLAG_GET = 0x00000001;
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_SET = 0x00000002;
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_BASICSUPPORT = 0x00000200;

struct PCPROPERTY_ITEM {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PCPFNPROPERTY_HANDLER Handler;
};
LAYOUT_SIZE(PCPROPERTY_ITEM, layout::byWidth(16, 24));

// Methods and events are not served on this machine; their tables stay empty.
struct PCAUTOMATION_TABLE {
  ULONG PropertyItemSize;
  ULONG PropertyCount;
  const PCPROPERTY_ITEM* Properties;
  ULONG MethodItemSize;
  ULONG MethodCount;
  const void* Methods;
  ULONG EventItemSize;
  ULONG EventCount;
  const void* Events;
  ULONG Reserved;
};
using PPCAUTOMATION_TABLE = PCAUTOMATION_TABLE*;

struct PCPIN_DESCRIPTOR {
  ULONG MaxGlobalInstanceCount;
  ULONG MaxFilterInstanceCount;
  ULONG MinFilterInstanceCount;
  const PCAUTOMATION_TABLE* AutomationTable;
  KSPIN_DESCRIPTOR KsPinDescriptor;
};
using PPCPIN_DESCRIPTOR = PCPIN_DESCRIPTOR*;
LAYOUT_SIZE(PCPIN_DESCRIPTOR, layout::byWidth(64, 112));

struct PCNODE_DESCRIPTOR {
  ULONG Flags;
  const PCAUTOMATION_TABLE* AutomationTable;
  const GUID* Type;
  const GUID* Name;
};
using PPCNODE_DESCRIPTOR = PCNODE_DESCRIPTOR*;
LAYOUT_SIZE(PCNODE_DESCRIPTOR, layout::byWidth(16, 32));

// A node of PCFILTER_NODE is the filter itself; its pins are the filter's pins.
inline constexpr ULONG PCFILTER_NODE = 0xFFFFFFFF;

struct PCCONNECTION_DESCRIPTOR {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};
using PPCCONNECTION_DESCRIPTOR = PCCONNECTION_DESCRIPTOR*;
LAYOUT_SIZE(PCCONNECTION_DESCRIPTOR, 16);

struct PCFILTER_DESCRIPTOR {
  ULONG Version;
  const PCAUTOMATION_TABLE* AutomationTable;
  ULONG PinSize;
  ULONG PinCount;
  const PCPIN_DESCRIPTOR* Pins;
  ULONG NodeSize;
  ULONG NodeCount;
  const PCNODE_DESCRIPTOR* Nodes;
  ULONG ConnectionCount;
  const PCCONNECTION_DESCRIPTOR* Connections;
  ULONG CategoryCount;
  const GUID* Categories;
};
using PPCFILTER_DESCRIPTOR = PCFILTER_DESCRIPTOR*;
