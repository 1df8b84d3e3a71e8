/*
 * Holds the table of device families the demo can plug and builds the simulated device for one of
 * them. Lookup, the list of keys and the choice of streaming model work from the table's rows.
 * LoopbackRig makes the family's device model first, cables its MIDI where the row asks for it,
 * then attaches the streaming model for the row's transport. Only the plain and headered
 * isochronous transports fill mIso, so packet totals exist for those alone; the other models are
 * merely kept alive.
 */
#include "DemoFamily.h"

#include <array>
#include <utility>

#include "LoopbackDevice.h"
#include "MidiCable.h"
#include "hardware/BulkStreams.h"
#include "hardware/InterruptStreams.h"
#include "hardware/IsoStreams.h"
#include "hardware/ZvMidiShape.h"

namespace demo {

namespace {

using hardware::FamilyKey;

// The last values of a row are sampleBytes, wdm, midi, storedOutputs and returnedChannels, and a
// row may stop early to take the defaults. spanholt1 ends in 2, so two output channels are stored
// before plugging; tq455 ends in 0, 2, so nothing is stored and the first two channels come back.
// Keys must stay unique because findFamily returns the first match, but a FamilyKey may repeat, as
// in zelm20 and zvmidi.
constexpr std::array kFamilies{
    DemoFamily{"class2", FamilyKey::classCompliant2, "audio class 2, isochronous with feedback, high speed",
               Transport::isochronous, 4, true, false, 0},
    DemoFamily{"class1", FamilyKey::classCompliant, "audio class 1, isochronous with feedback, full speed",
               Transport::isochronous, 2, true, false, 0},
    DemoFamily{"spanholt1", FamilyKey::spanholt1, "Spanholt first generation, headered isochronous, full speed",
               Transport::headeredIsochronous, 2, true, false, 2},
    DemoFamily{"spanholt2", FamilyKey::spanholt2, "Spanholt second generation, headered interrupt packets",
               Transport::headeredInterrupt, 0, true, false, 0},
    DemoFamily{"kastro", FamilyKey::kastro, "Kastro recorder, vendor isochronous, 24 bits",
               Transport::isochronous, 3, true, false, 0},
    DemoFamily{"bulk", FamilyKey::bulkPlatform, "Zelm bulk platform, bit-sliced blocks, 16 channels",
               Transport::bulk, 0, true, false, 0},
    DemoFamily{"zelm20", FamilyKey::zelm20, "Zelm 20, vendor isochronous, 4 channels of 32 bits",
               Transport::isochronous, 4, true, false, 0},
    DemoFamily{"zelm192", FamilyKey::zelm192, "Zelm 192, vendor isochronous, 24 bits", Transport::isochronous, 3,
               true, false, 0},
    DemoFamily{"tq455", FamilyKey::interruptStreaming,
               "TOLVA TQ455, isochronous output, bit-sliced input over its interrupt endpoint",
               Transport::isochronousOutInterruptIn, 3, true, false, 0, 2},
    DemoFamily{"zvmidi", FamilyKey::zelm20, "Zelm 2.0 with its ZV unit's MIDI on a MIDI streaming interface",
               Transport::isochronous, 4, true, true, 0},
};

}  // namespace

std::span<const DemoFamily> demoFamilies() {
  return kFamilies;
}

// The pointer leads into the constant table, so parseOptions can keep it in Options without owning
// it. The whole key must match, case included.
const DemoFamily* findFamily(std::string_view key) {
  for (const DemoFamily& family : kFamilies) {
    if (family.key == key) {
      return &family;
    }
  }
  return nullptr;
}

std::string familyKeys() {
  std::string keys;
  for (const DemoFamily& family : kFamilies) {
    // The separator depends on whether anything has been written yet, so the text starts "class2,
    // class1" with no stray comma at either end.
    keys += (keys.empty() ? "" : ", ") + std::string(family.key);
  }
  return keys;
}

std::vector<ULONG> familyRates(const DemoFamily& family) {
  return hardware::familyShape(family.family).rates;
}

std::string_view transportName(Transport transport) {
  switch (transport) {
    case Transport::isochronous:
      return "isochronous";
    case Transport::headeredIsochronous:
      return "headered isochronous";
    case Transport::bulk:
      return "bulk";
    case Transport::headeredInterrupt:
      return "headered interrupt";
    case Transport::classInterrupt:
      return "interrupt";
    case Transport::isochronousOutInterruptIn:
      return "iso out, interrupt in";
  }
  return "";
}

// A rate of 0 falls back to 44100 for bulk, 48000 for the two plain interrupt forms and the
// family's first rate for the split transport; the isochronous case does not read rate. mModel is
// declared first, so it exists before any streaming model attaches to it.
LoopbackRig::LoopbackRig(const DemoFamily& family, ULONG rate)
    : mModel(family.midi ? hardware::familyModel(family.family, hardware::zvMidiShape())
                         : hardware::familyModel(family.family)) {
  if (family.midi) {
    mMidiCable = asiodemo::MidiCable::attach(mModel, asiodemo::MidiWire::zvBytes);
  }
  switch (family.transport) {
    case Transport::isochronous:
    case Transport::headeredIsochronous: {
      mIso = hardware::IsoStreams::attach(mModel);
      asiodemo::loopBackWithConverters(*mIso);
      // The totals are what is read back; the packets themselves need not be kept.
      mIso->setLogCapacity(1);
      break;
    }
    case Transport::bulk: {
      std::shared_ptr<hardware::BulkStreams> streams = hardware::BulkStreams::attach(mModel);
      streams->setLoopback(true);
      streams->setRate(rate != 0 ? rate : 44100);
      mStreams = streams;
      break;
    }
    case Transport::headeredInterrupt:
    case Transport::classInterrupt: {
      std::shared_ptr<hardware::InterruptStreams> streams = hardware::InterruptStreams::attach(
          mModel, family.transport == Transport::headeredInterrupt ? hardware::InterruptPacketForm::headered
                                                                   : hardware::InterruptPacketForm::classStyle);
      streams->setLoopback(true);
      streams->setRate(rate != 0 ? rate : 48000);
      mStreams = streams;
      break;
    }
    case Transport::isochronousOutInterruptIn: {
      // The input's clock runs at the rate the driver streams: the one asked for, else its first.
      std::shared_ptr<hardware::IsoStreams> output = hardware::IsoStreams::attach(mModel);
      std::shared_ptr<hardware::InterruptStreams> input =
          hardware::InterruptStreams::attach(mModel, hardware::InterruptPacketForm::bitSliced);
      hardware::InterruptStreams::loopBackFrom(*output, input);
      output->setLogCapacity(1);
      input->setRate(rate != 0 ? rate : familyRates(family).front());
      // The pair keeps both models once the local pointers are gone, and shared_ptr<void> still
      // destroys it as the pair it was made as. mIso stays null, so counts() reports nothing for
      // this output.
      mStreams = std::make_shared<std::pair<std::shared_ptr<hardware::IsoStreams>,
                                            std::shared_ptr<hardware::InterruptStreams>>>(output, input);
      break;
    }
  }
}

LoopbackRig::~LoopbackRig() = default;

LoopbackRig::Counts LoopbackRig::counts() const {
  // The counted flag tells a rig without mIso (false, zero totals) from one that has moved no
  // packets yet (true, zero totals). A missing endpoint role also gives zero totals.
  if (mIso == nullptr) {
    return {};
  }
  const auto totals = [this](hardware::EndpointUse use) {
    const hardware::EndpointRole* role = mModel.role(use);
    return role != nullptr ? mIso->totals(role->address) : hardware::IsoTotals{};
  };
  return {true, totals(hardware::EndpointUse::audioIn), totals(hardware::EndpointUse::audioOut)};
}

void LoopbackRig::clearCounts() {
  if (mIso != nullptr) {
    mIso->clearLogs();
  }
}

}  // namespace demo
