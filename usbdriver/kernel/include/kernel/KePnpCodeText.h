// Log names of plug-and-play minor codes.
#pragma once

#include "platform/WinTypes.h"

// The name of a plug-and-play minor code for log lines; "Unknown PNP Code" (and a log line) for codes without one.
const char* keGetPnpCodeText(ULONG minorCode);
