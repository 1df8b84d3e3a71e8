/*
 * Formats a driver's message by the Windows conventions and hands the finished text to the log
 * sink in one write.
 */
#include "nt/DbgPrint.h"

#include <cstdarg>

#include "DbgFormat.h"
#include "machine/LogSink.h"
#include "nt/NtStatus.h"

ULONG DbgPrint(LPCSTR format, ...) {
  if (format == nullptr) {
    // The formatter reads from its format at once, so null must stop here; it logs nothing and
    // counts as success.
    return STATUS_SUCCESS;
  }
  va_list arguments;
  va_start(arguments, format);
  const std::string text = nt::detail::formatDbgPrint(format, arguments);
  va_end(arguments);
  machine::LogSink::instance().write(text);
  return STATUS_SUCCESS;
}
