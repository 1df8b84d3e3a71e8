// The kind of a client file, from the open name behind the device interface path.
#pragma once

#include <cstdint>

#include "nt/FileObject.h"

enum class ClientFileType : std::uint8_t {
  unknown = 0,
  generic = 1,               // no name: a slot of the device's VlDriverSM
  asioStream = 2,            // "\IO_ASIO"
  singleInstanceStream = 3,  // "\IO_SINGLE_INSTANCE"
  control = 4,               // "\CONTROL"
  firmwareUpdate = 5,        // "\FW_UPDATE"
};

// The kind of the open name: whole names, case-sensitive. Logs "CreateFile Name: %s" with a bounded copy of a name
// that is not empty (the counted name has no terminator). unknown without a file object.
ClientFileType getCreateFileType(const FILE_OBJECT* file);

// Whether opens of the kind need an administrator caller.
bool needsAdministrator(ClientFileType type);
// Whether the kind is a stream file (kinds 2 and 3).
bool isStreamFile(ClientFileType type);
