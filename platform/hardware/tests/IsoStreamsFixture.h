// A family model configured for streaming and its isochronous streams, exchanged with packet by packet as
// the bus would, without a host controller.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "hardware/IsoStreams.h"

namespace isotest {

using namespace hardware;
using Bytes = std::vector<BYTE>;

inline constexpr SIZE_T kRoom = 4096;

class IsoStreamsFixture : public ::testing::Test {
 protected:
  // Selects configuration and the alternate settings (interface, alternate), then attaches the streams.
  void build(FamilyKey key, UCHAR configuration, std::initializer_list<std::pair<UCHAR, UCHAR>> alternates) {
    family = familyModel(key);
    ASSERT_EQ(family.device->control(controlOut(BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, configuration, 0))
                  .outcome,
              ControlOutcome::ack);
    for (const auto& [number, alternate] : alternates) {
      ASSERT_EQ(family.device->control(controlOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, alternate, number))
                    .outcome,
                ControlOutcome::ack);
    }
    streams = IsoStreams::attach(family);
  }

  // One IN packet: its bytes, or nothing when the device did not answer with data.
  Bytes in(UCHAR address, ULONG frame, UCHAR microframe = 0, SIZE_T room = kRoom) {
    Bytes buffer(room, 0xEE);
    const EndpointResult result = family.device->transferIn({address, frame, microframe}, buffer);
    lastOutcome = result.outcome;
    buffer.resize(result.outcome == EndpointOutcome::done ? result.bytes : 0);
    return buffer;
  }
  EndpointResult out(UCHAR address, ULONG frame, UCHAR microframe, const Bytes& data) {
    return family.device->transferOut({address, frame, microframe}, data);
  }

  FamilyModel family;
  std::shared_ptr<IsoStreams> streams;
  EndpointOutcome lastOutcome = EndpointOutcome::done;
};

// The classCompliant2 endpoints: audio OUT 0x01, feedback IN 0x81 (every 8 microframes), audio IN 0x82.
inline constexpr UCHAR kAudioOut = 0x01;
inline constexpr UCHAR kFeedback = 0x81;
inline constexpr UCHAR kAudioIn = 0x82;

}  // namespace isotest
