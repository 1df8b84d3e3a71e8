// The feature and selector units of an audio class 1 control interface, answering the class requests to
// the interface recipient (wIndex unit id x 256 | interface number):
// - feature unit mute (wValue 0x0100, 1 byte) and volume (wValue 0x0200 | channel, 2 bytes) with SET_CUR,
//   GET_CUR, GET_MIN and GET_MAX; a volume is kept within the unit's range;
// - selector unit (wValue 0, 1 byte) with SET_CUR and GET_CUR, the 1-based input number; GET_MIN answers 1
//   and GET_MAX the input count; an input outside 1 to the count stalls.
// Any other control, a short data stage and a unit that is not listed stall.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "hardware/UsbDeviceModel.h"

namespace hardware {

struct FeatureUnit {
  UCHAR id = 0;
  UCHAR channels = 2;  // volume channels besides the master (0)
  SHORT minVolume = -0x3C00;
  SHORT maxVolume = 0;
};

struct SelectorUnit {
  UCHAR id = 0;
  UCHAR inputs = 2;
};

class AudioControlUnits {
 public:
  static std::shared_ptr<AudioControlUnits> install(UsbDeviceModel& model, UCHAR interfaceNumber,
                                                    std::vector<FeatureUnit> features,
                                                    std::vector<SelectorUnit> selectors);

  bool muted(UCHAR unit) const;
  SHORT volume(UCHAR unit, UCHAR channel) const;
  UCHAR selected(UCHAR unit) const;

  // Through install only (public for make_shared).
  AudioControlUnits(std::vector<FeatureUnit> features, std::vector<SelectorUnit> selectors);

 private:
  ControlAnswer answerFeature(const FeatureUnit& unit, const ControlRequest& request);
  ControlAnswer answerSelector(const SelectorUnit& unit, const ControlRequest& request);

  const std::vector<FeatureUnit> mFeatures;
  const std::vector<SelectorUnit> mSelectors;
  mutable std::mutex mLock;
  std::map<UCHAR, bool> mMuted;
  std::map<std::pair<UCHAR, UCHAR>, SHORT> mVolumes;
  std::map<UCHAR, UCHAR> mSelected;
};

}  // namespace hardware
