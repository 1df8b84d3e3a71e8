// The wave filter's descriptor block: one allocation with the filter, its pins, nodes, connections and ranges.
#pragma once

#include "wdmaudio/DataRangeList.h"
#include "wdmaudio/MMEWave.h"

struct MMEWave::Descriptor {
  PCFILTER_DESCRIPTOR filter;
  PCPIN_DESCRIPTOR pins[kPins];
  PCNODE_DESCRIPTOR nodes[2];
  PCCONNECTION_DESCRIPTOR connections[4];
  KSDATARANGE bridgeRange;
  PKSDATARANGE bridgeTable[1];
  PKSDATARANGE captureTable[DataRangeList::kMaxRanges];
  PKSDATARANGE renderTable[DataRangeList::kMaxRanges];
  KSDATARANGE_AUDIO storage[2 * DataRangeList::kMaxRanges];
  DataRangeList capture;
  DataRangeList render;
  ULONG rateCounter;
};
