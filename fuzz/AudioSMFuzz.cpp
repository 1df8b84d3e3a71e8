// The shared audio ring as a client sees it: a block set up with any geometry, then writes, reads and silence in an
// order the input chooses, while the "client" rewrites the block's words (geometry, positions, offset) between
// them. Another reader attaches to what the block declares. No operation may leave the block or the buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "vncore/AudioSMView.h"
#include "vncore/SampleArray.h"

namespace {

constexpr std::uint32_t kMaxFrames = 256;

struct Buffers {
  std::vector<std::int32_t> interleaved = std::vector<std::int32_t>(kMaxFrames * AudioSM::MaxChannels);
  std::vector<std::vector<std::int32_t>> mono =
      std::vector<std::vector<std::int32_t>>(AudioSM::MonoRingCount, std::vector<std::int32_t>(kMaxFrames));
  std::int32_t* monoPointers[AudioSM::MonoRingCount];
  std::vector<std::uint8_t> extra = std::vector<std::uint8_t>(kMaxFrames * AudioSM::MaxFrameBytes);

  Buffers() {
    for (std::uint32_t i = 0; i < AudioSM::MonoRingCount; ++i) {
      monoPointers[i] = mono[i].data();
    }
  }
};

// The words a client can rewrite, from mRingFrames to the end of the block.
std::uint32_t* controlWords(AudioSM& block, std::uint32_t& count) {
  auto* first = reinterpret_cast<std::uint8_t*>(&block.mRingFrames);
  auto* end = reinterpret_cast<std::uint8_t*>(&block + 1);
  count = static_cast<std::uint32_t>((end - first) / 4);
  return reinterpret_cast<std::uint32_t*>(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AudioSM* block = new AudioSM;
  static Buffers* buffers = new Buffers;
  FuzzInput input(data, size);
  AudioSMView writer;
  const auto positions =
      input.take<std::uint8_t>() & 1 ? AudioSMView::Positions::Private : AudioSMView::Positions::InBlock;
  if (writer.init(block, input.below(40), input.below(20), 48000, input.below(2100), positions) !=
      Core::Result::Success) {
    return 0;
  }
  AudioSMView reader;
  std::uint32_t wordCount = 0;
  std::uint32_t* words = controlWords(*block, wordCount);
  std::uint32_t cursor = input.take<std::uint32_t>();
  volatile std::int32_t underruns = 0;
  while (!input.empty()) {
    const std::uint8_t op = input.take<std::uint8_t>();
    const std::uint32_t frames = input.below(kMaxFrames + 1);
    switch (op % 6) {
      case 0:
        words[input.below(wordCount)] = input.take<std::uint32_t>();
        break;
      case 1:
        writer.writeFramesAtOffset(buffers->interleaved.data(), buffers->monoPointers, frames,
                                   input.take<std::uint16_t>(), buffers->extra.data());
        break;
      case 2:
        writer.readFrames(cursor, buffers->interleaved.data(), buffers->monoPointers, frames,
                          op & 8 ? mixingWith(addSamples) : copyingWith(copySamples), buffers->extra.data(),
                          &underruns);
        break;
      case 3:
        writer.writeSilence(frames, input.take<std::uint16_t>());
        break;
      case 4:
        reader.detach();
        (void)reader.attach(block);
        break;
      default:
        if (reader.isAttached()) {
          reader.readFrames(cursor, buffers->interleaved.data(), buffers->monoPointers, frames,
                            op & 8 ? mixingWith(addSamples) : copyingWith(copySamples), buffers->extra.data(),
                            &underruns);
          cursor += reader.framesSince(cursor) & 0xFF;
        }
        break;
    }
  }
  return 0;
}
