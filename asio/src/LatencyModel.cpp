/*
 * Computes a stream's latencies in frames and maps performance modes to index numbers.
 * calcLatencies picks one rule by device identity; the rule reads bufferFrames from the record,
 * which the caller must have set, and fills in the output offset and the two latencies. In each
 * rule, input and output latency add up to the output offset plus a constant for the device or
 * rate, so a change to the input share moves the output share the other way. The arithmetic is in
 * whole frames, and divisions drop the remainder.
 */
#include "LatencyModel.h"

#include <iterator>

#include "LatencyDevices.h"

namespace {

// The operations marked signed reinterpret the 32-bit word (modulo 2^32) and divide as signed numbers.
int32_t asSigned(uint32_t value) {
  return static_cast<int32_t>(value);
}

// Halvings of the buffer until it is at most 32 frames.
uint32_t halvingsTo32(uint32_t frames) {
  uint32_t count = 0;
  for (int32_t f = asSigned(frames); f > 32; f /= 2) {
    ++count;
  }
  return count;
}

// The smallest multiple of step not below frames; a step of 0 counts as 1, so that a rate of 0 cannot stall.
uint32_t coverInSteps(uint32_t frames, uint32_t step) {
  step = step == 0 ? 1 : step;
  uint32_t steps = frames / step;
  if (steps * step < frames) {
    ++steps;
  }
  return steps * step;
}

// For example, a device on none of the special lists, without the interrupt flag, at 48000 with
// mode 1, 3 and 256 frames: k is 3, the period 48 and the base 340. The offset is 256 + 384 - 32 =
// 608, the input latency 48 + 256 + 4 = 308 and the output latency 608 + 340 - 308 = 640.
void ruleGeneric(const PerformanceMode& mode, const DeviceIdentity& identity, uint32_t firmware, LatencyRecord& r,
                 uint32_t rate, bool interrupt) {
  const uint32_t len = mode.mUsbLen;
  const uint32_t num = mode.mUsbNum;
  const uint32_t frames = r.bufferFrames;
  const uint32_t k = halvingsTo32(frames);
  const uint32_t period = rate * len / 1000;
  uint32_t offset = 0;
  uint32_t base = rate >= 176400 ? 331 : rate >= 88200 ? 359 : 340;
  if (interrupt) {
    offset = frames + (num + 1) * period + period + frames / 4;
    base = 10;
  }
  if (identity.isZelm192Device()) {
    const bool own = LatencyDevices::hasOwnZelm192Constant(identity, firmware);
    // Replaces whichever base was chosen above, the interrupt value of 10 included. From 176400
    // up, the device's own constant makes no difference.
    base = rate >= 176400 ? 331 : rate >= 88200 ? (own ? 209 : 359) : (own ? 140 : 340);
  }
  if (offset == 0) {
    offset = frames + (rate * (len * num + 1 + len) + k * rate * len) / 1000 - 32;
  }
  uint32_t half = 0;
  if (LatencyDevices::isStudioLatencyDevice(identity)) {
    base -= rate == 44100    ? 184
            : rate == 48000  ? 198
            : rate == 88200  ? 135
            : rate == 96000  ? 115
            : rate == 176400 ? 187
            : rate == 192000 ? 173
                             : 0;
    offset += 30;
    half = offset / 2;
  }
  r.outputOffset = offset;
  r.inputLatency = period + half + frames + rate / 10000;
  r.outputLatency = offset + base - r.inputLatency;
}

// Everything at 48000 frames per second, whatever the rate.
void ruleSpanholt1(const PerformanceMode& mode, LatencyRecord& r) {
  const uint32_t len = mode.mUsbLen;
  const uint32_t num = mode.mUsbNum;
  const uint32_t frames = r.bufferFrames;
  const uint32_t k = halvingsTo32(frames);
  const uint32_t period = len * 48000 / 1000;
  r.outputOffset = frames + ((len * num + 1 + len) * 48000 + k * 48000 * len) / 1000 - 32;
  r.inputLatency = period + 236 + frames + 4;
  r.outputLatency = r.outputOffset + 464 - r.inputLatency;
}

// For example, mode 1, 3 with 256 frames and the constant 166: the offset is 582, and the input
// starts at 288 + 4 = 292, which leaves 290 for the output. Half of 166 goes to each side, giving
// 375 and 373.
void ruleSpanholt2(const PerformanceMode& mode, const DeviceIdentity& identity, LatencyRecord& r) {
  const uint32_t len = mode.mUsbLen;
  const uint32_t num = mode.mUsbNum;
  const uint32_t frames = r.bufferFrames;
  const uint32_t step = len * 48;
  r.outputOffset = len * (num + 1) * 48 + 86 + frames + len * 48;
  uint32_t input = coverInSteps(frames, step);
  // The input side counts at least one full step, even for a buffer of zero frames.
  input = (input < step ? step : input) + 4;
  uint32_t output = r.outputOffset - input;
  const uint32_t x = LatencyDevices::spanholt2Constant(identity);
  input += x / 2;
  // The output takes the odd frame: 201 is split into 100 and 101, so nothing of the constant is
  // lost.
  output += x - x / 2;
  r.inputLatency = input;
  r.outputLatency = output;
}

struct Z2Row {
  uint32_t rate;
  int32_t t;
  uint32_t c;
  uint32_t d;
};
constexpr Z2Row kZ2Rows[] = {{44100, -5, 32, 42}, {48000, 3, 32, 43},    {88200, 24, 64, 49},
                             {96000, 44, 64, 52}, {176400, 64, 128, 81}, {192000, 100, 128, 87}};
constexpr Z2Row kZ2Other = {0, 0, 32, 42};

void ruleZelmIsochronous(const PerformanceMode& mode, LatencyRecord& r, uint32_t rate) {
  Z2Row row = kZ2Other;
  for (const Z2Row& candidate : kZ2Rows) {
    // Keeps the current row unless the rate matches exactly, so a rate outside the table ends with
    // kZ2Other.
    row = candidate.rate == rate ? candidate : row;
  }
  const uint32_t frames = r.bufferFrames;
  const uint32_t period = rate * mode.mUsbLen / 1000;
  // A negative t wraps when converted, but the unsigned sum wraps back, so -5 really takes five
  // frames off.
  uint32_t offset = static_cast<uint32_t>(row.t) + mode.mUsbNum * period + 3 * frames;
  // Adds one millisecond of frames for each halving until q reaches 0. With 256 frames at 48000, q
  // runs 8, 4, 2, 1, which adds 4 * 48 = 192.
  for (int32_t q = asSigned(frames) / asSigned(row.c); q > 0; q /= 2) {
    offset += rate / 1000;
  }
  r.outputOffset = offset;
  r.inputLatency = coverInSteps(frames, period) + rate / 10000;
  r.outputLatency = row.d + offset - r.inputLatency;
}

struct Z1Row {
  uint32_t rate;
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t e;
};
constexpr Z1Row kZ1Rows[] = {{44100, 48, 32, 50, 159},  {48000, 56, 32, 55, 173},     {88200, 96, 64, 85, 334},
                             {96000, 104, 64, 90, 366}, {176400, 184, 128, 172, 666}, {192000, 200, 128, 210, 702}};

constexpr uint32_t kMicroseconds = 1000000;

void ruleZelmInterrupt(const PerformanceMode& mode, LatencyRecord& r, uint32_t rate) {
  // An unknown rate keeps the 44100 row.
  Z1Row row = kZ1Rows[0];
  for (const Z1Row& candidate : kZ1Rows) {
    row = candidate.rate == rate ? candidate : row;
  }
  const uint32_t len = mode.mUsbLen;
  const uint32_t num = mode.mUsbNum;
  const uint32_t frames = r.bufferFrames;
  uint32_t offset = 0;
  uint32_t total = 0;
  // Mode 1, 3 has a formula of its own and skips the comparison with lower rates. At 48000 with
  // 256 frames, the offset is 173 - 32 + 256 + 112 + 56 = 565 and the total is 565 + 55 = 620.
  if (len == 1 && num == 3) {
    offset = row.e - row.b + frames;
    if (row.b < frames) {
      offset += (frames - row.b) / 2;
    }
    offset += row.a;
    total = offset + row.c;
  } else {
    offset = len * row.a * num + (frames * 4) / 3 + (len * 3 * rate) / 2000;
    if (len > 3 || num > 3) {
      offset += (frames * (len - 1)) / 4;
    }
    total = offset + row.c;
    if (asSigned(rate) > 48000) {
      // Never less, in time, than the same settings at 48000 Hz or below with the buffer scaled alike.
      int32_t lowRate = asSigned(rate);
      // A copy, so that the trial run leaves the caller's record alone. Rate and buffer are halved
      // together: 192000 with 1024 frames is compared with 48000 and 256. The reduced rate is at
      // most 48000, so the inner call does not recurse again.
      LatencyRecord low = r;
      while (lowRate > 48000) {
        lowRate /= 2;
        low.bufferFrames /= 2;
      }
      ruleZelmInterrupt(mode, low, static_cast<uint32_t>(lowRate));
      // Each product wraps in 32 bits and is divided as a signed number; the difference is taken unsigned, so
      // that nothing overflows a signed word.
      const int32_t lowTime = asSigned((low.inputLatency + low.outputLatency) * kMicroseconds) / lowRate;
      const int32_t time = asSigned(total * kMicroseconds) / asSigned(rate);
      const int32_t shortfall = asSigned(static_cast<uint32_t>(lowTime) - static_cast<uint32_t>(time));
      if (shortfall > 0) {
        const uint32_t grow = static_cast<uint32_t>(shortfall) * rate / kMicroseconds;
        // Offset and total grow by the same amount, which keeps the constant between them intact.
        offset += grow;
        total += grow;
      }
    }
  }
  r.outputOffset = offset;
  // The input gets two fifths, rounded down, and the output the rest, so the two always add up to
  // the total: 620 is split into 248 and 372.
  r.inputLatency = static_cast<uint32_t>(asSigned(total * 2) / 5);
  r.outputLatency = total - r.inputLatency;
}

}  // namespace

void calcLatencies(const PerformanceMode& mode, const DeviceIdentity& identity, uint32_t firmwareVersion,
                   LatencyRecord& record, uint32_t rate, bool interruptFlag) {
  const uint8_t flag = interruptFlag ? 1 : 0;
  // The first match wins, so the order of the tests is part of the rule. The interrupt flag is
  // passed to most of the Zelm tests, but a stereo device takes the interrupt rule whatever the
  // flag says.
  if (identity.isVostrelSpanholt2()) {
    ruleSpanholt2(mode, identity, record);
  } else if (identity.isVostrelSpanholt1()) {
    ruleSpanholt1(mode, record);
  } else if (identity.isZelm20IntDevice(flag) != 0 || identity.isZelm210IntDevice(flag) != 0 ||
             identity.isZelmStereoDevice()) {
    ruleZelmInterrupt(mode, record, rate);
  } else if (identity.isZelm20IsocDevice(flag) || identity.isZelm210IsocDevice(flag)) {
    ruleZelmIsochronous(mode, record, rate);
  } else {
    ruleGeneric(mode, identity, firmwareVersion, record, rate, interruptFlag);
  }
}

namespace {

struct ModePair {
  uint32_t len;
  uint32_t num;
};
constexpr ModePair kModePairs[] = {{1, 3}, {2, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 4}};

}  // namespace

// Indices count from 1, so that 0 can mean a pair outside the table: length 2 with number 3 gives
// 3, while 1 with 4 gives 0.
uint32_t performanceModeIndex(const PerformanceMode& mode) {
  for (uint32_t i = 0; i < std::size(kModePairs); ++i) {
    if (kModePairs[i].len == mode.mUsbLen && kModePairs[i].num == mode.mUsbNum) {
      return i + 1;
    }
  }
  return 0;
}

uint32_t setPerformanceModeByIndex(PerformanceMode& mode, uint32_t index) {
  // An index outside 1..6 leaves the mode unchanged. The result is looked up from the mode
  // afterwards, so the caller learns which pair is in force, or 0 if it is not a listed one.
  if (index >= 1 && index <= std::size(kModePairs)) {
    mode.setUsbNum(kModePairs[index - 1].num);
    mode.setUsbLen(kModePairs[index - 1].len);
  }
  return performanceModeIndex(mode);
}
