// Internal: the object behind a kernel key handle (KeyHandleObject.h).
#pragma once

#include "machine/KeyHandleObject.h"

namespace nt::detail {

class KeyObject final : public machine::KeyHandleObject {
 public:
  using KeyHandleObject::KeyHandleObject;
};

}  // namespace nt::detail
