// The formatter behind DbgPrint (conventions in nt/DbgPrint.h).
#pragma once

#include <cstdarg>
#include <string>

namespace nt::detail {

std::string formatDbgPrint(const char* format, va_list arguments);

}  // namespace nt::detail
