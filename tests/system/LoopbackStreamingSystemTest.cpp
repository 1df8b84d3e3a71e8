// Streaming end to end through the loaded tarvusb: a class-compliant device in loopback on the simulated bus, and
// stream clients in processes of their own that read the shared input ring through their mapped view and write
// their output rings ahead of it, as the ASIO driver does. The device must receive the exact mix of the clients'
// output, and every client must read every input frame once, in order and bit-exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ClientEvents.h"
#include "StreamClientRequests.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "engine/ClientStreamSM.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "machine/Process.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using machine::Process;

// How far ahead of its read cursor a client writes its output, as the ASIO driver's output offset does.
constexpr std::uint32_t kOutputLead = 2048;
// A client's period: it is served every kStepMs and signalled once kTriggerFrames (less than a step's input)
// are unread.
constexpr LONGLONG kStepMs = 4;
constexpr std::uint32_t kTriggerFrames = 128;
constexpr std::uint32_t kChannels = 2;

// The 24-bit value a client writes for channel c of output frame q: distinct per client and never 0.
std::int32_t rampOf(std::uint32_t client, std::uint32_t q, std::uint32_t c) {
  return static_cast<std::int32_t>(((q * 2 + c) & 0xFFFF) + 1 + (client << 18));
}

// A stream client in its own process: its "\IO_ASIO" handle and output block, its view of the input ring through
// a generic handle, its read cursor, and what it has read.
struct LoopClient {
  std::uint32_t id = 0;
  std::shared_ptr<Process> process = Process::create();
  HANDLE stream = INVALID_HANDLE_VALUE;
  HANDLE generic = INVALID_HANDLE_VALUE;
  ClientStreamSM* block = nullptr;
  const AudioSM* inputRing = nullptr;
  HANDLE event = nullptr;
  bool attached = false;
  std::uint32_t cursor = 0;
  std::uint32_t written = 0;  // output frames written, up to cursor + kOutputLead
  std::uint32_t signals = 0;
  std::vector<std::uint32_t> input;  // interleaved words read, from cursor first on
  std::uint32_t firstFrame = 0;      // the cursor of the first frame read
};

class LoopbackStreamingSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::classCompliant2);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(mFamily.key);
    bind(hardwareId(identity.idVendor, identity.idProduct));
    mStreams = hardware::IsoStreams::attach(mFamily);
    mStreams->setLogCapacity(1 << 20);
    mStreams->setLoopback(2);
    for (UCHAR address : {audioIn(), audioOut()}) {
      mStreams->setFormat(address, {kChannels, 4});
    }
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mPath = tarvikInterfacePath();
    ASSERT_FALSE(mPath.empty());
  }

  void TearDown() override {
    for (LoopClient& client : mClients) {
      testkit::runIn(client.process, [&] {
        CloseHandle(client.stream);
        CloseHandle(client.generic);
      });
    }
    if (physicalDevice() != nullptr) {
      unplug();
    }
    for (LoopClient& client : mClients) {
      while (client.process.use_count() > 1) {
        sleepMs(1);
      }
      client.process.reset();
    }
    SystemMachine::TearDown();
  }

  UCHAR audioIn() const { return mFamily.role(hardware::EndpointUse::audioIn)->address; }
  UCHAR audioOut() const { return mFamily.role(hardware::EndpointUse::audioOut)->address; }

  // Opens both handles, maps the input ring and prepares the output block as the ASIO driver does.
  LoopClient& addClient() {
    LoopClient& client = mClients.emplace_back();
    client.id = static_cast<std::uint32_t>(mClients.size());
    testkit::runIn(client.process, [&] {
      const std::u16string asio = mPath + u"\\IO_ASIO";
      client.stream = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      client.generic = CreateFileW(mPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      client.inputRing = mapInputRing(client.generic);
      client.block = static_cast<ClientStreamSM*>(Process::current().addressSpace().allocate(sizeof(ClientStreamSM)));
      client.block->mTriggerFrames = kTriggerFrames;
      client.block->mReadCursor = -1;
      client.event = createClientEvent();
    });
    EXPECT_NE(client.stream, INVALID_HANDLE_VALUE) << log();
    EXPECT_NE(client.inputRing, nullptr) << log();
    return client;
  }

  void transmit(LoopClient& client, std::uint32_t run) {
    testkit::runIn(client.process,
                   [&] { EXPECT_TRUE(transmitStreamInfo(client.stream, run != 0 ? client.block : nullptr)); });
  }

  // The attach record, the audio thread's registration, then the attach request.
  void attach(LoopClient& client) {
    transmit(client, 1);
    testkit::runIn(client.process, [&] {
      EXPECT_TRUE(registerAudioThread(client.stream, client.event));
      client.block->mAttachRequest = 1;
    });
    client.attached = true;
    client.input.clear();
    client.written = 0;
  }

  void detach(LoopClient& client) {
    transmit(client, 0);
    client.attached = false;
  }

  // One turn of the client's audio thread: once the driver placed its cursor, it reads every input frame written
  // since, moves its cursor on and keeps its output written kOutputLead frames ahead of it.
  void serve(LoopClient& client) {
    if (!client.attached) {
      return;
    }
    testkit::runIn(client.process, [&] {
      if (takeClientEvent(client.event)) {
        ++client.signals;
      }
      volatile ClientStreamSM& block = *client.block;
      if (client.written == 0) {
        if (block.mReadCursor == -1) {
          return;
        }
        client.cursor = static_cast<std::uint32_t>(block.mReadCursor);
        client.firstFrame = client.cursor;
      }
      const volatile AudioSM& ring = *client.inputRing;
      const std::uint32_t available = ring.mWritePosition + ring.mWriteOffset - client.cursor;
      const std::uint32_t frames = ring.mRingFrames;
      for (std::uint32_t i = 0; i < available; ++i, ++client.cursor) {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
          client.input.push_back(
              static_cast<std::uint32_t>(ring.mInterleaved[(client.cursor % frames) * kChannels + c]));
        }
      }
      block.mReadCursor = static_cast<std::int32_t>(client.cursor);
      volatile AudioSM& out = client.block->mRing;
      const std::uint32_t outFrames = out.mRingFrames;
      const std::uint32_t start = client.firstFrame + client.written;
      for (std::uint32_t q = start; q != client.cursor + kOutputLead; ++q) {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
          out.mInterleaved[(q % outFrames) * kChannels + c] = rampOf(client.id, q, c);
        }
        ++client.written;
      }
      out.mWritePosition = client.firstFrame + client.written;
    });
  }

  // Runs the machine for ms in steps of a client period, serving every client after each.
  void stream(LONGLONG ms) {
    for (LONGLONG at = 0; at < ms; at += kStepMs) {
      sleepMs(kStepMs);
      for (LoopClient& client : mClients) {
        serve(client);
      }
    }
  }

  // The interleaved host words the device sent in its input packets, in order.
  std::vector<std::uint32_t> deviceInput() const {
    std::vector<std::uint32_t> words;
    const hardware::IsoSampleFormat format{kChannels, 4};
    for (const hardware::IsoPacketRecord& packet : mStreams->packets(audioIn())) {
      for (std::size_t at = 0; at + format.sampleBytes <= packet.bytes.size(); at += format.sampleBytes) {
        words.push_back(format.read(&packet.bytes[at]));
      }
    }
    return words;
  }

  // Every frame a client read is the device's input frame of that position in the stream.
  void expectExactInput(const LoopClient& client) {
    const std::vector<std::uint32_t> sent = deviceInput();
    const std::size_t first = std::size_t{client.firstFrame} * kChannels;
    ASSERT_GE(client.input.size(), std::size_t{4800}) << "client " << client.id << " read too little";
    ASSERT_LE(first + client.input.size(), sent.size());
    for (std::size_t i = 0; i < client.input.size(); ++i) {
      ASSERT_EQ(client.input[i], sent[first + i]) << "client " << client.id << " word " << i;
    }
  }

  // Which clients each output frame the device received carries: every frame must be the exact sum of the ramps
  // of a set of clients; answers the set per frame (bit i: client i + 1).
  std::vector<std::uint32_t> mixSets() {
    const std::vector<ULONG> received = mStreams->receivedSamples(audioOut());
    std::vector<std::uint32_t> sets;
    const auto count = static_cast<std::uint32_t>(mClients.size());
    for (std::uint32_t q = 0; q * kChannels + kChannels <= received.size(); ++q) {
      std::uint32_t found = 0xFFFFFFFF;
      for (std::uint32_t set = 0; set < (1u << count) && found == 0xFFFFFFFF; ++set) {
        bool all = true;
        for (std::uint32_t c = 0; c < kChannels && all; ++c) {
          std::int32_t sum = 0;
          for (std::uint32_t i = 0; i < count; ++i) {
            sum += (set >> i & 1) != 0 ? rampOf(i + 1, q, c) : 0;
          }
          all = received[q * kChannels + c] == static_cast<std::uint32_t>(sum) << 8;
        }
        found = all ? set : found;
      }
      EXPECT_NE(found, 0xFFFFFFFF) << "output frame " << q << " is no mix of the clients";
      if (found == 0xFFFFFFFF) {
        break;
      }
      sets.push_back(found);
    }
    return sets;
  }

  // The runs of equal sets, in order.
  static std::vector<std::uint32_t> runsOf(const std::vector<std::uint32_t>& sets) {
    std::vector<std::uint32_t> runs;
    for (std::uint32_t set : sets) {
      if (runs.empty() || runs.back() != set) {
        runs.push_back(set);
      }
    }
    return runs;
  }

  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::IsoStreams> mStreams;
  PDEVICE_OBJECT mDevice = nullptr;
  std::u16string mPath;
  std::deque<LoopClient> mClients;
};

// Two clients stream at once: the device receives the exact sum of their ramps, from the frame on which each was
// first heard, and both read every input frame once, in order and bit-exact; neither underruns once it has
// written ahead.
TEST_F(LoopbackStreamingSystemTest, TwoClientsAreMixedExactlyAndReadTheInputBitExact) {
  LoopClient& first = addClient();
  LoopClient& second = addClient();
  attach(first);
  attach(second);
  stream(500);
  EXPECT_GE(first.signals, 100u) << "about one signal per period";
  EXPECT_GE(second.signals, 100u);
  expectExactInput(first);
  expectExactInput(second);
  const std::vector<std::uint32_t> runs = runsOf(mixSets());
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back(), 3u) << "both clients heard at the end";
  EXPECT_EQ(runs.front(), 0u) << "silence before the first client";
  EXPECT_LE(runs.size(), 3u) << "each client heard from one frame on, without a gap";
  std::int32_t underruns[2] = {};
  for (int round = 0; round < 2; ++round) {
    LoopClient& client = round == 0 ? first : second;
    testkit::runIn(client.process, [&] { underruns[round] = client.block->mUnderrunCounter; });
  }
  stream(200);
  for (int round = 0; round < 2; ++round) {
    LoopClient& client = round == 0 ? first : second;
    testkit::runIn(client.process, [&] { EXPECT_EQ(client.block->mUnderrunCounter, underruns[round]); });
  }
  EXPECT_EQ(log().find("STOPPING"), std::string::npos) << log();
}

// A client that leaves mid-stream is no longer heard and the other goes on; when it comes back it is attached
// again at a period boundary, is heard again and reads the input bit-exact from its new cursor.
TEST_F(LoopbackStreamingSystemTest, AClientLeavingAndComingBackMidStream) {
  LoopClient& first = addClient();
  LoopClient& second = addClient();
  attach(first);
  attach(second);
  stream(200);
  detach(second);
  stream(200);
  const std::uint32_t signalsAway = first.signals;
  attach(second);
  stream(300);
  EXPECT_GE(first.signals, signalsAway + 60) << "signalled each period all along";
  expectExactInput(first);
  expectExactInput(second);
  const std::vector<std::uint32_t> runs = runsOf(mixSets());
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs.back(), 3u) << "the returning client heard again";
  bool aloneBetween = false;
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    aloneBetween = aloneBetween || (runs[i] == 1u && runs[i - 1] == 3u);
  }
  EXPECT_TRUE(aloneBetween) << "the first client alone while the second was away";
}

// The device is pulled out while two clients stream: no bug check, every request comes back, both blocks are
// unlocked and nothing the driver allocated is left.
TEST_F(LoopbackStreamingSystemTest, ADeviceRemovedMidStreamLeavesNothingBehind) {
  LoopClient& first = addClient();
  LoopClient& second = addClient();
  attach(first);
  attach(second);
  stream(200);
  ASSERT_GT(first.input.size(), 0u);
  unplug();
  stream(20);
  EXPECT_EQ(first.process->addressSpace().lockedPages(), 0u);
  EXPECT_EQ(second.process->addressSpace().lockedPages(), 0u);
  EXPECT_EQ(log().find("was left"), std::string::npos) << log();
}

}  // namespace
}  // namespace systest
