// The real-time service driven directly: decoded input through the routing into the input ring, client output
// fetched, mixed and encoded, clients rewriting their blocks, files going while passes run, performance changes
// at the period and the "isoc in" service over completed input blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeKernelDevice.h"
#include "IsocTestSupport.h"
#include "devices/DeviceLists.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"
#include "records/DeviceSettings.h"
#include "records/DispatchRecord.h"
#include "records/ModeSettings.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "testing/VirtualTime.h"

namespace {

using machine::Process;

// A kernel device whose bus frame the test sets.
class BusFrameKernelDevice : public FakeKernelDevice {
 public:
  ULONG currentFrame() override { return mFrame; }
  ULONG mFrame = 0xFFFFFFFF;
};

struct Client {
  std::shared_ptr<Process> process = Process::create();
  ClientStreamSM* block = nullptr;
  std::unique_ptr<KeFile> keFile = std::make_unique<KeFile>();
  VLDeviceFile* file = nullptr;
};

// A 24-bit little-endian device sample, sign-extended.
std::int32_t wireSample(const UCHAR* bytes) {
  const auto value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16));
  return static_cast<std::int32_t>(value << 8) >> 8;
}

std::int32_t clip24(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -0x800000, 0x7FFFFF));
}

class VLDeviceRealTimeServiceTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
  }
  void TearDown() override {
    for (auto& client : mClients) {
      mDevice->deleteFile(client->file);
      endProcess(client->process);
    }
    mClients.clear();
    delete mDevice;
    VlDriverSM::term(mBlock);
    nt::verifyPoolReleased(mDriver);
  }

  // The stream's format (24-bit both ways) and an input ring of inChannels, as a resume sets them up.
  void streamFormat(ULONG inChannels, ULONG outChannels, ULONG inResolution = 24) {
    ChannelSettings& channels = mKernelDevice.mSettings.mChannels;
    channels.setDefaults();
    channels.mInChannels = inChannels;
    channels.mOutChannels = outChannels;
    channels.mInResolution = inResolution;
    ModeSettings mode;
    mDevice->prepareStreamingFormat(2, channels, mode, mKernelDevice.capabilities());
    ASSERT_NE(mDevice->isoInDecoder(), nullptr);
    ASSERT_NE(mDevice->isoOutEncoder(), nullptr);
    ASSERT_EQ(mDevice->outputFormat().mHostChannels, outChannels);
    ASSERT_EQ(mBlock->inputRing().init(&mBlock->shared().mInputRing, inChannels, 0, channels.mSampleRate, 0,
                                       AudioSMView::Positions::Private),
              Core::Result::Success);
    mDevice->rtsResetService();
  }

  // The device reports that identity from now on.
  void identify(KnownDevice known) {
    const DeviceIdentity identity = identityOf(known);
    DeviceDescriptorRecord& descriptor = mDevice->deviceDescriptor();
    descriptor.idVendor = identity.idVendor;
    descriptor.idProduct = identity.idProduct;
    descriptor.bcdDevice = identity.bcdDevice;
  }

  // A client with its block attached and asking for the attach, ready after the next pass.
  Client& addReadyClient(ULONG kind = VLDeviceFile::kAsio) {
    auto client = std::make_unique<Client>();
    Client& c = *client;
    const ClientFileType type =
        kind == VLDeviceFile::kSingleInstance ? ClientFileType::singleInstanceStream : ClientFileType::asioStream;
    testkit::runIn(c.process, [&] {
      c.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      c.block->mTriggerFrames = 64;
      c.block->mAttachRequest = 1;
      nt::DriverScope scope(mDriver);
      c.keFile->captureCaller(type, false, true, true);
    });
    c.file = mDevice->createFile(c.keFile.get(), kind, 0);
    EXPECT_NE(c.file, nullptr);
    attach(c);
    mClients.push_back(std::move(client));
    return c;
  }
  void attach(Client& c) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c.block));
    const StreamInfoStruct record{1, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32)};
    testkit::runIn(c.process, [&] {
      nt::DriverScope scope(mDriver);
      c.file->transmitStreamInfo(record, nullptr);
    });
  }
  // Code 30 of a stream file: it becomes the master file (take) or none is.
  void takeMasterFile(const VLDeviceFile* file, bool take) {
    DispatchRecord record{};
    record.mCode = 30;
    record.setWord(1, take ? 1 : 0);
    EXPECT_EQ(mDevice->onDispatchStreaming(file, record), STATUS_SUCCESS);
  }
  // The client writes interleaved 24-bit samples into its ring, from its own process, with the ring's extra
  // bytes of each frame when given.
  void clientWrites(Client& c, const std::vector<std::int32_t>& samples, std::uint32_t frames,
                    const std::vector<UCHAR>* extra = nullptr) {
    testkit::runIn(c.process, [&] {
      AudioSMView view;
      ASSERT_EQ(view.attach(&c.block->mRing), Core::Result::Success);
      view.writeFrames(samples.data(), nullptr, frames, 0, extra != nullptr ? extra->data() : nullptr);
    });
  }

  template <typename Body>
  void atDispatch(Body body) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    body();
    KeLowerIrql(old);
  }

  // The input ring's frames from position on, read as a client reads them.
  std::vector<std::int32_t> readInputRing(std::uint32_t position, std::uint32_t frames) {
    AudioSMView reader;
    EXPECT_EQ(reader.attach(&mBlock->shared().mInputRing, mBlock->inputRing().geometry()), Core::Result::Success);
    std::vector<std::int32_t> samples(std::size_t{frames} * reader.getChannelCount());
    reader.readFrames(position, samples.data(), nullptr, frames, copyingWith(copySamples), nullptr, nullptr);
    return samples;
  }

  static void endProcess(std::shared_ptr<Process>& process) {
    testkit::awaitSoleOwner(process, "the process");
    process.reset();
  }

  nt::DriverId mDriver = nt::registerDriver("real-time service test", nullptr);
  nt::DriverScope mScope{mDriver};
  BusFrameKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
  std::vector<std::unique_ptr<Client>> mClients;
};

// Channel 0 a plain ramp, channel 1 driven past the top and channel 2 past the bottom by the sum of both clients,
// channel 3 opposite ramps.
std::int32_t rampSample(int client, std::uint32_t frame, std::uint32_t channel) {
  const auto f = static_cast<std::int32_t>(frame);
  switch (channel) {
    case 0:
      return (client + 1) * 1000 + f;
    case 1:
      return client == 0 ? 0x7FFF00 + f : 0x80;
    case 2:
      return client == 0 ? -0x7FFF00 - f : -0x100;
    default:
      return client == 0 ? f * 3 : -f * 2;
  }
}

TEST_F(VLDeviceRealTimeServiceTest, TheOutputOfTwoClientsIsMixedExactlyAndSaturatesAtTheEnds) {
  constexpr ULONG kChannels = 4;
  constexpr std::uint32_t kFrames = 256;
  streamFormat(2, kChannels);
  Client* clients[] = {&addReadyClient(), &addReadyClient()};
  atDispatch([&] { mDevice->rtsAttachPendingFiles(); });
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(clients[k]->file->isFileReady(), 1);
    std::vector<std::int32_t> ramp(kFrames * kChannels);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
        ramp[f * kChannels + ch] = rampSample(k, f, ch);
      }
    }
    clientWrites(*clients[k], ramp, kFrames);
  }

  struct Case {
    const char* name;
    const VLDeviceFile* master;  // only this file heard; null: both
    std::uint32_t frames;        // per packet
  };
  const Case cases[] = {{"both, 32 frames per packet", nullptr, 32},
                        {"both, 100 and a rest", nullptr, 100},
                        {"the master alone", clients[1]->file, 64}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    mDevice->rtsResetService();
    std::vector<UCHAR> wire(kFrames * kChannels * 3, 0xEE);
    takeMasterFile(test.master != nullptr ? test.master : clients[0]->file, test.master != nullptr);
    std::uint32_t done = 0;
    atDispatch([&] {
      while (done < kFrames) {
        const std::uint32_t frames = std::min(test.frames, kFrames - done);
        EXPECT_EQ(mDevice->rtsProduceOutput(wire.data() + done * kChannels * 3,
                                            static_cast<ULONG>(wire.size()) - done * kChannels * 3, frames),
                  frames * kChannels * 3);
        done += frames;
        EXPECT_EQ(mDevice->outputReadPosition(), done);
      }
    });
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
        const std::int64_t sum =
            test.master != nullptr ? rampSample(1, f, ch) : std::int64_t{rampSample(0, f, ch)} + rampSample(1, f, ch);
        ASSERT_EQ(wireSample(&wire[(f * kChannels + ch) * 3]), clip24(sum)) << "frame " << f << " channel " << ch;
      }
    }
  }
}

TEST_F(VLDeviceRealTimeServiceTest, WithoutAReadyClientAPacketIsSilenceAndThePositionStillMoves) {
  streamFormat(2, 2);
  Client& waiting = addReadyClient();
  testkit::runIn(waiting.process, [&] { waiting.block->mAttachRequest = 0; });
  std::vector<UCHAR> wire(64 * 2 * 3, 0xEE);
  atDispatch([&] {
    mDevice->rtsAttachPendingFiles();
    EXPECT_EQ(mDevice->rtsProduceOutput(wire.data(), static_cast<ULONG>(wire.size()), 64), wire.size());
    EXPECT_EQ(mDevice->rtsFetchOutput(wire.data(), static_cast<ULONG>(wire.size()), 64, nullptr), wire.size());
    EXPECT_EQ(mDevice->rtsFetchOutput(wire.data(), static_cast<ULONG>(wire.size()), 64, nullptr), wire.size());
  });
  EXPECT_EQ(waiting.file->isFileReady(), 0);
  EXPECT_TRUE(std::all_of(wire.begin(), wire.end(), [](UCHAR byte) { return byte == 0; }));
  EXPECT_EQ(mDevice->outputReadPosition(), 64u);
  std::vector<UCHAR> packet(VLDevice::kHeaderedSamplesOffset + 8 * 2 * 3, 0xEE);
  packet[0] = 8;
  atDispatch([&] { mDevice->rtsFillHeaderedPacket(packet.data(), static_cast<ULONG>(packet.size())); });
  EXPECT_TRUE(std::all_of(packet.begin() + VLDevice::kHeaderedPrivateOffset, packet.end(),
                          [](UCHAR byte) { return byte == 0; }))
      << "a headered packet without a client carries silence";
  EXPECT_EQ(mDevice->outputReadPosition(), 72u);
  const std::string log = machine::LogSink::instance().text();
  EXPECT_EQ(log.find("!pcFile || !pcFile->m_bIsFileReady\n"), log.rfind("!pcFile || !pcFile->m_bIsFileReady\n"))
      << "a state that repeats is logged once";
}

// A headered packet: the caller's header bytes kept, the private area zero, the samples after it and never past
// the packet's capacity.
TEST_F(VLDeviceRealTimeServiceTest, AHeaderedPacketCarriesItsFramesAfterThePrivateArea) {
  streamFormat(2, 2);
  Client& c = addReadyClient();
  atDispatch([&] { mDevice->rtsAttachPendingFiles(); });
  std::vector<std::int32_t> ramp(12 * 2);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<std::int32_t>(i) + 0x100;
  }
  clientWrites(c, ramp, 12);
  constexpr ULONG kCapacity = VLDevice::kHeaderedSamplesOffset + 6 * 2 * 3;
  std::vector<UCHAR> packet(kCapacity + 8, 0xEE);
  packet[0] = 6;
  packet[2] = 0x12;
  atDispatch([&] { mDevice->rtsFillHeaderedPacket(packet.data(), kCapacity); });
  EXPECT_EQ(packet[0], 6);
  EXPECT_EQ(packet[1], 0xFF);
  EXPECT_EQ(packet[2], 0x12);
  EXPECT_TRUE(std::all_of(packet.begin() + VLDevice::kHeaderedPrivateOffset,
                          packet.begin() + VLDevice::kHeaderedSamplesOffset, [](UCHAR byte) { return byte == 0; }));
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(wireSample(&packet[VLDevice::kHeaderedSamplesOffset + i * 3]), ramp[i]);
  }
  EXPECT_TRUE(std::all_of(packet.begin() + kCapacity, packet.end(), [](UCHAR byte) { return byte == 0xEE; }));
  EXPECT_EQ(mDevice->outputReadPosition(), 6u);
  packet[0] = 200;  // more frames than the packet holds
  atDispatch([&] { mDevice->rtsFillHeaderedPacket(packet.data(), kCapacity); });
  EXPECT_TRUE(std::all_of(packet.begin() + kCapacity, packet.end(), [](UCHAR byte) { return byte == 0xEE; }));
}

// The single-instance client's private bytes ride in the headered packets of the frames they belong to: bytes
// 6..103 from its block's extra area, whose last four bytes are cleared first, and byte 1 the position of the
// first non-zero byte among the frames' own 2 bytes each.
TEST_F(VLDeviceRealTimeServiceTest, AHeaderedPacketCarriesTheSingleInstanceClientsPrivateBytes) {
  identify(DeviceLists::kSpanholt1[0].device);
  streamFormat(2, 2);
  Client& c = addReadyClient(VLDeviceFile::kSingleInstance);
  atDispatch([&] { mDevice->rtsAttachPendingFiles(); });
  ASSERT_EQ(c.file->isFileReady(), 1);
  constexpr std::uint32_t kFrames = 12;
  std::vector<std::int32_t> ramp(kFrames * 2);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<std::int32_t>(i) * 0x10 + 0x100;
  }
  // Frames 0..5: only the second byte of frame 1 set; frames 6..11: all zero.
  std::vector<UCHAR> extra(kFrames * VLDevice::kHeaderedPrivateBytesPerFrame, 0);
  extra[3] = 0x5A;
  clientWrites(c, ramp, kFrames, &extra);
  testkit::runIn(c.process, [&] {
    std::fill(std::begin(c.block->mExtraArea) + 94, std::begin(c.block->mExtraArea) + 98, UCHAR{0xAA});
    c.block->mExtraArea[14] = 0x44;
  });
  constexpr ULONG kCapacity = VLDevice::kHeaderedSamplesOffset + 6 * 2 * 3;
  std::vector<UCHAR> packet(kCapacity, 0xEE);
  packet[0] = 6;
  atDispatch([&] { mDevice->rtsFillHeaderedPacket(packet.data(), kCapacity); });
  EXPECT_EQ(packet[1], 3) << "the first non-zero private byte of the packet's frames";
  EXPECT_EQ(packet[VLDevice::kHeaderedPrivateOffset + 3], 0x5A);
  EXPECT_EQ(packet[VLDevice::kHeaderedPrivateOffset + 14], 0x44) << "the whole area goes out";
  for (ULONG i = 94; i < 98; ++i) {
    EXPECT_EQ(packet[VLDevice::kHeaderedPrivateOffset + i], 0) << "area byte " << i;
  }
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(wireSample(&packet[VLDevice::kHeaderedSamplesOffset + i * 3]), ramp[i]);
  }
  // The next six frames bring no private byte of their own: area byte 14 lies beyond their 12 bytes.
  packet.assign(kCapacity, 0xEE);
  packet[0] = 6;
  atDispatch([&] { mDevice->rtsFillHeaderedPacket(packet.data(), kCapacity); });
  EXPECT_EQ(packet[VLDevice::kHeaderedPrivateOffset + 14], 0x44);
  EXPECT_EQ(packet[1], 0xFF);
  EXPECT_EQ(mDevice->outputReadPosition(), 12u);
}

// The headered interrupt packet takes 28 private bytes, 4 per frame, after its 4 header bytes.
TEST_F(VLDeviceRealTimeServiceTest, AHeaderedInterruptPacketCarriesTheSingleInstanceClientsPrivateBytes) {
  identify(DeviceLists::kSpanholt2[0].device);
  streamFormat(2, 2);
  Client& c = addReadyClient(VLDeviceFile::kSingleInstance);
  atDispatch([&] { mDevice->rtsAttachPendingFiles(); });
  ASSERT_EQ(c.file->isFileReady(), 1);
  constexpr std::uint32_t kFrames = 3;
  const std::vector<std::int32_t> samples(kFrames * 2, 0x1234);
  std::vector<UCHAR> extra(kFrames * VLDevice::kHeaderedInterruptPrivateBytesPerFrame, 0);
  extra[9] = 0x77;
  clientWrites(c, samples, kFrames, &extra);
  constexpr ULONG kRoom = kFrames * 2 * 3;
  std::vector<UCHAR> packet(32 + kRoom, 0);
  packet[0] = kFrames;
  atDispatch([&] { mDevice->rtsFillHeaderedInterruptPacket(packet.data(), kRoom, 1); });
  EXPECT_EQ(packet[1], 9);
  EXPECT_EQ(packet[VLDevice::kHeaderedInterruptPrivateOffset + 9], 0x77);
  EXPECT_EQ(wireSample(&packet[32]), 0x1234);
  // No client ready: the private bytes are zeros and byte 1 says none.
  packet.assign(packet.size(), 0x33);
  packet[0] = kFrames;
  atDispatch([&] { mDevice->rtsFillHeaderedInterruptPacket(packet.data(), kRoom, 0); });
  EXPECT_EQ(packet[1], 0xFF);
  EXPECT_TRUE(std::all_of(packet.begin() + 4, packet.begin() + 32, [](UCHAR byte) { return byte == 0; }));
}

// More than 40 input packets off the frame pattern: a device outside the Trellis-compatible ones and V14 streams
// on; one with a digital input bears up to 320; an acting device stops and its stream is handled as broken, but V14
// of release 0x0100 with firmware below 1.5.1 is marked failed (0xC000009C) and asked to replug (work command 4).
TEST_F(VLDeviceRealTimeServiceTest, TooManyPatternErrorsActByDeviceClass) {
  struct Case {
    const char* name;
    KnownDevice device;
    USHORT release;
    ULONG errors;
    bool stops;
    bool replug;
  };
  const Case cases[] = {
      {"a device outside the list", DeviceKeys::X51, 0x0100, 41, false, false},
      {"Trellis, 40 errors", DeviceLabels::TQ455, 0x0100, 40, false, false},
      {"Trellis, 41 errors", DeviceLabels::TQ455, 0x0100, 41, true, false},
      {"Trellis with a digital input, 320 errors", DeviceLabels::TQ481, 0x0100, 320, false, false},
      {"Trellis with a digital input, 321 errors", DeviceLabels::TQ481, 0x0100, 321, true, false},
      {"V14 of a later release", DeviceKeys::V14, 0x0200, 321, true, false},
      // Last: the failure stays with the device object.
      {"V14 of the old release and firmware", DeviceKeys::V14, 0x0100, 321, true, true},
  };
  constexpr ULONG kSlot = 400;
  constexpr ULONG kBatch = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    identify(c.device);
    mDevice->deviceDescriptor().bcdDevice = c.release;
    streamFormat(2, 2);
    mDevice->initFramePattern(48000, 3, 2, 3, 2);
    mKernelDevice.mCommands.clear();
    machine::LogSink::instance().clear();
    std::vector<UCHAR> buffer(kSlot * kBatch, 0);
    const auto receive = [&](ULONG packets, ULONG length) {
      for (ULONG sent = 0; sent < packets; sent += kBatch) {
        IsocPacketList list;
        list.mpBuffer = buffer.data();
        list.mBufferBytes = static_cast<ULONG>(buffer.size());
        list.mSlotBytes = kSlot;
        list.mCount = std::min(kBatch, packets - sent);
        for (ULONG i = 0; i < list.mCount; ++i) {
          list.mPackets[i] = {i * kSlot, length};
        }
        atDispatch([&] { mDevice->rtsIsocInputRegular(list); });
      }
    };
    // A clean period locks the pattern, which clears the count of the case before (no stream runs yet).
    receive(mDevice->framePattern().length(), 48 * 6);
    ASSERT_TRUE(mDevice->framePattern().isLocked());
    mDevice->setStreamingStarted(1, "test");
    receive(c.errors, 0);  // no frames: off the pattern
    EXPECT_EQ(mDevice->isStreamingStarted(), c.stops ? 0 : 1);
    const bool broken = machine::LogSink::instance().contains("VLDevice::irqlOnStreamBroken from VLDevice::rtsIsocInput\n");
    EXPECT_EQ(broken, c.stops && !c.replug);
    EXPECT_EQ(mDevice->hasHardwareFailure() != 0, c.replug);
    if (c.replug) {
      EXPECT_EQ(mDevice->hardwareFailureStatus(), static_cast<NTSTATUS>(0xC000009C));
      EXPECT_EQ(mKernelDevice.mCommands, std::vector<UCHAR>{4});
    } else {
      EXPECT_TRUE(mKernelDevice.mCommands.empty());
    }
    mDevice->stopStreaming(1, "test");
  }
}

// The TQ481 outside stereo mix plays through its software mixer: the client's right-justified samples through
// the gain matrix (faded in to unity), then the encoder of its 4-channel output mode; the position moves on.
TEST_F(VLDeviceRealTimeServiceTest, TheTq481PlaysThroughItsSoftwareMixer) {
  constexpr ULONG kChannels = 6;
  constexpr ULONG kWireChannels = 4;
  constexpr std::uint32_t kWarmUp = 300;
  constexpr std::uint32_t kChecked = 32;
  identify(DeviceLabels::TQ481);
  mDevice->setHighSpeed(1);
  streamFormat(kChannels, kChannels);
  ASSERT_EQ(mDevice->isoOutEncoder(), &usbEncode24Map6To4);
  ASSERT_EQ(mDevice->outputFormat().mWireChannels, kWireChannels);
  ASSERT_TRUE(mDevice->usesSoftwareMix());
  mDevice->setSoftwareMixChannels(kChannels);
  mDevice->tq4xxMixer().clearGainMatrix();
  Client& c = addReadyClient();
  atDispatch([&] { mDevice->rtsAttachPendingFiles(); });
  ASSERT_EQ(c.file->isFileReady(), 1);
  std::vector<std::int32_t> ramp((kWarmUp + kChecked) * kChannels);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<std::int32_t>(i % kChannels) * 0x10000 + static_cast<std::int32_t>(i / kChannels) + 1;
  }
  clientWrites(c, ramp, kWarmUp + kChecked);
  std::vector<UCHAR> wire(kChecked * kWireChannels * 3, 0xEE);
  atDispatch([&] {
    for (std::uint32_t f = 0; f < kWarmUp; ++f) {
      mDevice->rtsProduceOutput(wire.data(), static_cast<ULONG>(wire.size()), 1);
    }
    EXPECT_EQ(mDevice->rtsProduceOutput(wire.data(), static_cast<ULONG>(wire.size()), kChecked), wire.size());
  });
  EXPECT_EQ(mDevice->outputReadPosition(), kWarmUp + kChecked);
  for (std::uint32_t f = 0; f < kChecked; ++f) {
    for (std::uint32_t ch = 0; ch < kWireChannels; ++ch) {
      ASSERT_EQ(wireSample(&wire[(f * kWireChannels + ch) * 3]), ramp[(kWarmUp + f) * kChannels + ch])
          << "frame " << f << " channel " << ch;
    }
  }
}

// A packet is held to its buffer: frames beyond what capacity holds are neither fetched nor counted.
TEST_F(VLDeviceRealTimeServiceTest, AnOutputPacketIsHeldToItsCapacity) {
  streamFormat(2, 2);
  addReadyClient();
  std::vector<UCHAR> wire(100 * 2 * 3 + 16, 0xEE);
  atDispatch([&] {
    mDevice->rtsAttachPendingFiles();
    EXPECT_EQ(mDevice->rtsProduceOutput(wire.data(), 40 * 2 * 3 + 5, 100), 40u * 2 * 3);
  });
  EXPECT_EQ(mDevice->outputReadPosition(), 40u);
  EXPECT_TRUE(std::all_of(wire.begin() + 40 * 2 * 3, wire.end(), [](UCHAR byte) { return byte == 0xEE; }));
}

// Frames delivered in periods of uneven size that wrap the ring several times: each arrives once, in order and
// bit-exact, routed by the mode of the input route.
TEST_F(VLDeviceRealTimeServiceTest, InputArrivesOnceInOrderAndExactThroughEveryRoutingMode) {
  constexpr ULONG kChannels = 4;
  struct Case {
    std::uint32_t mode;
    std::uint32_t map[kChannels];
    std::uint32_t mask[kChannels];
  };
  constexpr std::uint32_t kPass = ChannelRoute::kPass;
  const Case cases[] = {
      {ChannelRoute::kOff, {3, 2, 1, 0}, {0, 0, 0, 0}},
      {ChannelRoute::kReorder, {3, 2, 1, 0}, {0, 0, 0, 0}},
      {ChannelRoute::kMask, {3, 2, 1, 0}, {kPass, 0xFFFF0000, kPass, 0}},
      {ChannelRoute::kReorderAndMask, {1, 0, 3, 3}, {kPass, 0xFFFFFF00, kPass, 0xFF00FF00}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mode);
    streamFormat(kChannels, 2);
    ChannelRoute& route = mDevice->inputRoute();
    route.mMode = test.mode;
    std::copy(std::begin(test.map), std::end(test.map), route.mMap);
    std::copy(std::begin(test.mask), std::end(test.mask), route.mMask);
    const std::uint32_t ringFrames = mBlock->inputRing().geometry().mRingFrames;
    std::uint32_t delivered = 0;
    for (std::uint32_t period = 0; delivered < 3 * ringFrames; ++period) {
      const std::uint32_t frames = 200 + (period * 37) % 300;
      auto sample = [&](std::uint32_t frame, std::uint32_t channel) {
        return static_cast<std::int32_t>(((delivered + frame) * 16 + channel) * 0x9E3779B1u);
      };
      LONG* staging = mDevice->rtsStagingBuffer();
      for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
          staging[f * kChannels + ch] = sample(f, ch);
        }
      }
      std::uint32_t written = 0;
      atDispatch([&] { written = mDevice->rtsDeliverStagedInput(frames); });
      ASSERT_EQ(written, frames);
      ASSERT_EQ(mBlock->inputRing().getWritePosition(), delivered + frames);
      const std::vector<std::int32_t> ring = readInputRing(delivered, frames);
      for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
          const bool reorders = test.mode == ChannelRoute::kReorder || test.mode == ChannelRoute::kReorderAndMask;
          const std::uint32_t source = reorders ? test.map[ch] : ch;
          const bool masks = test.mode == ChannelRoute::kMask || test.mode == ChannelRoute::kReorderAndMask;
          const std::uint32_t mask = masks ? test.mask[source] : kPass;
          ASSERT_EQ(ring[f * kChannels + ch],
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(sample(f, source)) & mask))
              << "frame " << delivered + f << " channel " << ch;
        }
      }
      delivered += frames;
    }
  }
}

// Plain 24-bit packets decode in list order into the ring; a delivery that would decode more than the staging
// buffer holds stops at it.
TEST_F(VLDeviceRealTimeServiceTest, PacketsDecodeInOrderAndADeliveryStopsAtTheStagingBuffer) {
  struct Case {
    ULONG rate;
    ULONG channels;
    ULONG resolution;
    UCHAR highSpeed;
    ULONG framesPerPacket;
    ULONG packets;
  };
  const Case cases[] = {
      {48000, 4, 24, 0, 48, 5},
      {192000, 20, 16, 1, 24, 40},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.channels);
    mDevice->setHighSpeed(test.highSpeed);
    mKernelDevice.mSettings.mChannels.mSampleRate = test.rate;
    streamFormat(test.channels, 2, test.resolution);
    const ULONG bytesPerSample = test.resolution / 8;
    mDevice->initFramePattern(test.rate, bytesPerSample, test.channels, 3, 2);
    std::vector<UCHAR> buffer(std::size_t{test.packets} * VLIsocRB::kPacketSlotBytes);
    IsocPacketList list;
    list.mpBuffer = buffer.data();
    list.mBufferBytes = static_cast<ULONG>(buffer.size());
    list.mSlotBytes = VLIsocRB::kPacketSlotBytes;
    list.mCount = test.packets;
    std::uint32_t frame = 0;
    for (ULONG p = 0; p < test.packets; ++p) {
      list.mPackets[p] = {p * VLIsocRB::kPacketSlotBytes, test.framesPerPacket * test.channels * bytesPerSample};
      UCHAR* bytes = buffer.data() + list.mPackets[p].mOffset;
      for (ULONG f = 0; f < test.framesPerPacket; ++f, ++frame) {
        for (ULONG ch = 0; ch < test.channels; ++ch) {
          const std::uint32_t value = frame * 32 + ch + 1;
          for (ULONG b = 0; b < bytesPerSample; ++b) {
            *bytes++ = static_cast<UCHAR>(value >> (8 * b));
          }
        }
      }
    }
    const ULONG expected = std::min(frame, VLDevice::kStagingSamples / test.channels);
    ULONG delivered = 0;
    atDispatch([&] { delivered = mDevice->rtsIsocInputRegular(list); });
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(mBlock->inputRing().getWritePosition(), expected);
    const std::vector<std::int32_t> ring = readInputRing(0, expected);
    for (std::uint32_t f = 0; f < expected; ++f) {
      for (ULONG ch = 0; ch < test.channels; ++ch) {
        const std::uint32_t value = (f * 32 + ch + 1) & ((1u << test.resolution) - 1);
        ASSERT_EQ(static_cast<std::uint32_t>(ring[f * test.channels + ch]), value << (32 - test.resolution))
            << "frame " << f << " channel " << ch;
      }
    }
  }
}

// A headered packet whose count claims more frames than arrived decodes only the whole frames it brought.
TEST_F(VLDeviceRealTimeServiceTest, AHeaderedPacketDecodesNoMoreFramesThanArrived) {
  streamFormat(2, 2);
  mDevice->initFramePattern(48000, 3, 2, 3, 2);
  constexpr ULONG kFrameBytes = 2 * 3;
  std::vector<UCHAR> buffer(2 * VLIsocRB::kPacketSlotBytes, 0);
  IsocPacketList list;
  list.mpBuffer = buffer.data();
  list.mBufferBytes = static_cast<ULONG>(buffer.size());
  list.mSlotBytes = VLIsocRB::kPacketSlotBytes;
  list.mCount = 2;
  std::uint32_t value = 1;
  for (ULONG p = 0; p < 2; ++p) {
    UCHAR* bytes = buffer.data() + p * VLIsocRB::kPacketSlotBytes;
    bytes[0] = 48;
    for (ULONG at = 6; at < 6 + 48 * kFrameBytes; at += 3, ++value) {
      bytes[at] = static_cast<UCHAR>(value);
      bytes[at + 1] = static_cast<UCHAR>(value >> 8);
    }
  }
  ULONG received[2] = {6 + 20 * kFrameBytes + 3, 6 + 48 * kFrameBytes};
  list.mPackets[0] = {0, received[0]};
  list.mPackets[1] = {VLIsocRB::kPacketSlotBytes, received[1]};
  ULONG delivered = 0;
  atDispatch([&] { delivered = mDevice->rtsIsocInputVostrel(list, received); });
  EXPECT_EQ(delivered, 20u + 48u);
  const std::vector<std::int32_t> ring = readInputRing(0, delivered);
  EXPECT_EQ(static_cast<std::uint32_t>(ring[20 * 2 - 1]), 40u << 8) << "the last whole frame of the short packet";
  EXPECT_EQ(static_cast<std::uint32_t>(ring[20 * 2]), 97u << 8) << "then the next packet's first frame";
}

// A client that rewrites every geometry word of its block and of the shared input ring while the passes run:
// nothing faults, and the other client's output and the input arrive exact.
TEST_F(VLDeviceRealTimeServiceTest, HostileGeometryChangesNothingTheServiceUses) {
  constexpr std::uint32_t kFrames = 128;
  streamFormat(2, 2);
  Client& hostile = addReadyClient();
  Client& honest = addReadyClient();
  atDispatch([&] { mDevice->rtsAttachPendingFiles(); });
  ASSERT_EQ(honest.file->isFileReady(), 1);
  std::vector<std::int32_t> ramp(kFrames * 2);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<std::int32_t>(i * 5) - 300;
  }
  const AudioSMGeometry inputGeometry = mBlock->inputRing().geometry();

  std::atomic<bool> done{false};
  auto rewriter = machine::Thread::start(hostile.process, [&]() -> std::uint32_t {
    std::uint32_t garbage = 0x9E3779B9;
    while (!done) {
      for (AudioSM* ring : {&hostile.block->mRing, &mBlock->shared().mInputRing}) {
        for (std::uint32_t* word :
             {&ring->nChannels, &ring->mRingFrames, &ring->mChannelBytes, &ring->mFrameBytes, &ring->mExtraBytes,
              &ring->mExtraRingOffset, &ring->mRingBytes, &ring->mWritePosition, &ring->mWriteOffset}) {
          garbage = garbage * 1664525u + 1013904223u;
          // Word stores, as another processor makes them: the kernel's own stores to these words race with them.
          std::atomic_ref<std::uint32_t>(*word).store(garbage, std::memory_order_relaxed);
        }
      }
      std::atomic_ref<std::uint32_t>(hostile.block->mTriggerFrames).store(garbage, std::memory_order_relaxed);
      std::atomic_ref<std::int32_t>(hostile.block->mReadCursor)
          .store(static_cast<std::int32_t>(garbage >> 3), std::memory_order_relaxed);
    }
    return 0;
  });
  for (std::uint32_t pass = 0; pass < 100; ++pass) {
    clientWrites(honest, ramp, kFrames);
    std::vector<UCHAR> wire(kFrames * 2 * 3);
    LONG* staging = mDevice->rtsStagingBuffer();
    for (std::uint32_t i = 0; i < kFrames * 2; ++i) {
      staging[i] = static_cast<LONG>(pass * 1000 + i);
    }
    atDispatch([&] {
      EXPECT_EQ(mDevice->rtsDeliverStagedInput(kFrames), kFrames);
      mDevice->rtsProduceOutput(wire.data(), static_cast<ULONG>(wire.size()), kFrames);
    });
    for (std::uint32_t i = 0; i < kFrames * 2; ++i) {
      ASSERT_EQ(wireSample(&wire[i * 3]), ramp[i]) << "pass " << pass << " sample " << i;
    }
    const std::vector<std::int32_t> ring = readInputRing(pass * kFrames, kFrames);
    for (std::uint32_t i = 0; i < kFrames * 2; ++i) {
      ASSERT_EQ(ring[i], static_cast<std::int32_t>(pass * 1000 + i));
    }
  }
  done = true;
  testkit::join(*rewriter);
  EXPECT_EQ(mBlock->inputRing().geometry(), inputGeometry);
  EXPECT_EQ(mBlock->inputRing().getWritePosition(), 100 * kFrames);
}

// Passes at DISPATCH_LEVEL on another thread deliver input and produce output while a file attaches and is
// deleted again and again: no pass reads a file after its deletion (the sanitizer build catches it).
TEST_F(VLDeviceRealTimeServiceTest, AFileDeletedDuringPassesIsNeverReadAfterItGoes) {
  streamFormat(2, 2);
  Client& keeper = addReadyClient();
  auto client = std::make_unique<Client>();
  Client& c = *client;
  testkit::runIn(c.process, [&] {
    c.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
    c.block->mAttachRequest = 1;
    nt::DriverScope scope(mDriver);
    c.keFile->captureCaller(ClientFileType::asioStream, false, true, true);
  });
  mClients.push_back(std::move(client));
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  auto runner = testkit::startMachineThread([&] {
    std::vector<UCHAR> wire(64 * 2 * 3);
    while (!done) {
      atDispatch([&] {
        mDevice->rtsDeliverStagedInput(64);
        mDevice->rtsProduceOutput(wire.data(), static_cast<ULONG>(wire.size()), 64);
      });
      ++passes;
    }
    return 0u;
  });
  for (int round = 0; round < 30; ++round) {
    c.file = mDevice->createFile(c.keFile.get(), VLDeviceFile::kAsio, 0);
    ASSERT_NE(c.file, nullptr);
    attach(c);
    mDevice->deleteFile(c.file);
    c.file = nullptr;
  }
  done = true;
  testkit::join(*runner);
  EXPECT_GT(passes.load(), 0);
  EXPECT_EQ(keeper.file->isFileReady(), 1);
  EXPECT_EQ(mDevice->attachedClientCount(), 1);
  EXPECT_EQ(c.process->addressSpace().lockedPages(), 0u);
}

// A pass runs only with the stream started, no hardware failure, a readable bus frame and something new since
// the last pass; a hardware failure also takes the service routine off the thread.
TEST_F(VLDeviceRealTimeServiceTest, AServicePassRunsOnlyWhenTheStreamAndTheBusAllowIt) {
  streamFormat(2, 2);
  Client& c = addReadyClient();
  mDevice->setStreamingStarted(0, "test");
  mKernelDevice.mFrame = 50;
  EXPECT_FALSE(mDevice->rtsPrepareService(false));
  mDevice->setStreamingStarted(1, "test");
  mKernelDevice.mFrame = 0xFFFFFFFF;
  EXPECT_FALSE(mDevice->rtsPrepareService(false));
  EXPECT_EQ(c.file->isFileReady(), 0);
  mKernelDevice.mFrame = 50;
  EXPECT_TRUE(mDevice->rtsPrepareService(false));
  EXPECT_EQ(c.file->isFileReady(), 1) << "waiting files attach at the pass";
  EXPECT_FALSE(mDevice->rtsPrepareService(false)) << "the same bus frame again";
  EXPECT_TRUE(mDevice->rtsPrepareService(true));
  mDevice->threadBank().setRtsFunc(VLDevice::rtsServiceIsocIn);
  mDevice->onHardwareDeviceFailure(STATUS_UNSUCCESSFUL);
  mKernelDevice.mFrame = 51;
  EXPECT_FALSE(mDevice->rtsPrepareService(false));
  EXPECT_EQ(mDevice->threadBank().rtsFunc(), nullptr);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::rtsPrepareService mbDeviceHardwareFailure\n"));
}

// A performance change lands at the next period: the heart beat and the packets per request follow a value the
// setting can hold, and each change is logged with the packets per request before and after it.
TEST_F(VLDeviceRealTimeServiceTest, APerformanceChangeLandsAtTheNextPeriod) {
  streamFormat(2, 2);
  ULONG len = 3;
  ULONG num = 2;
  StreamingParams& params = mDevice->streamingParams();
  params.init(len, num, 1);
  PerformanceMode& performance = mKernelDevice.mSettings.mPerformance;
  performance.mUsbLen = 2;
  performance.mUsbNum = 4;
  machine::LogSink& sink = machine::LogSink::instance();
  sink.clear();
  atDispatch([&] { mDevice->rtsUpdateStreamingParams(); });
  EXPECT_EQ(params.mUSBHeartBeatTimeMS, 2u);
  EXPECT_EQ(params.mPacketsPerRequest, 16u);
  EXPECT_EQ(params.mStreamingOMax, 4);
  const std::vector<std::string> expected = {"mStreamingParams.mUSBHeartBeatTimeMS changed to :2(24) MS\n",
                                             "mStreamingParams.mUSBHeartBeatTimeMS changed to :2(16) MS\n",
                                             "mStreamingParams.mStreamingOMax changed to :4\n"};
  EXPECT_EQ(sink.pieces(), expected);
  // Values out of range: the setting gets the ones in force back, and the heart beat is logged again.
  performance.mUsbLen = 6;
  performance.mUsbNum = 5;
  sink.clear();
  atDispatch([&] { mDevice->rtsUpdateStreamingParams(); });
  EXPECT_EQ(params.mUSBHeartBeatTimeMS, 2u);
  EXPECT_EQ(params.mPacketsPerRequest, 16u);
  EXPECT_EQ(params.mStreamingOMax, 4);
  EXPECT_EQ(performance.mUsbLen, 2u);
  EXPECT_EQ(performance.mUsbNum, 4u);
  EXPECT_EQ(sink.pieces(), std::vector<std::string>{"mStreamingParams.mUSBHeartBeatTimeMS changed to :2(16) MS\n"});
}

// "isoc in": each pass takes the packets of completed blocks whose bus frames have ended, oldest block first;
// each frame reaches the ring once and in order, and a block taken in full is idle and never taken again.
TEST_F(VLDeviceRealTimeServiceTest, TheIsocInServiceTakesEachCompletedPacketOnceInOrder) {
  constexpr ULONG kRate = 48000;
  constexpr ULONG kFramesPerPacket = 48;
  constexpr ULONG kPackets = 5;
  mKernelDevice.mSettings.mChannels.mSampleRate = kRate;
  streamFormat(2, 2);
  mDevice->initFramePattern(kRate, 3, 2, 3, 2);
  mDevice->setIrpPoolsHighSpeed(2);
  isoctest::EndpointPtr pipe = isoctest::isocIn(kFramesPerPacket * 2 * 3);
  ASSERT_TRUE(mDevice->isocInPool().setPipe(pipe.get()));
  std::uint32_t sequence = 0;
  VLIsocRB* blocks[2] = {};
  for (ULONG b = 0; b < 2; ++b) {
    blocks[b] = mDevice->isocInPool().claimForRead(100 + b * kPackets, kPackets);
    ASSERT_NE(blocks[b], nullptr);
    blocks[b]->setIdle(0);
    for (ULONG p = 0; p < kPackets; ++p) {
      USBD_ISO_PACKET_DESCRIPTOR& descriptor = blocks[b]->packets()[p];
      descriptor.Length = kFramesPerPacket * 2 * 3;
      UCHAR* bytes = blocks[b]->dataBuffer() + descriptor.Offset;
      for (ULONG i = 0; i < kFramesPerPacket * 2; ++i, ++sequence) {
        for (ULONG k = 0; k < 3; ++k) {
          *bytes++ = static_cast<UCHAR>(sequence >> (8 * k));
        }
      }
    }
  }
  blocks[1]->unuse();
  mDevice->setStreamingStarted(1, "test");
  struct Step {
    ULONG busFrame;
    std::uint32_t ringFrames;  // the input ring's write position after the pass
  };
  const Step steps[] = {
      {103, 0},  // only the later block has completed, and none of its frames ended
      {104, 0},
  };
  for (const Step& step : steps) {
    mKernelDevice.mFrame = step.busFrame;
    atDispatch([&] { VLDevice::rtsServiceIsocIn(mDevice); });
    EXPECT_EQ(mBlock->inputRing().getWritePosition(), step.ringFrames) << step.busFrame;
  }
  blocks[0]->unuse();
  const Step completed[] = {
      {100, 0},                      // completed, yet its first bus frame has not ended
      {103, 3 * kFramesPerPacket},   // the frames of 100..102
      {103, 3 * kFramesPerPacket},   // nothing new in the same bus frame
      {108, 8 * kFramesPerPacket},   // the rest of the first block, then 105..107 of the second
      {120, 10 * kFramesPerPacket},  // the rest of the second
      {121, 10 * kFramesPerPacket},  // no block left
  };
  for (const Step& step : completed) {
    mKernelDevice.mFrame = step.busFrame;
    atDispatch([&] { VLDevice::rtsServiceIsocIn(mDevice); });
    EXPECT_EQ(mBlock->inputRing().getWritePosition(), step.ringFrames) << step.busFrame;
  }
  EXPECT_EQ(blocks[0]->isIdle(), 1);
  EXPECT_EQ(blocks[1]->isIdle(), 1);
  EXPECT_TRUE(machine::LogSink::instance().contains(
      "rtsProcessIsocIn iPossibleFrames is 0 while completed cur:100 start:100 proc:0\n"));
  const std::vector<std::int32_t> ring = readInputRing(0, 10 * kFramesPerPacket);
  for (std::uint32_t i = 0; i < ring.size(); ++i) {
    ASSERT_EQ(static_cast<std::uint32_t>(ring[i]), (i & 0xFFFFFF) << 8) << "sample " << i;
  }
  mDevice->isocInPool().setPipe(nullptr);
}

// "isoc out": every output buffer is filled, also several in one bus frame, and the input ring's position moves on
// by its frames so that the clients' period clock runs.
TEST_F(VLDeviceRealTimeServiceTest, TheOutputOnlyServiceFillsEveryBufferAndMovesTheInputClock) {
  streamFormat(2, 2);
  mDevice->setIrpPoolsHighSpeed(2);
  mDevice->setStreamingStarted(1, "test");
  mKernelDevice.mFrame = 7;
  constexpr ULONG kBytes = 44 * 2 * 3;
  for (int request = 0; request < 3; ++request) {
    VLIsocRB* block = mDevice->isocOutPool().claimForWrite(7);
    ASSERT_NE(block, nullptr);
    std::fill(block->dataBuffer(), block->dataBuffer() + kBytes, UCHAR{0xEE});
    atDispatch([&] { mDevice->rtsProcessIsocOutOnly(block, kBytes); });
    EXPECT_TRUE(std::all_of(block->dataBuffer(), block->dataBuffer() + kBytes, [](UCHAR byte) { return byte == 0; }));
    EXPECT_EQ(mBlock->inputRing().getWritePosition(), 44u * (request + 1));
    block->unuse();
  }
  EXPECT_EQ(mDevice->outputReadPosition(), 3 * 44u);
}

}  // namespace
