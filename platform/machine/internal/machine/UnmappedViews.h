// Views that were unmapped stay reserved without access for a while (the last 256 of up to 16 MiB), so that a touch
// through a stale address of a view faults instead of reaching whatever the host maps there next; once the kernel layer
// has installed its report, such a fault is reported.
#pragma once

namespace machine {

struct UnmappedViewTouch {
  void* address;
  bool write;
  const void* instruction;
  const char* owner;  // the space the view was mapped in ("system space", "process 8")
};

// Reports a touch; it must not return.
using UnmappedViewReport = void (*)(const UnmappedViewTouch& touch);

void reportUnmappedViews(UnmappedViewReport report);

}  // namespace machine
