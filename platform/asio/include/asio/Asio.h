// The ASIO driver interface between an audio host and a driver: the driver's methods in their slot order, the host's
// callbacks, the time records and the result codes. Integers are 32-bit wherever the interface has them, as on
// Windows, whose `long` is 32-bit on both widths. Values and orders the interface leaves open are chosen here and
// held by driver and host alike: the callbacks record's member order, the asioMessage selectors, the timeInfo flag
// bits and the field order of the time, clock-source and input-monitor records.
#pragma once

#include <cstdint>

#include "com/Unknown.h"
#include "platform/Layout.h"

using ASIOBool = int32_t;
using ASIOError = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;

inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;  // answer of future() to a selector it served
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;

// A 64-bit count as two 32-bit halves, as the interface passes it.
struct ASIOSamples {
  uint32_t hi;
  uint32_t lo;
};
using ASIOTimeStamp = ASIOSamples;

constexpr uint64_t asioValue(const ASIOSamples& value) {
  return (static_cast<uint64_t>(value.hi) << 32) | value.lo;
}
constexpr ASIOSamples asioSamples(uint64_t value) {
  return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
}

// timeInfo.flags bits.
inline constexpr uint32_t kSystemTimeValid = 0x1;
inline constexpr uint32_t kSamplePositionValid = 0x2;
inline constexpr uint32_t kSampleRateValid = 0x4;
inline constexpr uint32_t kSpeedValid = 0x8;
inline constexpr uint32_t kSampleRateChanged = 0x10;
inline constexpr uint32_t kClockSourceChanged = 0x20;

#pragma pack(push, 4)
struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;  // nanoseconds
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  uint32_t flags;
  char reserved[12];
};

struct ASIOTimeCode {
  double speed;
  ASIOSamples timeCodeSamples;
  uint32_t flags;
  char future[64];
};

// 148 bytes with 4-byte packing on every width (natural alignment would pad it to 152).
struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};
#pragma pack(pop)

LAYOUT_SIZE(AsioTimeInfo, 48);
LAYOUT_SIZE(ASIOTimeCode, 84);
LAYOUT_SIZE(ASIOTime, 148);
LAYOUT_OFFSET(ASIOTime, timeInfo, 16);
LAYOUT_OFFSET(ASIOTime, timeCode, 64);
LAYOUT_OFFSET(AsioTimeInfo, systemTime, 8);
LAYOUT_OFFSET(AsioTimeInfo, samplePosition, 16);
LAYOUT_OFFSET(AsioTimeInfo, sampleRate, 24);
LAYOUT_OFFSET(AsioTimeInfo, flags, 32);

// asioMessage selectors.
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;

// The host's callbacks, in this member order. They may be called on the driver's audio thread.
struct ASIOCallbacks {
  void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
  void (*sampleRateDidChange)(ASIOSampleRate rate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

struct ASIOClockSource {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  ASIOBool isCurrentSource;
  char name[32];
};
LAYOUT_SIZE(ASIOClockSource, 48);

struct ASIOChannelInfo {
  int32_t channel;   // in
  ASIOBool isInput;  // in
  ASIOBool isActive;
  int32_t channelGroup;
  ASIOSampleType type;
  char name[32];
};
LAYOUT_SIZE(ASIOChannelInfo, 52);

struct ASIOBufferInfo {
  ASIOBool isInput;
  int32_t channelNum;
  void* buffers[2];
};

// future() selectors.
inline constexpr int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioCanInputMonitor = 9;
inline constexpr int32_t kAsioCanTimeInfo = 10;
inline constexpr int32_t kAsioCanTimeCode = 11;

// The parameters of kAsioSetInputMonitor.
struct ASIOInputMonitor {
  int32_t input;  // -1: all inputs
  int32_t output;
  int32_t gain;
  ASIOBool state;
  int32_t pan;
};

// The driver's interface after IUnknown's slots. It has no identifier of its own: a host asks the driver's class
// for it with the class identifier as the interface identifier.
struct IASIO : IUnknown {
  virtual ASIOBool init(void* sysHandle) = 0;                                         // 3
  virtual void getDriverName(char* name) = 0;                                         // 4: at most 32 bytes
  virtual int32_t getDriverVersion() = 0;                                             // 5
  virtual void getErrorMessage(char* text) = 0;                                       // 6: at most 124 bytes
  virtual ASIOError start() = 0;                                                      // 7
  virtual ASIOError stop() = 0;                                                       // 8
  virtual ASIOError getChannels(int32_t* inputs, int32_t* outputs) = 0;               // 9
  virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;  // 10
  virtual ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                  int32_t* granularity) = 0;                            // 11
  virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;                             // 12
  virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;                            // 13
  virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;                             // 14
  virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) = 0;       // 15
  virtual ASIOError setClockSource(int32_t index) = 0;                                  // 16
  virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) = 0;  // 17
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;                          // 18
  virtual ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                                  ASIOCallbacks* callbacks) = 0;  // 19
  virtual ASIOError disposeBuffers() = 0;                         // 20
  virtual ASIOError controlPanel() = 0;                           // 21
  virtual ASIOError future(int32_t selector, void* params) = 0;   // 22
  virtual ASIOError outputReady() = 0;                            // 23
};

// Where hosts find the installed drivers: one subkey per driver below HKEY_LOCAL_MACHINE, holding the values
// "CLSID" (the braced class identifier) and "Description", both REG_SZ.
inline constexpr char kAsioDriversKey[] = "SOFTWARE\\ASIO";
