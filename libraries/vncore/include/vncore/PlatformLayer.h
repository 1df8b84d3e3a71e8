// The seam between the core library's common code and its platform layer: the user build
// (libraries/vncore/user) and each kernel build supply these, beside Core::alloc and Core::free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

struct Sink;
struct FormatArguments;

namespace PlatformLayer {

// Writes a terminated text to the debugger (user: the debugger output string; kernel: the
// kernel debugger print with "%s").
void debugOutput(const char* text);

// Adds value to *target atomically with a full barrier; returns the value before the addition.
std::int32_t interlockedExchangeAdd(volatile std::int32_t* target, std::int32_t value);

// Formats one floating conversion, taking its double from arguments. Returns false where the
// build has no floating-point formatting (kernel builds), in which case nothing is consumed.
bool formatFloatArgument(Sink& sink, const char* specification, std::size_t length, FormatArguments& arguments);

}  // namespace PlatformLayer
}  // namespace Core
