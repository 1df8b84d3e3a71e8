// Radix-64 text codec between two ByteBuffers. Alphabet: 0-9, A-Z, a-z, '+', '/'.
#pragma once

class ByteBuffer;

// output := four characters per group of three input bytes (the whole capacity); a final group of one or two bytes
// is completed with zero bytes.
void encodeRadix64(ByteBuffer& output, ByteBuffer& input);
// output := three bytes per group of four characters; each character missing at the end of the input writes one
// byte fewer. Characters outside the alphabet count as 255.
void decodeRadix64(ByteBuffer& output, ByteBuffer& input);
