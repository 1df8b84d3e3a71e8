/*
 * Decodes a byte string into a simulated device that misbehaves as scripted, and offers a writer
 * that produces such strings. The input is a family byte, a removal time and then records of tag,
 * 16-bit length and payload; these replace descriptors or add rules and faults to the family's
 * normal shape. Values are reduced into range and missing bytes read as 0, so decoding has no
 * error path. The model is built once all records are read, then the streams are attached, then
 * the control and endpoint rules. Reader and writer must keep the same field order and widths.
 */
#include "hardware/HostileDevice.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <utility>

#include "HostileEndpoint.h"

namespace hardware {

namespace {

// These limits bound the memory and simulated time that one input can ask for.
constexpr SIZE_T kMaxRecords = 64;
constexpr SIZE_T kMaxDeviceBytes = 64;
constexpr SIZE_T kMaxConfigurations = 4;
constexpr SIZE_T kMaxConfigurationBytes = 2048;
constexpr SIZE_T kMaxStringBytes = 255;
constexpr SIZE_T kMaxAnswers = 4;
constexpr SIZE_T kMaxRules = 16;
constexpr ULONG kMaxPacketBytes = 4096;
constexpr SIZE_T kMaxPatternBytes = 64;
constexpr ULONG kMaxLateFrames = 200;
constexpr ULONG kMaxAnswerBytes = 4096;
constexpr ULONG kMaxReturnMs = 500;
constexpr LONG kMaxPpm = 1000;
// Kinds are reduced modulo these counts, so they must grow with the kinds themselves.
constexpr UCHAR kBusFaultKinds = 11;
constexpr UCHAR kIsoFaultKinds = 8;
constexpr ULONG kReturnStepMs = 4;

// Bytes taken off the front while they last; what is asked beyond the end reads as 0 or is cut.
class Reader {
 public:
  explicit Reader(std::span<const BYTE> bytes) : mBytes(bytes) {}

  bool empty() const { return mBytes.empty(); }
  BYTE byte() {
    if (mBytes.empty()) {
      return 0;
    }
    const BYTE value = mBytes.front();
    mBytes = mBytes.subspan(1);
    return value;
  }
  USHORT word() {
    // The low byte is read in a statement of its own because the operands of | have no fixed
    // evaluation order. dword() does the same with its words.
    const USHORT low = byte();
    return static_cast<USHORT>(low | byte() << 8);
  }
  ULONG dword() {
    const ULONG low = word();
    return low | static_cast<ULONG>(word()) << 16;
  }
  // The result is a view into the input, shorter than asked where the bytes run out. copy() gives
  // bytes that outlive it.
  std::span<const BYTE> take(SIZE_T count) {
    const SIZE_T n = std::min(count, mBytes.size());
    const std::span<const BYTE> taken = mBytes.first(n);
    mBytes = mBytes.subspan(n);
    return taken;
  }
  std::vector<BYTE> copy(SIZE_T count) {
    const std::span<const BYTE> taken = take(count);
    return {taken.begin(), taken.end()};
  }

 private:
  std::span<const BYTE> mBytes;
};

// Bits above the low 16 are dropped.
void putWord(std::vector<BYTE>& out, ULONG value) {
  out.push_back(static_cast<BYTE>(value & 0xFF));
  out.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
}

void putDword(std::vector<BYTE>& out, ULONG value) {
  putWord(out, value & 0xFFFF);
  putWord(out, value >> 16);
}

std::vector<BYTE> cut(std::span<const BYTE> bytes, SIZE_T most) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), most))};
}

// The header is 7 bytes, read in full before the mask decides which fields count. A mask of 3
// matches on request type and request and leaves value and index open.
HostileControlRule controlRule(Reader& in) {
  HostileControlRule rule;
  const BYTE requestType = in.byte();
  const BYTE request = in.byte();
  const BYTE mask = in.byte();
  const USHORT value = in.word();
  const USHORT index = in.word();
  rule.match = {(mask & 1) != 0 ? std::optional<UCHAR>(requestType) : std::nullopt,
                (mask & 2) != 0 ? std::optional<UCHAR>(request) : std::nullopt,
                (mask & 4) != 0 ? std::optional<USHORT>(value) : std::nullopt,
                (mask & 8) != 0 ? std::optional<USHORT>(index) : std::nullopt};
  // Each round takes at least the outcome byte, so the loop ends with the payload.
  while (!in.empty() && rule.answers.size() < kMaxAnswers) {
    HostileControlRule::Answer answer;
    answer.outcome = static_cast<HostileControlRule::Outcome>(in.byte() % 4);
    // The inner read takes the length byte, the outer one that many data bytes, or fewer at the
    // end.
    answer.data = in.copy(in.byte());
    rule.answers.push_back(std::move(answer));
  }
  if (rule.answers.empty()) {
    // The handler indexes with size() - 1, so there must be at least one answer.
    rule.answers.emplace_back();
  }
  return rule;
}

HostileEndpointRule endpointRule(Reader& in) {
  HostileEndpointRule rule;
  rule.address = in.byte();
  rule.outcome = static_cast<EndpointOutcome>(in.byte() % 4);
  rule.first = in.word();
  rule.count = in.word();
  rule.length = std::min<ULONG>(in.word(), kMaxPacketBytes);
  // The pattern is whatever remains of the payload, up to 64 bytes, and may be empty.
  rule.pattern = in.copy(kMaxPatternBytes);
  return rule;
}

HostileBusFault busFault(Reader& in) {
  HostileBusFault fault;
  const BYTE flags = in.byte();
  // One byte serves two purposes: the request code for a control fault with flag 2, otherwise the
  // endpoint address.
  const BYTE target = in.byte();
  fault.control = (flags & 1) != 0;
  fault.request = fault.control && (flags & 2) != 0 ? std::optional<UCHAR>(target) : std::nullopt;
  fault.address = target;
  fault.kind = in.byte() % kBusFaultKinds;
  // Left unbounded here; the decoder calls boundAmount next, since the limit depends on the kind.
  fault.amount = in.word();
  fault.status = in.dword();
  const BYTE times = in.byte();
  // A count of 0 stands for a fault without a practical end.
  fault.times = times == 0 ? 0xFFFFFFFF : times;
  return fault;
}

IsoFault isoFault(Reader& in) {
  IsoFault fault;
  fault.address = in.byte();
  // Keeps the frame within the longest removal time the format allows.
  fault.frame = in.word() % (HostileDevice::kMaxRemovalMs + 1);
  fault.microframe = in.byte() & 7;
  fault.kind = static_cast<IsoFaultKind>(in.byte() % kIsoFaultKinds);
  fault.value = in.dword();
  // For this kind the value is the time off the bus, held to 500 ms; for the others it is passed
  // on as read.
  if (fault.kind == IsoFaultKind::leaveBus) {
    fault.value %= kMaxReturnMs + 1;
  }
  // A count of 0 becomes 1, so the fault covers at least one packet.
  fault.packets = std::max<ULONG>(in.byte(), 1);
  return fault;
}

HostileSettings settingsOf(Reader& in) {
  HostileSettings settings;
  const BYTE flags = in.byte();
  settings.speed = (flags & 1) != 0 ? UsbSpeed::full : UsbSpeed::high;
  // The word is taken as signed before it is widened: 0xFF9C means -100 ppm, not 65436.
  settings.clockPpm = std::clamp<LONG>(static_cast<SHORT>(in.word()), -kMaxPpm, kMaxPpm);
  // Read even without flag 2, so the layout does not depend on the flags. With it, the value wraps
  // to 0 to 15 frames.
  const BYTE loopback = in.byte();
  if ((flags & 2) != 0) {
    settings.loopbackFrames = loopback % 16;
  }
  return settings;
}

// Bounds a bus fault's amount to what keeps the run short: frames for late and delayed, bytes otherwise.
void boundAmount(HostileBusFault& fault) {
  constexpr UCHAR kLate = 7;
  constexpr UCHAR kDelayed = 8;
  // An amount of 1000 becomes 196 frames for a late fault (1000 % 201) but stays 1000 bytes for
  // other kinds.
  fault.amount = fault.kind == kLate || fault.kind == kDelayed ? fault.amount % (kMaxLateFrames + 1)
                                                               : fault.amount % (kMaxAnswerBytes + 1);
}

ControlAnswer answerOf(UsbDeviceModel& device, const HostileControlRule::Answer& answer) {
  switch (answer.outcome) {
    case HostileControlRule::Outcome::ack:
      return ControlAnswer::bytes(answer.data);
    case HostileControlRule::Outcome::stall:
      return ControlAnswer::stall();
    case HostileControlRule::Outcome::notResponding:
      return ControlAnswer::notResponding();
    case HostileControlRule::Outcome::leaveBus:
      break;
  }
  // For leaveBus the first data byte is the return delay in 4 ms steps: 25 means 100 ms, while 0
  // or no data means no return time.
  const BYTE returnStep = answer.data.empty() ? 0 : answer.data.front();
  device.leaveBus(returnStep == 0 ? std::nullopt : std::optional<ULONG>(returnStep * kReturnStepMs));
  // The device has just left the bus, so this request itself goes unanswered.
  return ControlAnswer::notResponding();
}

void installControlRule(UsbDeviceModel& device, HostileControlRule rule) {
  // The count is shared because a stored handler may be copied, and copies must continue one
  // sequence.
  auto calls = std::make_shared<std::atomic<ULONG>>(0);
  // The handler lives in the device: it holds the device by address, not by reference count.
  UsbDeviceModel* owner = &device;
  const ControlMatch match = rule.match;
  device.onControl(match, [owner, calls, answers = std::move(rule.answers)](const ControlRequest&) {
    const ULONG call = calls->fetch_add(1);
    // Answers are used in order and the last one repeats: with two of them, calls 0, 1, 2 get
    // answers 0, 1, 1.
    return answerOf(*owner, answers[std::min<SIZE_T>(call, answers.size() - 1)]);
  });
}

void installEndpointRules(FamilyModel& family, const std::vector<HostileEndpointRule>& rules) {
  // Rules for the same address are gathered in input order, so one scripted endpoint holds them
  // all.
  std::map<UCHAR, std::vector<HostileEndpointRule>> byAddress;
  for (const HostileEndpointRule& rule : rules) {
    byAddress[rule.address].push_back(rule);
  }
  for (auto& [address, endpointRules] : byAddress) {
    // The family's normal endpoint is passed along, or null if the family has none at this
    // address.
    auto scripted = std::make_shared<HostileEndpoint>(family.endpoint(address), std::move(endpointRules));
    if ((address & 0x80) != 0) {
      family.device->attachSource(address, scripted);
    } else {
      family.device->attachSink(address, scripted);
    }
  }
}

}  // namespace

// Reads idVendor from the raw bytes, low byte first. A record may have replaced the descriptor
// with a shorter one, hence the size check and the result 0.
USHORT HostileDevice::vendor() const {
  const std::vector<BYTE>& device = family.device->descriptors().device;
  return device.size() >= 10 ? static_cast<USHORT>(device[8] | device[9] << 8) : 0;
}

USHORT HostileDevice::product() const {
  const std::vector<BYTE>& device = family.device->descriptors().device;
  return device.size() >= 12 ? static_cast<USHORT>(device[10] | device[11] << 8) : 0;
}

HostileDevice decodeHostileDevice(std::span<const BYTE> bytes) {
  Reader in(bytes);
  // Any byte selects a family, which needs the key values to run from 0 without gaps up to the
  // size of the table.
  const auto key = static_cast<FamilyKey>(in.byte() % std::size(kFamilyIdentities));
  const ULONG removalMs = in.word() % (HostileDevice::kMaxRemovalMs + 1);
  FamilyShape shape = familyShape(key);
  bool configurationsReplaced = false;
  std::vector<HostileControlRule> controls;
  std::vector<HostileEndpointRule> endpoints;
  std::vector<HostileBusFault> busFaults;
  std::vector<IsoFault> isoFaults;
  HostileSettings settings;
  // The family's own speed holds unless a settings record follows, which replaces all settings at
  // once.
  settings.speed = shape.speed;
  for (SIZE_T n = 0; n < kMaxRecords && !in.empty(); ++n) {
    const auto tag = static_cast<HostileRecord>(in.byte());
    // The payload gets its own reader, so a malformed record cannot consume bytes of the next one.
    // Unread payload is skipped, as are records with an unknown tag.
    Reader payload(in.take(in.word()));
    switch (tag) {
      case HostileRecord::device:
        shape.descriptors.device = payload.copy(kMaxDeviceBytes);
        break;
      case HostileRecord::configuration:
        // The first configuration record discards the family's configurations; later ones add to
        // the new list, up to four.
        if (!configurationsReplaced) {
          shape.descriptors.configurations.clear();
          configurationsReplaced = true;
        }
        if (shape.descriptors.configurations.size() < kMaxConfigurations) {
          shape.descriptors.configurations.push_back(payload.copy(kMaxConfigurationBytes));
        }
        break;
      case HostileRecord::string: {
        const BYTE index = payload.byte();
        // A later record for the same index replaces the earlier one, and an empty payload leaves
        // an empty descriptor.
        shape.descriptors.strings[index] = payload.copy(kMaxStringBytes);
        break;
      }
      case HostileRecord::control:
        if (controls.size() < kMaxRules) {
          // Records past the limit are dropped whole; their bytes have already been taken from the
          // input.
          controls.push_back(controlRule(payload));
        }
        break;
      case HostileRecord::endpoint:
        if (endpoints.size() < kMaxRules) {
          endpoints.push_back(endpointRule(payload));
        }
        break;
      case HostileRecord::busFault:
        if (busFaults.size() < kMaxRules) {
          busFaults.push_back(busFault(payload));
          boundAmount(busFaults.back());
        }
        break;
      case HostileRecord::isoFault:
        if (isoFaults.size() < kMaxRules) {
          isoFaults.push_back(isoFault(payload));
        }
        break;
      case HostileRecord::settings:
        settings = settingsOf(payload);
        break;
    }
  }
  // The speed must be set before the shape is consumed, as the device model is created with it.
  shape.speed = settings.speed;
  // The stream members start as null because attaching needs the finished family, which exists
  // only once this object does.
  HostileDevice device{
      familyModel(key, std::move(shape)), nullptr, nullptr, std::move(busFaults), std::move(isoFaults), removalMs};
  device.iso = IsoStreams::attach(device.family);
  device.iso->setClockPpm(settings.clockPpm);
  device.iso->setLoopback(settings.loopbackFrames);
  device.iso->setBusSpeed(settings.speed);
  device.bulk = BulkStreams::attach(device.family);
  // Installed last, after the family's own handlers and the streams. Each handler keeps the
  // address of the device model, which has shared ownership on the heap, so returning this object
  // does not move it.
  for (HostileControlRule& rule : controls) {
    installControlRule(*device.family.device, std::move(rule));
  }
  installEndpointRules(device.family, endpoints);
  return device;
}

// Writes the fixed 3-byte header. The removal time keeps its low 16 bits, and the decoder reduces
// it further.
HostileDeviceWriter::HostileDeviceWriter(FamilyKey key, ULONG removalMs) {
  mBytes.push_back(static_cast<BYTE>(key));
  putWord(mBytes, removalMs);
}

// A set without configurations writes no such record, so the decoder then keeps those of the
// family.
HostileDeviceWriter& HostileDeviceWriter::descriptorsOf(const DeviceDescriptors& descriptors) {
  record(HostileRecord::device, descriptors.device);
  for (const std::vector<BYTE>& configuration : descriptors.configurations) {
    record(HostileRecord::configuration, configuration);
  }
  // The index goes in front of the text, as the decoder takes it off first.
  for (const auto& [index, text] : descriptors.strings) {
    std::vector<BYTE> payload{index};
    payload.insert(payload.end(), text.begin(), text.end());
    record(HostileRecord::string, payload);
  }
  return *this;
}

HostileDeviceWriter& HostileDeviceWriter::record(HostileRecord tag, std::span<const BYTE> payload) {
  // The length field has 16 bits, so a longer payload is cut to keep length and bytes in step.
  const std::vector<BYTE> kept = cut(payload, 0xFFFF);
  mBytes.push_back(static_cast<BYTE>(tag));
  putWord(mBytes, static_cast<ULONG>(kept.size()));
  mBytes.insert(mBytes.end(), kept.begin(), kept.end());
  return *this;
}

// Mirrors controlRule: unset fields are written as 0 with their mask bit clear, which keeps the
// header at 7 bytes.
HostileDeviceWriter& HostileDeviceWriter::control(const HostileControlRule& rule) {
  std::vector<BYTE> payload{rule.match.requestType.value_or(0), rule.match.request.value_or(0),
                            static_cast<BYTE>((rule.match.requestType ? 1 : 0) | (rule.match.request ? 2 : 0) |
                                              (rule.match.value ? 4 : 0) | (rule.match.index ? 8 : 0))};
  putWord(payload, rule.match.value.value_or(0));
  putWord(payload, rule.match.index.value_or(0));
  for (const HostileControlRule::Answer& answer : rule.answers) {
    // The answer's length is a single byte, so data stops at 255 bytes.
    const std::vector<BYTE> data = cut(answer.data, 0xFF);
    payload.push_back(static_cast<BYTE>(answer.outcome));
    payload.push_back(static_cast<BYTE>(data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
  }
  return record(HostileRecord::control, payload);
}

HostileDeviceWriter& HostileDeviceWriter::endpoint(const HostileEndpointRule& rule) {
  std::vector<BYTE> payload{rule.address, static_cast<BYTE>(rule.outcome)};
  putWord(payload, rule.first);
  putWord(payload, rule.count);
  putWord(payload, rule.length);
  // The pattern goes last because it has no length of its own; the end of the record closes it.
  payload.insert(payload.end(), rule.pattern.begin(), rule.pattern.end());
  return record(HostileRecord::endpoint, payload);
}

HostileDeviceWriter& HostileDeviceWriter::busFault(const HostileBusFault& fault) {
  std::vector<BYTE> payload{static_cast<BYTE>((fault.control ? 1 : 0) | (fault.request ? 2 : 0)),
                            fault.request.value_or(fault.address), fault.kind};
  putWord(payload, fault.amount);
  putDword(payload, fault.status);
  // Counts of 255 and more are written as 0, which decodes as endless: 300 comes back as
  // 0xFFFFFFFF.
  payload.push_back(fault.times >= 0xFF ? 0 : static_cast<BYTE>(fault.times));
  return record(HostileRecord::busFault, payload);
}

HostileDeviceWriter& HostileDeviceWriter::isoFault(const IsoFault& fault) {
  std::vector<BYTE> payload{fault.address};
  putWord(payload, fault.frame);
  payload.push_back(fault.microframe);
  payload.push_back(static_cast<BYTE>(fault.kind));
  putDword(payload, fault.value);
  // Larger counts stop at 255 rather than wrapping to a small number.
  payload.push_back(static_cast<BYTE>(std::min<ULONG>(fault.packets, 0xFF)));
  return record(HostileRecord::isoFault, payload);
}

HostileDeviceWriter& HostileDeviceWriter::settings(const HostileSettings& settings) {
  std::vector<BYTE> payload{
      static_cast<BYTE>((settings.speed == UsbSpeed::full ? 1 : 0) | (settings.loopbackFrames ? 2 : 0))};
  // A negative value goes out as its low 16 bits: -100 becomes 0xFF9C, and settingsOf restores the
  // sign.
  putWord(payload, static_cast<ULONG>(settings.clockPpm) & 0xFFFF);
  payload.push_back(static_cast<BYTE>(settings.loopbackFrames.value_or(0)));
  return record(HostileRecord::settings, payload);
}

}  // namespace hardware
