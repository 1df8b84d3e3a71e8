// A stream client of tarvusb, as the ASIO driver is one, in a process of its own: it maps the shared input ring
// through a generic handle, attaches its output block through "\IO_ASIO", and on every signal of its audio event
// records the new input frames and keeps its output written ahead with a test signal (a sine on channel 0, a
// frame counter on channel 1). With the device in loopback the recording is the signal, later by the latency.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace demo {

struct ClientReport {
  bool streamed = false;          // the driver attached the client and input arrived
  std::uint32_t rate = 0;         // of the input ring
  std::uint32_t channels = 0;
  std::uint32_t period = 0;       // frames between the client's signals
  std::vector<std::uint32_t> recording;  // interleaved host words, from the attach on
  std::int64_t latency = -1;      // input ring frames from a frame sent to its return (the first stretch's); -1
                                  // when none returned
  std::uint64_t verified = 0;     // recorded frames after the first return equal to the signal, bit for bit
  std::uint64_t mismatched = 0;
  std::int32_t underruns = 0;     // output frames the device read before they were written, after the first write
  std::uint32_t restarts = 0;     // times the stream started again and attached the client anew
};

// Streams for ms milliseconds of machine time from a new process, on the device interface at path; progress is
// called about every 250 ms with the machine time streamed and the frames recorded.
ClientReport runLoopbackClient(const std::u16string& path, std::int64_t ms,
                               const std::function<void(std::int64_t, std::uint64_t)>& progress);

}  // namespace demo
