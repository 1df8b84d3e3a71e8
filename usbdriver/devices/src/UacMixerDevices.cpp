// The mixer's devices as rows: each group's controls (name, channels, first channel, volume and mute feature
// units), its selector unit, and the few devices with switches, a sync selector or names of their own.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "UacMixerRequests.h"
#include "devices/DeviceNames.h"
#include "devices/StreamingAltSetting.h"
#include "devices/UacMixer.h"

using namespace UacMixerRequests;

namespace {

using namespace DeviceLabels;

// A negative channel count marks a control with one volume for the whole unit, which addControl
// reads at channel number 0.
constexpr SHORT kMaster = -1;
constexpr std::uint32_t kIndependent = 1;
constexpr std::uint32_t kSelected = 0;
constexpr ULONG kMaxRowControls = 3;

// One control of a group. With channels of 1 or more, the volumes are read at channel numbers
// firstChannel + 1 onward; with kMaster a single one is read. A volume unit of 0 with a nonzero
// mute unit gives a control that can be muted but has no level.
struct ControlRow {
  const char* name;
  SHORT channels;
  SHORT firstChannel;
  UCHAR volumeUnit;  // feature-unit ids, 0 none
  UCHAR muteUnit;
};

// The defaults describe a group without controls or selector, so a device that lacks a group takes
// kNone and describeGroup sends nothing for it.
struct GroupRow {
  std::uint32_t mode = kIndependent;
  UCHAR selectorUnit = 0;
  bool readSelection = false;
  ULONG count = 0;
  ControlRow controls[kMaxRowControls] = {};
};

struct MixerRow {
  KnownDevice device;
  GroupRow outputs;
  GroupRow inputs;
  GroupRow monitor;
};

// The count is not checked against kMaxRowControls here. The tables are constexpr, so a list of
// four controls would write past the array during constant evaluation and stop the build. Raise
// the constant before adding a longer row.
constexpr GroupRow independent(std::initializer_list<ControlRow> controls) {
  GroupRow group;
  for (const ControlRow& control : controls) {
    group.controls[group.count++] = control;
  }
  return group;
}

// Builds the controls as independent does, then turns the group into a selected one. With read
// false the device is not asked for its current input, and mSelected stays at the 0 set by
// describeDevice.
constexpr GroupRow selector(UCHAR unit, bool read, std::initializer_list<ControlRow> controls) {
  GroupRow group = independent(controls);
  group.mode = kSelected;
  group.selectorUnit = unit;
  group.readSelection = read;
  return group;
}

constexpr GroupRow kNone{};
constexpr GroupRow kM1Out = independent({{"HP 1+2", 2, 0, 4, 4}, {"Out 1+2", 2, 0, 7, 7}});
constexpr GroupRow kM1In = independent({{"Line", 2, 0, 10, 10}, {"Mic", 2, 0, 2, 2}});
constexpr GroupRow kM3Out = kM1Out;
constexpr GroupRow kIn12 = independent({{"In 1+2", 2, 0, 10, 10}});
constexpr GroupRow kM5In = selector(8, true, {{"Mic.", kMaster, 0, 10, 10}, {"Line", 2, 0, 11, 11}});
constexpr GroupRow kM5Monitor = independent({{"Mic", kMaster, 0, 13, 13}, {"Line", 2, 0, 14, 14}});
constexpr GroupRow kM8In = selector(8, true, {{"Mic", kMaster, 0, 0, 10}, {"Line", 2, 0, 11, 11}});
constexpr GroupRow kM8Monitor = independent({{"Mic", kMaster, 0, 0, 13}, {"Line", 2, 0, 14, 14}});
constexpr GroupRow kM10Out = independent({{"Out 1+3 2+4", 2, 0, 7, 7}});
constexpr GroupRow kM10In = independent({{"In 1+3 2+4", 2, 0, 10, 10}});
constexpr GroupRow kM10Monitor = independent({{"In 1+2", 2, 0, 2, 2}, {"In 3+4", 2, 0, 4, 4}});
constexpr GroupRow kM11Out = independent({{"Output", 2, 0, 1, 1}});
constexpr GroupRow kM11In = independent({{"Input", kMaster, 0, 6, 6}});
constexpr GroupRow kOutputMaster9 = independent({{"Output", kMaster, 0, 9, 9}});
constexpr GroupRow kM13In = selector(8, false, {{"Mic", kMaster, 0, 10, 10}, {"Line", 2, 0, 11, 11}});
constexpr GroupRow kM14In =
    selector(8, false, {{"Mic", kMaster, 0, 10, 10}, {"Line", 2, 0, 11, 11}, {"S/PDIF", kMaster, 0, 0, 12}});
// Names only: with every unit 0 and no selector unit, no request goes out for this group. The
// selected input is set in describeSpecials instead.
constexpr GroupRow kM15In = selector(0, false, {{"Analog", 0, 0, 0, 0}, {"S/PDIF (RCA)", 0, 0, 0, 0}});
constexpr GroupRow kM17In =
    selector(8, true, {{"Mic", kMaster, 0, 10, 10}, {"Line", 2, 0, 11, 11}, {"Digital", kMaster, 0, 0, 12}});
constexpr GroupRow kM18Out =
    independent({{"Phones", kMaster, 0, 0, 30}, {"Speaker", kMaster, 0, 0, 28}, {"Digital", kMaster, 0, 0, 22}});
constexpr GroupRow kM18In =
    selector(14, false, {{"Line", kMaster, 0, 12, 0}, {"Digital", kMaster, 0, 0, 0}, {"Monitor", kMaster, 0, 11, 0}});
// The three inputs share unit 12, so each of them reads the same volume and mute from the device.
constexpr GroupRow kM19In =
    selector(11, true, {{"Line", kMaster, 0, 12, 12}, {"Mic", kMaster, 0, 12, 12}, {"Monitor", kMaster, 0, 12, 12}});
constexpr GroupRow kM19Monitor =
    independent({{"Mic", kMaster, 0, 10, 10}, {"Line", 2, 0, 8, 8}, {"Digital", kMaster, 0, 6, 6}});
constexpr GroupRow kM25In =
    selector(11, false, {{"Line", kMaster, 0, 0, 0}, {"Mic", kMaster, 0, 0, 0}, {"Monitor", kMaster, 0, 0, 0}});

// Searched from the top with identity.is, and the first match wins. In the M2 row the second
// output has one channel and first channel 1, so its volume is read at channel number 2, while the
// first output uses number 1. M6 and M26 have no row and get their switches from describeSpecials
// alone.
constexpr MixerRow kRows[] = {
    {M1a, kM1Out, kM1In, kNone},
    {M1b, kM1Out, kM1In, kNone},
    {M2, independent({{"Out 1+2", 1, 0, 7, 7}, {"HP 3+4", 1, 1, 4, 4}}), kIn12, kNone},
    {M3a, kM3Out, kIn12, kNone},
    {M3b, kM3Out, kIn12, kNone},
    {M3c, kM3Out, kIn12, kNone},
    {M3d, kM3Out, kIn12, kNone},
    {M3e, kM3Out, kIn12, kNone},
    {M3f, kM3Out, kIn12, kNone},
    {M3g, kM3Out, kIn12, kNone},
    {M3h, kM3Out, kIn12, kNone},
    {M3i, kM3Out, kIn12, kNone},
    {M4, independent({{"Out 1+2", 2, 0, 7, 7}}), kIn12, kNone},
    {M5, independent({{"Phones", 2, 0, 9, 9}}), kM5In, kM5Monitor},
    {M7, independent({{"Output", kMaster, 0, 0, 2}}), kNone, kNone},
    {M8, independent({{"Phones", kMaster, 0, 9, 9}}), kM8In, kM8Monitor},
    {M9, independent({{"Output", 6, 0, 2, 2}}), independent({{"Input", kMaster, 0, 0, 5}}), kNone},
    {M10a, kM10Out, kM10In, kM10Monitor},
    {M10b, kM10Out, kM10In, kM10Monitor},
    {M11, kM11Out, kM11In, kNone},
    {M12, kNone, selector(8, false, {{"Mic", kMaster, 0, 0, 0}, {"S/PDIF", kMaster, 0, 0, 0}}), kNone},
    {M13, kOutputMaster9, kM13In, kNone},
    {M14a, kOutputMaster9, kM14In, kNone},
    {M14b, kOutputMaster9, kM14In, kNone},
    {M14c, kOutputMaster9, kM14In, kNone},
    {M15, kNone, kM15In, kNone},
    {M16, independent({{"Out", kMaster, 0, 2, 2}}), kNone, kNone},
    {M17, independent({{"Line", 2, 0, 9, 9}}), kM17In, kM5Monitor},
    {M18, kM18Out, kM18In, independent({{"Mix", 8, 0, 18, 18}})},
    {M19, independent({{"Wave", kMaster, 0, 2, 2}, {"Master", 2, 0, 18, 18}}), kM19In, kM19Monitor},
    {M20, independent({{"Wave", 2, 0, 9, 9}}), kNone, kNone},
    {M21, independent({{"Wave", 2, 0, 2, 2}}), kNone, kNone},
    {M22, independent({{"Output", 2, 0, 2, 2}}), kNone, kNone},
    {M23, independent({{"Output", 2, 0, 11, 11}}), independent({{"Input", 2, 0, 9, 0}}), kNone},
    {M24, kM11Out, kM11In, kNone},
    {M25, independent({{"Output", 2, 0, 9, 9}}), kM25In, kNone},
    {M27, independent({{"Wave", 2, 0, 0, 2}}), kNone, kNone},
    {M28, independent({{"Wave", 2, 0, 9, 9}}), kNone, kNone},
};

// text cut to the buffer, which stays terminated.
void copyName(char* buffer, std::size_t capacity, const char* text) {
  // The capacity must be at least 1, since capacity - 1 would wrap at 0. The buffer is cleared
  // before the copy, so text must not point into it; the cleared tail also provides the
  // terminator.
  std::memset(buffer, 0, capacity);
  std::memcpy(buffer, text, strnlen(text, capacity - 1));
}

// Reads one 16-bit volume, low byte first: the bytes 0x00 0xF0 give 0xF000, which is -4096 as a
// SHORT. The channel goes into the low byte of the value, so channel 2 asks for 0x0202. A failed
// read is not reported to the caller.
SHORT readVolume(UacControlPort& port, UCHAR request, USHORT unit, ULONG channel) {
  UCHAR bytes[2] = {};
  repeated(port, kClassIn, request, static_cast<USHORT>(kVolume | channel), unit, bytes, sizeof bytes);
  return static_cast<SHORT>(bytes[0] | bytes[1] << 8);
}

// Fills one control from its row and asks the device for its present levels. It sets the
// mHasVolume and mHasMute flags but does not clear them, so the control must be zeroed beforehand,
// as describeDevice does.
void addControl(UacControlPort& port, UacMixerControl& control, const ControlRow& row) {
  copyName(control.mName, sizeof control.mName, row.name);
  control.mChannels = row.channels;
  control.mFirstChannel = row.firstChannel;
  // The unit id goes into the high byte, the form a request's index needs, with interface 0 in the
  // low byte: unit 7 becomes 0x0700.
  control.mVolumeUnit = static_cast<USHORT>(row.volumeUnit << 8);
  control.mMuteUnit = static_cast<USHORT>(row.muteUnit << 8);
  if (control.mVolumeUnit != 0) {
    control.mHasVolume = 1;
    // A master control has one volume. Other counts are limited to the size of mVolume, so a
    // larger row count cannot write past the array.
    const ULONG count = row.channels < 0 ? 1 : std::min<ULONG>(row.channels, UacMixerControl::kVolumes);
    for (ULONG i = 0; i < count; ++i) {
      // Feature units number their channels from 1 and keep 0 for the master, hence the + 1: first
      // channel 0 with i = 1 reads channel 2.
      const ULONG channel = row.channels < 0 ? 0 : row.firstChannel + i + 1;
      UacVolume& volume = control.mVolume[i];
      volume.mCurrent = readVolume(port, kGetCur, control.mVolumeUnit, channel);
      volume.mMinimum = readVolume(port, kGetMin, control.mVolumeUnit, channel);
      volume.mMaximum = readVolume(port, kGetMax, control.mVolumeUnit, channel);
    }
  }
  if (control.mMuteUnit != 0) {
    control.mHasMute = 1;
    // The mute is read once, at channel 0, even when the control has several volumes. A row
    // without channels skips the read and keeps mMute as it was.
    if (row.channels != 0) {
      repeated(port, kClassIn, kGetCur, kMute, control.mMuteUnit, &control.mMute, 1);
    }
  }
}

// The selector's answer k (1 to 8) as 1 << (k - 1), anything else as 0.
std::uint8_t readSelector(UacControlPort& port, USHORT unit) {
  // Starts outside the valid range 1 to 8, so an answer that was not written gives no selection.
  // Input 3 returns 4, the bit of mControls[2].
  UCHAR input = 0;
  repeated(port, kClassIn, kGetCur, 0, unit, &input, 1);
  return input >= 1 && input <= UacControlGroup::kControls ? static_cast<std::uint8_t>(1u << (input - 1)) : 0;
}

// Copies the row's layout into the group, then fills the controls in row order, so a control's
// index is also its bit in mSelected. The group must be zeroed before the call.
void describeGroup(UacControlPort& port, const GroupRow& row, UacControlGroup& group) {
  group.mCount = row.count;
  group.mMode = row.mode;
  group.mSelectorUnit = static_cast<USHORT>(row.selectorUnit << 8);
  for (ULONG i = 0; i < row.count; ++i) {
    addControl(port, group.mControls[i], row.controls[i]);
  }
  if (row.readSelection && group.mSelectorUnit != 0) {
    group.mSelected = readSelector(port, group.mSelectorUnit);
  }
}

// Adds what the table cannot express. It has to run after the groups are described, because the M5
// branch starts from the input levels just read and the M15 branch sets the selection of a group
// already filled.
void describeSpecials(UacControlPort& port, const DeviceIdentity& identity, DeviceControls& block) {
  if (identity.is(M5)) {
    // The line input, selected, at 0 dB.
    DeviceControls requested = block;
    // Selections are bit masks: 2 is bit 1, which stands for mControls[1], the "Line" entry of
    // kM5In.
    requested.mInputs.mSelected = 2;
    for (UacVolume& volume : requested.mInputs.mControls[1].mVolume) {
      volume.mCurrent = 0;
    }
    bool changed = false;
    bool restart = false;
    // The block still holds the state read from the device and requested the wanted one, so the
    // call gets both. Storing the new inputs in the block earlier would make the two equal.
    UacMixer::applyState(port, identity, block, requested, changed, restart);
    block.mInputs = requested.mInputs;
  } else if (identity.is(M6)) {
    block.mSwitchesPresent = 1;
    block.mInputMonitoringAsioControlled = 1;
    // The switch is read from the device with a vendor request; mInputMonitoringOn is 0 beforehand
    // from the memset in describeDevice.
    repeated(port, kVendorIn, 0x81, 0, 1, &block.mInputMonitoringOn, 1);
  } else if (identity.is(M15)) {
    // Bit 0 selects "Analog". The row of M15 has no selector unit, so this value cannot come from
    // the device.
    block.mInputs.mSelected = 1;
    block.mSync.mCount = 2;
    copyName(block.mSync.mNames[0], UacMixerControl::kNameBytes, "Analog");
    copyName(block.mSync.mNames[1], UacMixerControl::kNameBytes, "S/PDIF (RCA)");
    block.mSync.mSelection = 1;
  } else if (identity.is(M26)) {
    block.mSwitchesPresent = 1;
    block.mInputMonitoringAsioControlled = 1;
    block.mInputMonitoringOn = 0;
  } else if (identity.is(M27)) {
    block.mSwitchesPresent = 1;
    block.mInputMonitoringAsioControlled = 0;
    block.mInputMonitoringOn = 1;
  }
}

// Names that replace what a device reports. The product is replaced on every match, the vendor
// only where one is given.
struct NameFix {
  KnownDevice device;
  const char* vendor;  // null: kept
  const char* product;
};
constexpr NameFix kNameFixes[] = {{Kovo, nullptr, "Kovo"},         {Lorrel, "noterix", "Lorrel"},
                                  {Stavorn, "", "Stavorn"},        {Lirra, "Sonvelk", "Lirra 5.1 USB"},
                                  {Pexor, "Quarmin", "Pexor 5.1"}, {SableNook, "Brontal", "Sable Nook"}};

// Looks for the alternate in the output direction first and then in the input direction; one hit
// in either is enough.
bool hasM17PlainAlternate(const HWDeviceInfo& image) {
  constexpr ULONG kRate = 32000;
  constexpr ULONG kBits = 16;
  constexpr ULONG kChannels = 2;
  for (const bool output : {true, false}) {
    if (findStreamingAltSetting(image, 0, kRate, kBits, kChannels, false, output).found != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace UacMixer {

// Zeroes the block, reads the groups of the matching row and then applies the device's extras. The
// order matters, because the helpers rely on zeroed fields and describeSpecials on filled groups.
// A null image skips the M17 alternate check, so M17 then keeps its row.
void describeDevice(UacControlPort& port, const DeviceIdentity& identity, DeviceControls& block,
                    const HWDeviceInfo* image) {
  std::memset(&block, 0, sizeof block);
  const auto* row =
      std::find_if(std::begin(kRows), std::end(kRows), [&](const MixerRow& r) { return identity.is(r.device); });
  // M17 has its controls only in the mode without the 32 kHz stereo 16-bit alternate.
  if (row != std::end(kRows) && identity.is(M17) && image != nullptr && hasM17PlainAlternate(*image)) {
    // Treating the device as one without a row leaves its three groups zeroed and sends no
    // requests to its units.
    row = std::end(kRows);
  }
  if (row != std::end(kRows)) {
    describeGroup(port, row->outputs, block.mOutputs);
    describeGroup(port, row->inputs, block.mInputs);
    describeGroup(port, row->monitor, block.mMonitor);
  }
  // Called without regard to the row, since M6 and M26 are handled only there.
  describeSpecials(port, identity, block);
}

// Cleans up both names in place. The two buffers must have the same capacity; a null pointer or
// zero capacity leaves everything untouched.
void fixDeviceNames(char* vendor, char* product, std::size_t capacity, const DeviceIdentity& identity) {
  if (vendor == nullptr || product == nullptr || capacity == 0) {
    return;
  }
  // Terminates both strings first, since they may fill their buffers completely.
  vendor[capacity - 1] = 0;
  product[capacity - 1] = 0;
  if (vendor[0] == 0) {
    copyName(vendor, capacity, "Unknown vendor");
  }
  if (product[0] == 0) {
    copyName(product, capacity, "USB Device");
  }
  // Runs after the fallbacks, so a listed name also replaces "USB Device". A Kovo with two empty
  // names ends up as "Unknown vendor" and "Kovo".
  for (const NameFix& fix : kNameFixes) {
    if (identity.is(fix.device)) {
      if (fix.vendor != nullptr) {
        copyName(vendor, capacity, fix.vendor);
      }
      copyName(product, capacity, fix.product);
    }
  }
}

}  // namespace UacMixer
