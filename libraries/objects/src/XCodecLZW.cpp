/*
 * Compresses and expands bytes with LZW, using codes that start at 9 bits, widen as the table
 * fills and are packed most significant bit first. The encoder grows a tree of byte sequences,
 * while the decoder rebuilds the same table from the codes alone as prefix chains. No widths or
 * resets are marked in the stream, so both sides must change width and restart at exactly matching
 * codes. Each run allocates its table and frees it on return, and the table pointers and counters
 * live in the codec, so runs on one object must not overlap.
 */
#include "objects/XCodecLZW.h"

#include <algorithm>
#include <new>

#include "objects/ByteBuffer.h"

namespace {

constexpr int32_t kInitialWidth = 9;
constexpr int32_t kRootCodes = 256;
// Has to be two below kTableSize. When the decoder reads the code after which the encoder resets,
// its own next free entry is still two short of a full table.
constexpr int32_t kDecoderResetCode = 4094;

// Reads codes most significant bit first; bytes missing at the end read as zero bits.
class CodeReader {
 public:
  explicit CodeReader(ByteBuffer& input) : mInput(input) {}

  // Once the input is used up, fewer than 8 padding bits remain, too few for a code, so padding is
  // never taken for data.
  bool hasCode(int32_t width) const { return !mInput.atEnd() || miBitCount >= width; }

  uint32_t read(int32_t width) {
    while (miBitCount < width) {
      // readU8 leaves its target alone at the end of the input, so this zero supplies the missing
      // bits.
      uint8_t byte = 0;
      mInput.readU8(byte);
      muBits = (muBits << 8) | byte;
      miBitCount += 8;
    }
    miBitCount -= width;
    const uint32_t code = (muBits >> miBitCount) & ((1u << width) - 1);
    // Fewer than 8 unread bits are kept, so the shifts in the next read stay within 32 bits.
    muBits &= (1u << miBitCount) - 1;
    return code;
  }

 private:
  ByteBuffer& mInput;
  uint32_t muBits = 0;
  int32_t miBitCount = 0;
};

// Holds a run's table (value-initialised) in the codec's pointer and frees it when the run ends.
template <typename T>
class RunTable {
 public:
  // Holds a reference to the codec's pointer, so the member is set for the run and null again
  // afterwards. nothrow turns a failed allocation into a false result from allocated.
  explicit RunTable(T*& table) : mTable(table) { mTable = new (std::nothrow) T[XCodecLZW::kTableSize]; }
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;
  ~RunTable() {
    delete[] mTable;
    mTable = nullptr;
  }
  bool allocated() const { return mTable != nullptr; }

 private:
  T*& mTable;
};

}  // namespace

bool XCodecLZW::encode(ByteBuffer& input, ByteBuffer& output) {
  input.rewind();
  output.reset(0);
  muOutBits = 0;
  muOutBitCount = 0;
  if (input.atEnd()) {
    return true;
  }
  const RunTable<Node> table(mpNodes);
  if (!table.allocated()) {
    return false;
  }
  for (int32_t code = 0; code < kRootCodes; ++code) {
    mpNodes[code].muValue = static_cast<uint32_t>(code);
    mpNodes[code].miCode = code;
  }
  miEncodeNext = kRootCodes;
  miEncodeWidth = kInitialWidth;
  uint8_t byte = 0;
  input.readU8(byte);
  Node* current = &mpNodes[byte];
  while (!input.atEnd()) {
    input.readU8(byte);
    // Children form a sibling list. lastChild ends up as its tail, which is where addNode links a
    // new node.
    Node* lastChild = nullptr;
    Node* child = current->mpChild;
    while (child != nullptr && child->muValue != byte) {
      lastChild = child;
      child = child->mpSibling;
    }
    if (child != nullptr) {
      current = child;
      continue;
    }
    // The code must go out before addNode, which may widen the codes or reset the table. The
    // unmatched byte then starts the next sequence.
    writeCode(output, current->miCode);
    addNode(current, lastChild, byte);
    current = &mpNodes[byte];
  }
  writeCode(output, current->miCode);
  flushCodes(output);
  return true;
}

void XCodecLZW::writeCode(ByteBuffer& output, uint32_t code) {
  // Code 65 at width 9 is 001000001: the byte 0x20 is written and a single 1 bit waits for the
  // next code.
  muOutBits = (muOutBits << miEncodeWidth) | code;
  muOutBitCount += miEncodeWidth;
  while (muOutBitCount >= 8) {
    muOutBitCount -= 8;
    output.writeU8(static_cast<uint8_t>(muOutBits >> muOutBitCount));
  }
  muOutBits &= (1u << muOutBitCount) - 1;
}

void XCodecLZW::flushCodes(ByteBuffer& output) {
  if (muOutBitCount > 0) {
    // Left-aligns the remaining bits and fills the byte with zeros.
    output.writeU8(static_cast<uint8_t>(muOutBits << (8 - muOutBitCount)));
  }
  muOutBits = 0;
  muOutBitCount = 0;
}

void XCodecLZW::addNode(Node* parent, Node* lastChild, uint32_t value) {
  Node* node = &mpNodes[miEncodeNext];
  node->muValue = value;
  node->miCode = miEncodeNext;
  node->mpChild = nullptr;
  node->mpSibling = nullptr;
  if (lastChild != nullptr) {
    lastChild->mpSibling = node;
  } else {
    parent->mpChild = node;
  }
  ++miEncodeNext;
  // Once entry 511 is taken, the next code may need 10 bits.
  if (miEncodeNext == 1 << miEncodeWidth) {
    ++miEncodeWidth;
  }
  if (miEncodeNext == kTableSize) {
    resetNodes();
  }
}

void XCodecLZW::resetNodes() {
  // Cutting the links is enough: root values stay valid and other nodes are overwritten as their
  // codes are reused.
  for (int32_t code = 0; code < kTableSize; ++code) {
    mpNodes[code].mpChild = nullptr;
    mpNodes[code].mpSibling = nullptr;
  }
  miEncodeNext = kRootCodes;
  miEncodeWidth = kInitialWidth;
}

bool XCodecLZW::decode(ByteBuffer& input, ByteBuffer& output) {
  input.rewind();
  output.reset(0);
  if (input.atEnd()) {
    return true;
  }
  const RunTable<Entry> table(mpEntries);
  if (!table.allocated()) {
    return false;
  }
  for (int32_t code = 0; code < kRootCodes; ++code) {
    mpEntries[code].muValue = static_cast<uint32_t>(code);
  }
  miDecodeNext = kRootCodes;
  miDecodeWidth = kInitialWidth;
  CodeReader reader(input);
  uint32_t previous = reader.read(miDecodeWidth);
  // The first code must be a single byte. Malformed input ends the run with what was decoded so
  // far; false is returned just for a failed allocation.
  if (previous >= static_cast<uint32_t>(kRootCodes)) {
    return true;
  }
  uint32_t first = emit(output, previous);
  while (reader.hasCode(miDecodeWidth)) {
    uint32_t code = reader.read(miDecodeWidth);
    const auto next = static_cast<uint32_t>(miDecodeNext);
    if (code > next) {
      break;
    }
    if (code < next) {
      first = emit(output, code);
    } else {
      // The code names the entry about to be created, which is the previous sequence plus its own
      // first byte. "AAA" is encoded as 65, 256: after 65 gives "A", 256 is not yet known and
      // yields "A" followed by "A".
      emit(output, previous);
      output.writeU8(static_cast<uint8_t>(first));
    }
    if (miDecodeNext == kDecoderResetCode) {
      for (int32_t i = kRootCodes; i < kTableSize; ++i) {
        mpEntries[i].mpPrefix = nullptr;
      }
      miDecodeNext = kRootCodes;
      miDecodeWidth = kInitialWidth;
      if (!reader.hasCode(miDecodeWidth)) {
        break;
      }
      // After a restart there is no previous sequence to extend, so the next code must again be a
      // single byte and adds no entry.
      code = reader.read(miDecodeWidth);
      if (code >= static_cast<uint32_t>(kRootCodes)) {
        break;
      }
      first = emit(output, code);
    } else {
      mpEntries[miDecodeNext].muValue = first;
      mpEntries[miDecodeNext].mpPrefix = &mpEntries[previous];
      ++miDecodeNext;
      // The decoder adds each entry one code later than the encoder, so it widens one entry
      // earlier: at 511 instead of 512.
      if (miDecodeNext + 1 == 1 << miDecodeWidth) {
        ++miDecodeWidth;
      }
    }
    previous = code;
  }
  return true;
}

// Follows the prefixes from last byte to first, then reverses them. Returns the first byte, which
// the caller needs to complete the next entry.
uint32_t XCodecLZW::emit(ByteBuffer& output, uint32_t code) {
  uint8_t bytes[kTableSize];
  int32_t count = 0;
  for (const Entry* entry = &mpEntries[code]; entry != nullptr && count < kTableSize; entry = entry->mpPrefix) {
    bytes[count++] = static_cast<uint8_t>(entry->muValue);
  }
  std::reverse(bytes, bytes + count);
  output.write(bytes, static_cast<uint32_t>(count));
  return bytes[0];
}
