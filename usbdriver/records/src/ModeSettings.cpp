/*
 * Resets and limits the mode settings; a switch value above 1 falls back to 0 instead of being
 * clamped to 1.
 */
#include "records/ModeSettings.h"

void ModeSettings::resetTq49kRequest() {
  mTq49kWValue = kTq49kDefault;
  mTq49kWIndex = kTq49kDefault;
}

void ModeSettings::setClockSource(std::uint32_t v) {
  mClockSource = v > 1 ? 0 : v;
}

void ModeSettings::validate(bool clockSelectionRuledOut) {
  if (mUsb1Mode > 1) {
    mUsb1Mode = 0;
  }
  if (mDigitalOutMode > 1) {
    mDigitalOutMode = 0;
  }
  if (clockSelectionRuledOut) {
    mClockSource = 0;
    mUsb1Mode = 0;
  }
}
