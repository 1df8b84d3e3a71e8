// XCodecLZW: LZW compression between two ByteBuffers.
//
// Stream format: 9- to 12-bit codes packed most significant bit first, the last partial byte padded with zero bits;
// no header, no clear code, no end code. Codes 0-255 are the single bytes. The encoder adds one entry per code it
// writes and widens when its next code reaches 2^width; after entry 4095 it starts again at 256 codes and width 9.
// The decoder follows one entry behind and starts again when its next code is 4094.
#pragma once

#include <cstdint>

class ByteBuffer;

class XCodecLZW {
 public:
  static constexpr int32_t kTableSize = 4096;

  XCodecLZW() = default;
  XCodecLZW(const XCodecLZW&) = delete;
  XCodecLZW& operator=(const XCodecLZW&) = delete;
  virtual ~XCodecLZW() = default;

  // Compresses all of input (its capacity) into output, which is reset first; false when memory runs out.
  bool encode(ByteBuffer& input, ByteBuffer& output);
  // Expands input into output, which is reset first. Stops at the first code that is not defined yet, keeping the
  // output made so far. False only when the tables cannot be allocated.
  bool decode(ByteBuffer& input, ByteBuffer& output);

 private:
  struct Node {
    uint32_t muValue = 0;
    int32_t miCode = 0;
    Node* mpChild = nullptr;
    Node* mpSibling = nullptr;
  };
  struct Entry {
    uint32_t muValue = 0;
    Entry* mpPrefix = nullptr;
  };

  void writeCode(ByteBuffer& output, uint32_t code);
  void flushCodes(ByteBuffer& output);
  // Adds {value, next code} below parent (after lastChild when it has children).
  void addNode(Node* parent, Node* lastChild, uint32_t value);
  void resetNodes();
  // Writes the string of entry code; returns its first byte.
  uint32_t emit(ByteBuffer& output, uint32_t code);

  // Encoder: the trie of the codes in use, one node per code, allocated for the run.
  uint32_t muOutBits = 0;
  uint8_t muOutBitCount = 0;
  int32_t miEncodeWidth = 9;
  int32_t miEncodeNext = 256;
  Node* mpNodes = nullptr;

  // Decoder: one entry per code, allocated for the run.
  int32_t miDecodeWidth = 9;
  int32_t miDecodeNext = 256;
  Entry* mpEntries = nullptr;
};
