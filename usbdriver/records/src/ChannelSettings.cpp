/*
 * Resets the record to 44100 Hz, two channels and 24 bits each way.
 */
#include "records/ChannelSettings.h"

void ChannelSettings::setDefaults() {
  mSampleRate = 44100;
  mInChannels = 2;
  mOutChannels = 2;
  mConfiguration = 0;
  mInResolution = 24;
  mOutResolution = 24;
}
