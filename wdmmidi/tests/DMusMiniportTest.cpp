// The DirectMusic miniport: its filter, and the streams it creates.
#include <gtest/gtest.h>

#include "MidiAdapterFixture.h"
#include "wdmmidi/DMusMiniport.h"

namespace miditest {
namespace {

class DMusMiniportTest : public MidiAdapterFixture {};

TEST_F(DMusMiniportTest, PublishesTheMidiFilter) {
  const PCFILTER_DESCRIPTOR* filter = mService.description();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->PinSize, sizeof(PCPIN_DESCRIPTOR));
  EXPECT_EQ(filter->NodeSize, sizeof(PCNODE_DESCRIPTOR));
  // Fatal on a mismatch, because the loop below indexes five pins.
  ASSERT_EQ(filter->PinCount, 5u);
  EXPECT_EQ(filter->NodeCount, 2u);
  EXPECT_EQ(filter->ConnectionCount, 5u);
  EXPECT_EQ(filter->CategoryCount, 3u);
  struct PinRow {
    ULONG instances;
    KSPIN_DATAFLOW flow;
    KSPIN_COMMUNICATION communication;
    ULONG ranges;
    const GUID* subFormat;
  };
  // One row per pin, in the filter's order. The two bus pins allow 0 instances, so no client can
  // open them; the other three allow 16 each.
  const PinRow rows[] = {
      {16, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, 1, &KSDATAFORMAT_SUBTYPE_MIDI},
      {16, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, 1, &KSDATAFORMAT_SUBTYPE_DIRECTMUSIC},
      {0, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, 1, &KSDATAFORMAT_SUBTYPE_MIDI_BUS},
      {0, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, 1, &KSDATAFORMAT_SUBTYPE_MIDI_BUS},
      {16, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, 2, &KSDATAFORMAT_SUBTYPE_MIDI},
  };
  for (ULONG i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const PCPIN_DESCRIPTOR& pin = filter->Pins[i];
    EXPECT_EQ(pin.MaxGlobalInstanceCount, rows[i].instances);
    EXPECT_EQ(pin.MaxFilterInstanceCount, rows[i].instances);
    EXPECT_EQ(pin.KsPinDescriptor.DataFlow, rows[i].flow);
    EXPECT_EQ(pin.KsPinDescriptor.Communication, rows[i].communication);
    // Checked before DataRanges[0] is read, so that an empty list is not dereferenced.
    ASSERT_EQ(pin.KsPinDescriptor.DataRangesCount, rows[i].ranges);
    const KSDATARANGE& range = *pin.KsPinDescriptor.DataRanges[0];
    EXPECT_TRUE(IsEqualGUID(range.MajorFormat, KSDATAFORMAT_TYPE_MUSIC));
    EXPECT_TRUE(IsEqualGUID(range.SubFormat, *rows[i].subFormat));
    // Pins 2 and 3, the bus pins, carry the plain range; the streaming pins carry the larger music
    // range with its channel mask.
    EXPECT_EQ(range.FormatSize, i == 2 || i == 3 ? sizeof(KSDATARANGE) : sizeof(KSDATARANGE_MUSIC));
  }
  // Pin 4 is the one with two ranges. The loop looked at the first, so the DirectMusic range is
  // checked here.
  const auto& music = reinterpret_cast<const KSDATARANGE_MUSIC&>(*filter->Pins[4].KsPinDescriptor.DataRanges[1]);
  EXPECT_TRUE(IsEqualGUID(music.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC));
  EXPECT_EQ(music.ChannelMask, 0xFFFFu);
  EXPECT_EQ(filter->Connections[4].FromNode, 1u);
  EXPECT_EQ(filter->Connections[4].ToNodePin, 4u);
}

// Fills the render kind up to its limit, then shows that the next open fails, that capture streams
// are counted separately, and that closing one render pin makes room for another.
TEST_F(DMusMiniportTest, AtMostSixteenStreamsOfAKind) {
  for (int i = 0; i < DMusMiniport::kStreamsPerKind; ++i) {
    ASSERT_NE(openPin(kRenderPin), nullptr) << i;
  }
  NTSTATUS status = STATUS_SUCCESS;
  // Asks the service directly, to see the status of the refused open as well as the null pin.
  EXPECT_EQ(mService.openPin(kRenderPin, &status), nullptr);
  EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_NE(openPin(kCapturePin), nullptr);
  // Destroying the pin object closes its stream, which frees one of the render places.
  mPins.erase(mPins.begin());
  EXPECT_NE(openPin(kRenderPin), nullptr);
}

TEST_F(DMusMiniportTest, WaveSinkStreamsAreRefused) {
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(mService.openPinAs(kRenderPin, DMUS_STREAM_WAVE_SINK, &status), nullptr);
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

// STATUS_NOT_IMPLEMENTED tells the port driver to work out the data range intersection itself, so
// the miniport has to return exactly this code.
TEST_F(DMusMiniportTest, LeavesTheIntersectionToThePort) {
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(createMiniportDMus(&unknown, CLSID_PortDMus, nullptr, NonPagedPool), STATUS_SUCCESS);
  auto* miniport = static_cast<IMiniportDMus*>(unknown);
  ULONG size = 0;
  EXPECT_EQ(miniport->DataRangeIntersection(0, nullptr, nullptr, 0, nullptr, &size), STATUS_NOT_IMPLEMENTED);
  // Without an out pointer there is nowhere to put the new miniport, so creation is refused.
  EXPECT_EQ(createMiniportDMus(nullptr, CLSID_PortDMus, nullptr, NonPagedPool), STATUS_INVALID_PARAMETER);
  // A result of 0 shows that creation handed out a single reference and that the calls above kept
  // none.
  EXPECT_EQ(miniport->Release(), 0u);
}

TEST_F(DMusMiniportTest, StreamWithoutAdapterGivesEveryEventBack) {
  // A second subdevice whose miniport no adapter ever linked.
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortDMus), STATUS_SUCCESS);
  PUNKNOWN miniport = nullptr;
  ASSERT_EQ(createMiniportDMus(&miniport, CLSID_PortDMus, nullptr, NonPagedPool), STATUS_SUCCESS);
  ASSERT_EQ(port->Init(mAdapterDevice, nullptr, miniport, nullptr, nullptr), STATUS_SUCCESS);
  // The port took its own reference in Init, and registration likewise keeps the port alive after
  // its release below.
  miniport->Release();
  ASSERT_EQ(PcRegisterSubdevice(mAdapterDevice, u"UNLINKED", port), STATUS_SUCCESS);
  port->Release();
  ks::MidiService service;
  ASSERT_TRUE(service.open(u"UNLINKED"));
  {
    // The block destroys the pin before service.close() runs.
    std::unique_ptr<ks::MidiServicePin> render = service.openPin(kRenderPin);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
    const UCHAR note[] = {0x90, 0x3C, 0x7F};
    // The send succeeds although no adapter can take the bytes. The zero count below shows that
    // the event went back to the allocator and was not left queued.
    EXPECT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
    EXPECT_EQ(service.outstandingEvents(), 0u);
  }
  service.close();
  // The fixture's own adapter is linked to the same child, so this also shows that the note did
  // not stray to it.
  EXPECT_TRUE(mChild.written(0).empty());
}

}  // namespace
}  // namespace miditest
