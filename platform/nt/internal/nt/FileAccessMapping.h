// How the I/O manager maps the access a caller asks for onto file rights.
#pragma once

#include "nt/FileAccess.h"

namespace nt {

// The file rights that desired grants: generic rights mapped to the file rights above, MAXIMUM_ALLOWED to
// FILE_ALL_ACCESS.
ACCESS_MASK mapFileAccess(ACCESS_MASK desired);

}  // namespace nt
