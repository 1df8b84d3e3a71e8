// A stream client of tarvusb in its own process, as the ASIO driver is one: its "\IO_ASIO" handle and output block,
// its view of the shared input ring through a generic handle, and its audio thread's registration. Each serve()
// is one turn of its audio thread: it reads every input frame written since its last turn and keeps its output
// ramp written ahead of its read cursor. It keeps the input ring's geometry from the turn it is placed on (the
// view's words may change under it) and bounds every position it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ClientStreamSM.h"
#include "machine/Process.h"
#include "platform/WinTypes.h"
#include "win32/DeviceIo.h"

namespace fuzzing {

class StreamClient {
 public:
  // How far ahead of its read cursor the client writes its output.
  static constexpr std::uint32_t kOutputLead = 2048;

  StreamClient(std::u16string path, std::uint32_t id, std::uint32_t triggerFrames);
  // Closes its handles and ends its process.
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Opens both handles, maps the input ring and prepares the output block; false when any of it fails.
  bool open();
  // The attach record, the audio thread's registration, then the attach request; false when refused.
  bool attach();
  void detach();
  void serve();
  void close();

  // The 24-bit output value of channel c of output frame q: distinct per client and never 0.
  static std::int32_t rampOf(std::uint32_t client, std::uint32_t q, std::uint32_t c);

  const std::shared_ptr<machine::Process>& process() const { return mProcess; }
  HANDLE streamHandle() const { return mStream; }
  HANDLE genericHandle() const { return mGeneric; }
  ClientStreamSM* block() const { return mBlock; }
  // The interleaved words read, from firstFrame() on; channels() per frame.
  const std::vector<std::uint32_t>& input() const { return mInput; }
  std::uint32_t firstFrame() const { return mFirstFrame; }
  std::uint32_t channels() const { return mChannels; }
  // Turns on which more frames were unread than the ring holds, or the ring's geometry could not be used.
  std::uint32_t overruns() const { return mOverruns; }

 private:
  void readInput();
  void writeOutput();
  // Sends the attach (run 1) or detach record.
  bool transmit(std::uint32_t run);

  const std::u16string mPath;
  const std::uint32_t mId;
  const std::uint32_t mTriggerFrames;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  HANDLE mStream = INVALID_HANDLE_VALUE;
  HANDLE mGeneric = INVALID_HANDLE_VALUE;
  HANDLE mEvent = nullptr;
  ClientStreamSM* mBlock = nullptr;
  const AudioSM* mInputRing = nullptr;
  bool mAttached = false;
  bool mPlaced = false;
  std::uint32_t mCursor = 0;
  std::uint32_t mFirstFrame = 0;
  std::uint32_t mWritten = 0;
  std::uint32_t mChannels = 0;
  std::uint32_t mFrames = 0;
  std::uint32_t mOverruns = 0;
  std::vector<std::uint32_t> mInput;
};

}  // namespace fuzzing
