#include "objects/XCodecLZW.h"

#include <algorithm>
#include <new>

#include "objects/ByteBuffer.h"

namespace {

constexpr int32_t kInitialWidth = 9;
constexpr int32_t kRootCodes = 256;
constexpr int32_t kDecoderResetCode = 4094;

// Reads codes most significant bit first; bytes missing at the end read as zero bits.
class CodeReader {
 public:
  explicit CodeReader(ByteBuffer& input) : mInput(input) {}

  bool hasCode(int32_t width) const { return !mInput.atEnd() || muBitCount >= width; }

  uint32_t read(int32_t width) {
    while (muBitCount < width) {
      uint8_t byte = 0;
      mInput.readU8(byte);
      muBits = (muBits << 8) | byte;
      muBitCount += 8;
    }
    muBitCount -= width;
    const uint32_t code = (muBits >> muBitCount) & ((1u << width) - 1);
    muBits &= (1u << muBitCount) - 1;
    return code;
  }

 private:
  ByteBuffer& mInput;
  uint32_t muBits = 0;
  int32_t muBitCount = 0;
};

}  // namespace

XCodecLZW::~XCodecLZW() {
  if (mpNodes != nullptr) {
    releaseNodes();
  }
  if (mpEntries != nullptr) {
    releaseEntries();
  }
  delete[] mpNodes;
  delete[] mpEntries;
}

bool XCodecLZW::encode(ByteBuffer& input, ByteBuffer& output) {
  input.rewind();
  output.reset(0);
  muOutBits = 0;
  muOutBitCount = 0;
  if (mpNodes == nullptr) {
    mpNodes = new (std::nothrow) Node*[kTableSize];
    if (mpNodes == nullptr) {
      return false;
    }
  }
  std::fill(mpNodes, mpNodes + kTableSize, nullptr);
  if (input.atEnd()) {
    return true;
  }
  if (!makeRootNodes()) {
    return false;
  }
  miEncodeNext = kRootCodes;
  miEncodeWidth = kInitialWidth;
  uint8_t byte = 0;
  input.readU8(byte);
  Node* current = mpNodes[byte];
  while (!input.atEnd()) {
    input.readU8(byte);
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
    writeCode(output, current->miCode);
    if (!addNode(current, lastChild, byte)) {
      releaseNodes();
      return false;
    }
    current = mpNodes[byte];
  }
  writeCode(output, current->miCode);
  flushCodes(output);
  releaseNodes();
  return true;
}

void XCodecLZW::writeCode(ByteBuffer& output, uint32_t code) {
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
    output.writeU8(static_cast<uint8_t>(muOutBits << (8 - muOutBitCount)));
  }
  muOutBits = 0;
  muOutBitCount = 0;
}

bool XCodecLZW::makeRootNodes() {
  for (int32_t code = 0; code < kRootCodes; ++code) {
    Node* node = new (std::nothrow) Node;
    if (node == nullptr) {
      releaseNodes();
      return false;
    }
    node->muValue = static_cast<uint32_t>(code);
    node->miCode = code;
    mpNodes[code] = node;
  }
  return true;
}

void XCodecLZW::releaseNodes() {
  for (int32_t code = 0; code < kTableSize; ++code) {
    delete mpNodes[code];
    mpNodes[code] = nullptr;
  }
}

bool XCodecLZW::addNode(Node* parent, Node* lastChild, uint32_t value) {
  Node* node = mpNodes[miEncodeNext];
  if (node == nullptr) {
    node = new (std::nothrow) Node;
    if (node == nullptr) {
      return false;
    }
    mpNodes[miEncodeNext] = node;
  }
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
  if (miEncodeNext == 1 << miEncodeWidth) {
    ++miEncodeWidth;
  }
  if (miEncodeNext == kTableSize) {
    resetNodes();
  }
  return true;
}

void XCodecLZW::resetNodes() {
  for (int32_t code = 0; code < kTableSize; ++code) {
    if (mpNodes[code] != nullptr) {
      mpNodes[code]->mpChild = nullptr;
      mpNodes[code]->mpSibling = nullptr;
    }
  }
  miEncodeNext = kRootCodes;
  miEncodeWidth = kInitialWidth;
}

bool XCodecLZW::decode(ByteBuffer& input, ByteBuffer& output) {
  input.rewind();
  output.reset(0);
  if (mpEntries == nullptr) {
    mpEntries = new (std::nothrow) Entry*[kTableSize];
    if (mpEntries == nullptr) {
      return false;
    }
  }
  std::fill(mpEntries, mpEntries + kTableSize, nullptr);
  if (input.atEnd()) {
    return true;
  }
  if (!makeEntries()) {
    return false;
  }
  miDecodeNext = kRootCodes;
  miDecodeWidth = kInitialWidth;
  CodeReader reader(input);
  uint32_t previous = reader.read(miDecodeWidth);
  if (previous >= static_cast<uint32_t>(kRootCodes)) {
    releaseEntries();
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
      emit(output, previous);
      output.writeU8(static_cast<uint8_t>(first));
    }
    if (miDecodeNext == kDecoderResetCode) {
      for (int32_t i = kRootCodes; i < kTableSize; ++i) {
        mpEntries[i]->mpPrefix = nullptr;
      }
      miDecodeNext = kRootCodes;
      miDecodeWidth = kInitialWidth;
      if (!reader.hasCode(miDecodeWidth)) {
        break;
      }
      code = reader.read(miDecodeWidth);
      if (code >= static_cast<uint32_t>(kRootCodes)) {
        break;
      }
      first = emit(output, code);
    } else {
      mpEntries[miDecodeNext]->muValue = first;
      mpEntries[miDecodeNext]->mpPrefix = mpEntries[previous];
      ++miDecodeNext;
      if (miDecodeNext + 1 == 1 << miDecodeWidth) {
        ++miDecodeWidth;
      }
    }
    previous = code;
  }
  releaseEntries();
  return true;
}

bool XCodecLZW::makeEntries() {
  for (int32_t code = 0; code < kTableSize; ++code) {
    Entry* entry = new (std::nothrow) Entry;
    if (entry == nullptr) {
      releaseEntries();
      return false;
    }
    entry->muValue = code < kRootCodes ? static_cast<uint32_t>(code) : 0;
    mpEntries[code] = entry;
  }
  return true;
}

void XCodecLZW::releaseEntries() {
  for (int32_t code = 0; code < kTableSize; ++code) {
    delete mpEntries[code];
    mpEntries[code] = nullptr;
  }
}

uint32_t XCodecLZW::emit(ByteBuffer& output, uint32_t code) {
  uint8_t bytes[kTableSize];
  int32_t count = 0;
  for (const Entry* entry = mpEntries[code]; entry != nullptr && count < kTableSize; entry = entry->mpPrefix) {
    bytes[count++] = static_cast<uint8_t>(entry->muValue);
  }
  if (count == 0) {
    return 0;
  }
  std::reverse(bytes, bytes + count);
  output.write(bytes, static_cast<uint32_t>(count));
  return bytes[0];
}
