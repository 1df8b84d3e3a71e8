// Waits on plain handles, and closing them. Every wait of the library reports a Core::Result: signalled Success,
// abandoned mutex Abandoned, Timeout, Alerted and UserApc (kernel builds), Failure for anything else.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/Result.h"

namespace Core {

// Time-outs are signed milliseconds; this one waits without limit.
inline constexpr LONG NoTimeout = -1;

// BadArgument for a null pointer, NoHandle for a null handle; any negative time-out waits without limit.
Result waitHandle(const HANDLE* handle, LONG timeoutMs);
// Closes a non-null handle; the word keeps its value (clearHandle empties it).
void closeHandle(const HANDLE* handle);
void clearHandle(HANDLE* handle);

}  // namespace Core
