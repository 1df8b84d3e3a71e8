// ClientOutputSource: what the output mixer needs of a client file. VLDeviceFile implements it; the device
// model's client list holds only such objects.
#pragma once

#include <cstdint>

#include "kernel/RefObject.h"
#include "platform/WinTypes.h"
#include "vncore/AudioSMView.h"
#include "vncore/SampleArray.h"

class ClientOutputSource : public RefObject {
 public:
  static constexpr ULONG kMonoChannels = 16;

  // The file streams: its output ring is mapped and attached.
  virtual bool isStreaming() const = 0;
  // Reads frames frames of channels channels from the file's output ring at readPosition into destination and
  // into each non-null one of the kMonoChannels mono destinations (frames samples each; monoDestinations may be
  // null), combining each run of samples with combiner (copying, or mixing: frames the client has not written
  // leave a mixed destination as it is and zero a copied one); extra bytes per frame
  // go to extraBlock when it is not null. Runs at DISPATCH_LEVEL under the client list's lock: it must not block.
  // True when it wrote every given destination, false when it wrote nothing (ring not mapped, detaching).
  virtual bool readOutput(std::int32_t* destination, std::int32_t* const* monoDestinations, ULONG readPosition,
                          ULONG frames, ULONG channels, SampleCombiner combiner, void* extraBlock) = 0;

  // Takes the runs of one client's read for a mix that sums several clients' rings in one pass.
  class RunUser {
   public:
    virtual void use(const AudioSMRuns& runs) = 0;

   protected:
    ~RunUser() = default;
  };
  // Whether the file serves readRuns; the mixer reads the others through readOutput.
  virtual bool hasRuns() const { return false; }
  // readOutput without mono destinations and without combining: calls user.use exactly once, while the ring stays
  // in use, with the runs of the frames read (the others, up to frames, are silence; no runs when readOutput would
  // write nothing). Underruns and extra bytes as readOutput.
  virtual void readRuns(ULONG /*readPosition*/, ULONG /*frames*/, ULONG /*channels*/, void* /*extraBlock*/,
                        RunUser& user) {
    user.use({});
  }
};
