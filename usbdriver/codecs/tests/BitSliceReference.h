// Reference codecs for the tests, written bit by bit from the frame and block descriptions alone and
// sharing nothing with the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

// Where lane bit `bit` of lane word `lane` of half `half` (0 = A, 1 = B) of input frame `frame` lies.
struct BitPosition {
  std::size_t byte;
  unsigned bit;
};
BitPosition inputLaneBit(unsigned frameWidth, unsigned frame, unsigned half, unsigned lane, unsigned bit);
unsigned inputFrames(unsigned frameWidth);
// True for the bytes of an input block that hold spare lane words.
bool isSpareInputByte(unsigned frameWidth, std::size_t byte);

// Decodes one 512-byte input block into frames x channels host words.
std::vector<std::uint32_t> decodeBlock(unsigned frameWidth, unsigned channels, const std::vector<std::uint8_t>& block);

// A channel layout of the encoders: device channel c takes host channel sameFrame[c] of the same frame,
// except device channel 8 of a delayed layout, which takes host channel delayedHost of the previous frame.
struct EncoderLayout {
  unsigned hostChannels;
  unsigned deviceChannels;
  int delayedHost;  // -1: no delayed channel
  std::vector<unsigned> sameFrame;
};
EncoderLayout directLayout(unsigned channels);
EncoderLayout outputModeLayout(unsigned mode);
EncoderLayout orvistaLayout();

// Byte offset of output frame f in an interrupt output packet.
std::size_t interruptFrameOffset(unsigned frame);

// Encodes `frames` frames of host words into output frames placed by `interrupt`; `carry` is the
// previous frame's delayed sample and becomes the delayed sample of the last frame.
void encodeFrames(const EncoderLayout& layout, bool interrupt, unsigned frames, const std::uint32_t* host,
                  std::uint32_t& carry, std::uint8_t* out);

// Position in a packed PCM block of the sample of frame f, channel c (within all groups of the block).
std::size_t packedPosition(unsigned channels, unsigned frame, unsigned channel);

}  // namespace reference
