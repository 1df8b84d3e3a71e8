// Paged pool for the callers that may touch it.
#pragma once

#include "platform/WinTypes.h"

// Paged pool (free with ExFreePool); null at DISPATCH_LEVEL, where paged memory must not be touched.
PVOID keAllocatePaged(SIZE_T size);
