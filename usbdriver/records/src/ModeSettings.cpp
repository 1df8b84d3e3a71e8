#include "records/ModeSettings.h"

void ModeSettings::resetTq49kRequest() {
  mTq49kWValue = kTq49kDefault;
  mTq49kWIndex = kTq49kDefault;
}
