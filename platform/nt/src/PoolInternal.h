// Pool allocation for services that allocate on their caller's behalf: the block is attributed to the caller.
#pragma once

#include "nt/Pool.h"

namespace nt::detail {

// "UStr": the tag of UNICODE_STRING buffers that the kernel allocates for a caller; RtlFreeUnicodeString frees them.
inline constexpr ULONG kUnicodeStringTag = 0x72745355;

PVOID poolAllocate(POOL_TYPE poolType, SIZE_T bytes, ULONG tag, const char* service, const void* caller);
// checkTag: the block must have been allocated with tag.
void poolFree(PVOID block, ULONG tag, bool checkTag, const char* service, const void* caller);

}  // namespace nt::detail
