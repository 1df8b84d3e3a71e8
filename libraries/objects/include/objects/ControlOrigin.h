// ControlOrigin: moves the origin that every new control's position is offset by, for as long as it is pushed.
#pragma once

#include <cstdint>

struct OriginOffset {
  int32_t dx = 0;
  int32_t dy = 0;
};

class ControlOrigin {
 public:
  // Unless skip, adds (dx, dy) to the origin offset.
  ControlOrigin(int32_t dx, int32_t dy, bool skip = false);
  ControlOrigin(const ControlOrigin&) = delete;
  ControlOrigin& operator=(const ControlOrigin&) = delete;

  // Takes the offset back off once; later calls change nothing.
  void pop();

  // The process's origin offset now.
  static OriginOffset current();

 private:
  int32_t miDx;
  int32_t miDy;
  bool mbPushed;
};
