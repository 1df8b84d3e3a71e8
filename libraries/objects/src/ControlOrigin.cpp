/*
 * Shifts the shared origin that new controls are placed from, and takes that same shift back once,
 * however often pop runs.
 */
#include "objects/ControlOrigin.h"

#include "GuiState.h"

ControlOrigin::ControlOrigin(int32_t dx, int32_t dy, bool skip) : miDx(dx), miDy(dy), mbPushed(!skip) {
  if (mbPushed) {
    guiState().origin.dx += dx;
    guiState().origin.dy += dy;
  }
}

void ControlOrigin::pop() {
  if (mbPushed) {
    guiState().origin.dx -= miDx;
    guiState().origin.dy -= miDy;
    mbPushed = false;
  }
}

OriginOffset ControlOrigin::current() {
  return guiState().origin;
}
