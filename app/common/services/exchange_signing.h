#pragma once

#include <cstring>

#include <openssl/evp.h>

namespace morvi {

// What the exchanges' REST signing shares.

// Standard Base64 with padding of a 32-byte digest (an HMAC-SHA256): 44 characters, no terminator.
inline void base64Digest(const unsigned char in[32], char out[44])
{
    unsigned char text[45];
    EVP_EncodeBlock(text, in, 32);
    std::memcpy(out, text, 44);
}

} // namespace morvi
