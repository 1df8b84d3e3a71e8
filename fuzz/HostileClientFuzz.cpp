// Hostile clients: a class 2 device streams a ramp into tarvusb, and an honest stream client in its own process
// reads the input ring and plays its own ramp. A hostile process then does what the input says, one action per
// period of 4 ms of machine time: opens and closes files of every kind, sends I/O control requests with arbitrary
// buffers (attach records pointing anywhere in its memory, registrations with any handles), maps the shared part,
// writes into every block it can write (its own stream blocks, attached or not), tries to write anywhere in its
// read-only views of the shared part and to make them writable (both must fail), changes the protection of its
// blocks, frees them, and ends and starts again. Requests that reconfigure the stream for every client (channels,
// rates, the port, firmware, device controls) are left out: they change the honest client's audio by design.
//
// Once the hostile process has ended, the honest client streams on: every input frame it read must be the
// device's frame at that position, and the device must receive its ramp, bit-exact, once the hostile output is
// gone. A mismatch traps; a bug check, a sanitizer report or anything the driver leaves behind ends the run too.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMachine.h"
#include "StreamClient.h"
#include "engine/StreamInfoStruct.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "machine/AddressSpace.h"
#include "machine/Process.h"
#include "nt/GuardedAccess.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

using machine::AddressSpace;

constexpr LONGLONG kStepMs = 4;
constexpr std::uint32_t kTriggerFrames = 128;
constexpr std::uint32_t kChannels = 2;
constexpr std::size_t kMaxActions = 48;
constexpr std::size_t kSlots = 6;
constexpr std::size_t kMaxBlocks = 4;
constexpr ULONG kMaxLength = 512;
constexpr std::uint32_t kSharedBytes = 1577040;
// Streaming on after the hostile process has gone: the output frames of its last part must be the honest ramp.
constexpr LONGLONG kSettleMs = 40;
// The honest client streams this long before the hostile one begins, so that it holds its ring's geometry.
constexpr LONGLONG kLeadMs = 20;
constexpr LONGLONG kCheckedMs = 40;
constexpr std::uint32_t kCheckedFrames = 1024;
const char16_t* const kOpenNames[] = {u"", u"\\IO_ASIO", u"\\IO_SINGLE_INSTANCE", u"\\CONTROL", u"\\FW_UPDATE"};
constexpr ULONG kCodes[] = {VLIOCTL_READ_MANUFACTURER_STRING,
                            VLIOCTL_READ_PRODUCT_STRING,
                            VLIOCTL_GET_DEVICE_INFO,
                            VLIOCTL_GENERIC_REQUEST,
                            VLIOCTL_READ_STATUS_BLOCK,
                            VLIOCTL_TQ4XX_READ_MIXERSTUFF,
                            VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT,
                            VLIOCTL_VENDOR_ASYNC_OPEN,
                            VLIOCTL_GET_NOTIFICATION,
                            VLIOCTL_VENDOR_ASYNC_CLOSE,
                            VLIOCTL_READ_INTERFACE_VERSION,
                            VLIOCTL_VENDOR_ASYNC_TRIGGER_OUT,
                            VLIOCTL_VENDOR_ASYNC_TRIGGER_IN,
                            VLIOCTL_GET_DEVICE_CONTROLS,
                            VLIOCTL_GET_DEVICE_DESCRIPTOR,
                            VLIOCTL_GET_IS_USB2_DEVICE,
                            VLIOCTL_READ_DRIVER_VERSION,
                            VLIOCTL_SET_CLIENT_PID,
                            VLIOCTL_COUNT_OTHER_CLIENT_WITH_PID,
                            VLIOCTL_COUNT_CLIENTS,
                            VLIOCTL_HID_GET,
                            VLIOCTL_READ_LEVELINFO,
                            VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO,
                            VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION,
                            VLIOCTL_LEVELINFOEX_ATTACH,
                            VLIOCTL_LEVELINFOEX_DETACH,
                            VLIOCTL_LEVELINFOEX_READ,
                            VLIOCTL_READ_LEVELINFO_EXTENDED1,
                            VLIOCTL_READ_UC3_USER_FLASH_UC3};

void expect(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

enum class Action : std::uint8_t { open, close, request, attach, map, write, allocate, protect, free, restart, count };

// A memory range of the hostile process it may write into (when its pages allow); a view's range names the file it
// was mapped through, whose close unmaps it.
struct Range {
  std::uint8_t* base;
  std::size_t bytes;
  HANDLE file;
};

// The hostile process: its handles, its blocks (allocated as a stream client's) and its views of the shared part.
class Hostile {
 public:
  Hostile(std::u16string path, FuzzInput& input) : mPath(std::move(path)), mInput(input) {}
  ~Hostile() { end(); }

  void act() {
    const auto action = static_cast<Action>(mInput.below(static_cast<std::uint32_t>(Action::count)));
    fuzzing::runIn(mProcess, [&] { actHere(action); });
    if (action == Action::restart) {
      end();
      mProcess = machine::Process::create();
    }
  }

 private:
  void actHere(Action action) {
    switch (action) {
      case Action::open: {
        HANDLE& slot = mSlots[mInput.below(kSlots)];
        if (slot == nullptr) {
          const std::u16string name = mPath + kOpenNames[mInput.below(std::size(kOpenNames))];
          slot = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          slot = slot == INVALID_HANDLE_VALUE ? nullptr : slot;
        }
        break;
      }
      case Action::close: {
        HANDLE& slot = mSlots[mInput.below(kSlots)];
        if (slot != nullptr) {
          std::erase_if(mViews, [&](const Range& view) { return view.file == slot; });
          CloseHandle(slot);
          slot = nullptr;
        }
        break;
      }
      case Action::request:
        request(kCodes[mInput.below(std::size(kCodes))]);
        break;
      case Action::attach:
        attach();
        break;
      case Action::map:
        map();
        break;
      case Action::write:
        write();
        break;
      case Action::allocate:
        allocate();
        break;
      case Action::protect:
        protect();
        break;
      case Action::free:
        if (!mBlocks.empty()) {
          const std::size_t at = mInput.below(static_cast<std::uint32_t>(mBlocks.size()));
          space().free(mBlocks[at].base);
          mBlocks.erase(mBlocks.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case Action::restart:
      case Action::count:
        break;
    }
  }

  static AddressSpace& space() { return machine::Process::current().addressSpace(); }

  HANDLE slot() { return mSlots[mInput.below(kSlots)]; }

  // An address of the process's memory: one of its blocks at an offset, or any value now and then.
  std::uint64_t addressInMemory() {
    if (mBlocks.empty() || mInput.below(8) == 0) {
      return mInput.take<std::uint64_t>();
    }
    const Range& block = mBlocks[mInput.below(static_cast<std::uint32_t>(mBlocks.size()))];
    const std::size_t offset = mInput.below(4) == 0 ? mInput.below(static_cast<std::uint32_t>(block.bytes)) : 0;
    return reinterpret_cast<std::uintptr_t>(block.base + offset);
  }

  void request(ULONG code) {
    HANDLE handle = slot();
    std::vector<std::uint8_t> in = mInput.bytes(mInput.below(kMaxLength));
    const ULONG outLength = mInput.below(kMaxLength);
    std::vector<std::uint8_t> out = mInput.bytes(outLength);
    out.resize(outLength);
    // Records that carry handles get the process's own now and then.
    if (code == VLIOCTL_REGISTER_THREADED_CLIENT_AUDIO || code == VLIOCTL_REGISTER_THREADED_CLIENT_NOTIFICATION) {
      registration(out);
    }
    DWORD bytes = 0;
    DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                    out.empty() ? nullptr : out.data(), outLength, &bytes, nullptr);
    if (bytes > outLength) {
      __builtin_trap();
    }
  }

  void registration(std::vector<std::uint8_t>& out) {
    if (out.size() < sizeof(ThreadRegistration) || mInput.below(2) == 0) {
      return;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ThreadRegistration record{reinterpret_cast<ULONG_PTR>(GetCurrentThread()), reinterpret_cast<ULONG_PTR>(event)};
    std::memcpy(out.data(), &record, sizeof record);
  }

  // An attach record for one of its blocks (or anywhere), on one of its files.
  void attach() {
    const std::uint64_t address = addressInMemory();
    StreamInfoStruct record{mInput.below(3), static_cast<std::uint32_t>(address),
                            static_cast<std::uint32_t>(address >> 32)};
    DWORD bytes = 0;
    DeviceIoControl(slot(), VLIOCTL_TRANSMIT_STREAM_INFO_STRUCT, nullptr, 0, &record, sizeof record, &bytes, nullptr);
  }

  void map() {
    VnIOCTL record{24, VnIOCTL::kMapSharedPart, VnIOCTL::kMemoryTypeShared, kSharedBytes, 0, 0};
    DWORD bytes = 0;
    HANDLE file = slot();
    if (DeviceIoControl(file, VLIOCTL_GENERIC_REQUEST, &record, sizeof record, &record, sizeof record, &bytes,
                        nullptr)) {
      const auto view = static_cast<std::uintptr_t>(std::uint64_t{record.mResultHigh} << 32 | record.mResultLow);
      if (view != 0 && mViews.size() < kMaxBlocks) {
        mViews.push_back({reinterpret_cast<std::uint8_t*>(view), kSharedBytes, file});
      }
    }
  }

  // Any protection for a block or a view; a view never becomes writable.
  void protect() {
    std::vector<Range> ranges = mBlocks;
    ranges.insert(ranges.end(), mViews.begin(), mViews.end());
    if (ranges.empty()) {
      return;
    }
    const std::size_t which = mInput.below(static_cast<std::uint32_t>(ranges.size()));
    const auto protection = static_cast<AddressSpace::Protection>(mInput.below(3));
    const bool done = space().protect(ranges[which].base, ranges[which].bytes, protection);
    expect(!done || which < mBlocks.size() || protection != AddressSpace::Protection::readWrite);
  }

  // Bytes into a block, where its pages let it write: anywhere, in the words near its end, or over the ring frames
  // written last (a block holds its own ring first). Into a view, the same places or the whole of it: every write
  // there meets an access violation.
  void write() {
    std::vector<Range> ranges = mBlocks;
    ranges.insert(ranges.end(), mViews.begin(), mViews.end());
    if (ranges.empty()) {
      return;
    }
    const std::size_t which = mInput.below(static_cast<std::uint32_t>(ranges.size()));
    const bool view = which >= mBlocks.size();
    const Range& range = ranges[which];
    const std::uint32_t place = mInput.below(3);
    std::size_t offset = 0;
    if (place == 0) {
      offset = mInput.below(static_cast<std::uint32_t>(range.bytes));
    } else if (place == 1 || view) {
      const std::size_t tail = std::min<std::size_t>(range.bytes, 8192);
      offset = range.bytes - tail + mInput.below(static_cast<std::uint32_t>(tail));
    } else {
      offset = recentFrame(range, mInput.below(256));
    }
    std::vector<std::uint8_t> bytes = mInput.bytes(1 + mInput.below(64));
    if (view && mInput.below(4) == 0) {
      offset = 0;
      bytes.resize(range.bytes, 0xA5);
    }
    const std::size_t count = std::min(bytes.size(), range.bytes - std::min(offset, range.bytes));
    std::uint8_t* at = range.base + offset;
    if (view) {
      expect(count == 0 || (!space().isAccessible(at, count, AddressSpace::Access::write) &&
                            nt::guardedCopyToUser(at, bytes.data(), count) == STATUS_ACCESS_VIOLATION));
      return;
    }
    if (count != 0 && space().isAccessible(at, count, AddressSpace::Access::write)) {
      for (std::size_t i = 0; i < count; ++i) {
        static_cast<volatile std::uint8_t*>(at)[i] = bytes[i];
      }
    }
  }

  // The offset in a block of its ring's frame back frames before the ring's write position; the ring's words are
  // read only where they are readable.
  static std::size_t recentFrame(const Range& range, std::uint32_t back) {
    if (range.bytes < sizeof(AudioSM) ||
        !space().isAccessible(range.base, sizeof(AudioSM), AddressSpace::Access::read)) {
      return 0;
    }
    const volatile AudioSM& ring = *reinterpret_cast<const volatile AudioSM*>(range.base);
    const std::uint32_t frames = ring.mRingFrames;
    const std::uint32_t channels = ring.nChannels;
    if (frames == 0 || channels == 0 || channels > AudioSM::MaxChannels ||
        std::uint64_t{frames} * channels * 4 > AudioSM::InterleavedBytes) {
      return 0;
    }
    const std::uint32_t frame = (ring.mWritePosition - back) % frames;
    return std::size_t{frame} * channels * 4;
  }

  // A stream block prepared as a client's, or a block of any size.
  void allocate() {
    if (mBlocks.size() >= kMaxBlocks) {
      return;
    }
    const std::size_t bytes = mInput.below(4) == 0 ? 1 + mInput.below(0x10000) : sizeof(ClientStreamSM);
    auto* base = static_cast<std::uint8_t*>(space().allocate(bytes));
    if (base == nullptr) {
      return;
    }
    if (bytes == sizeof(ClientStreamSM)) {
      auto* block = reinterpret_cast<ClientStreamSM*>(base);
      block->mTriggerFrames = mInput.below(1024);
      block->mReadCursor = -1;
      block->mAttachRequest = mInput.below(2);
    }
    mBlocks.push_back({base, bytes, nullptr});
  }

  // The process exits: its handles close in its context, as an exiting process runs down its handle table (a
  // registration's reference to one of its threads must not keep it), then its memory goes with its address space.
  void end() {
    fuzzing::runIn(mProcess, [] { machine::Process::current().handles().closeAll(); });
    mSlots = {};
    mBlocks.clear();
    mViews.clear();
    fuzzing::endProcess(mProcess);
  }

  const std::u16string mPath;
  FuzzInput& mInput;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  std::array<HANDLE, kSlots> mSlots{};
  std::vector<Range> mBlocks;
  std::vector<Range> mViews;
};

// The interleaved host words the device sent in its input packets, in order.
std::vector<std::uint32_t> deviceInput(const hardware::IsoStreams& streams, UCHAR address) {
  std::vector<std::uint32_t> words;
  const hardware::IsoSampleFormat format{kChannels, 4};
  for (const hardware::IsoPacketRecord& packet : streams.packets(address)) {
    for (std::size_t at = 0; at + format.sampleBytes <= packet.bytes.size(); at += format.sampleBytes) {
      words.push_back(format.read(&packet.bytes[at]));
    }
  }
  return words;
}

// Every frame the client read is the device's input frame of that position in the stream.
void expectExactInput(const fuzzing::StreamClient& client, const std::vector<std::uint32_t>& sent) {
  const std::size_t first = std::size_t{client.firstFrame()} * kChannels;
  expect(client.channels() == kChannels && client.overruns() == 0);
  expect(client.input().size() >= 2 * kChannels * kTriggerFrames);
  expect(first + client.input().size() <= sent.size());
  for (std::size_t i = 0; i < client.input().size(); ++i) {
    expect(client.input()[i] == sent[first + i]);
  }
}

// The last output frames the device received are the client's ramp alone.
void expectOwnOutputAtTheEnd(const std::vector<ULONG>& received, std::uint32_t frames) {
  const std::uint32_t total = static_cast<std::uint32_t>(received.size() / kChannels);
  expect(total > frames);
  for (std::uint32_t q = total - frames; q < total; ++q) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      expect(received[q * kChannels + c] == static_cast<ULONG>(fuzzing::StreamClient::rampOf(1, q, c)) << 8);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::keepDriverImageLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  hardware::FamilyModel family = hardware::familyModel(hardware::FamilyKey::classCompliant2);
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.key);
  const UCHAR in = family.role(hardware::EndpointUse::audioIn)->address;
  const UCHAR out = family.role(hardware::EndpointUse::audioOut)->address;
  std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(family);
  streams->setLogCapacity(1 << 16);
  for (UCHAR address : {in, out}) {
    streams->setFormat(address, {kChannels, 4});
  }
  fuzzing::FuzzMachine& machine = fuzzing::machineForInput();
  machine.bind(identity.idVendor, identity.idProduct);
  machine.plug(family.device);
  const std::u16string path = machine.interfacePath();
  expect(machine.isStarted() && !path.empty());
  {
    fuzzing::StreamClient honest(path, 1, kTriggerFrames);
    expect(honest.open() && honest.attach());
    for (LONGLONG at = 0; at < kLeadMs; at += kStepMs) {
      fuzzing::sleepMs(kStepMs);
      honest.serve();
    }
    expect(honest.channels() == kChannels);
    {
      Hostile hostile(path, input);
      for (std::size_t n = 0; n < kMaxActions && !input.empty(); ++n) {
        // Halfway between two turns of the honest client, over frames written since its last turn.
        fuzzing::sleepMs(kStepMs / 2);
        hostile.act();
        fuzzing::sleepMs(kStepMs / 2);
        honest.serve();
      }
    }
    for (LONGLONG at = 0; at < kSettleMs + kCheckedMs; at += kStepMs) {
      fuzzing::sleepMs(kStepMs);
      honest.serve();
    }
    expectExactInput(honest, deviceInput(*streams, in));
    expectOwnOutputAtTheEnd(streams->receivedSamples(out), kCheckedFrames);
    honest.detach();
  }
  machine.unplug();
  return 0;
}
