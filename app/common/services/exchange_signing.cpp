// The one-shot SHA-256 calls, whose states are plain structs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/services/exchange_signing.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace morvi {

// EVP_EncodeBlock also writes a terminating zero, so it gets 45 bytes of its own and only 44 go to
// the caller. 32 bytes make 11 groups of three, the last one padded, and 11 times 4 is 44.
void base64Digest(const unsigned char in[32], char out[44])
{
    unsigned char text[45];
    EVP_EncodeBlock(text, in, 32);
    std::memcpy(out, text, 44);
}

void hexDigest(const unsigned char in[32], char out[64])
{
    // OpenSSL writes upper case; the exchanges that sign in hex want lower.
    char text[65];
    // Two characters per byte and a terminator need 65 bytes; the '\0' separator means that
    // nothing is put between the pairs.
    OPENSSL_buf2hexstr_ex(text, sizeof text, nullptr, in, 32, '\0');
    for (int i = 0; i < 64; ++i)
        out[i] = text[i] >= 'A' && text[i] <= 'F' ? char(text[i] - 'A' + 'a') : text[i];
}

void appendPercentEncoded(QByteArray& out, QByteArrayView utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out += c;
        } else {
            // The cast matters where char is signed: a byte above 127 would be negative and index
            // outside the table. The letter é is the bytes C3 A9 and becomes "%C3%A9".
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
}

QString buildSortedQueryString(const QMap<QString, QString>& params)
{
    QByteArray out;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // The separator goes before each pair but the first: b = "x y" and a = "1" give
        // "a=1&b=x%20y".
        if (!out.isEmpty())
            out += '&';
        appendPercentEncoded(out, it.key().toUtf8());
        out += '=';
        appendPercentEncoded(out, it.value().toUtf8());
    }
    // Encoding leaves only ASCII, so Latin-1 converts it without loss.
    return QString::fromLatin1(out);
}

HmacSha256::~HmacSha256()
{
    wipe();
}

void HmacSha256::sign(QByteArrayView key, QByteArrayView text, unsigned char out[32])
{
    // The states are rebuilt only for a new key. Without m_ready, an empty key would equal the
    // empty m_key of a fresh object and be signed with states that were never set.
    if (!m_ready || QByteArrayView(m_key.data(), qsizetype(m_key.size())) != key)
        setKey(key);
    unsigned char inner[32];
    // Works on a copy, so the stored state, which has already taken in the padded key, stays ready
    // for the next text.
    SHA256_CTX c = m_inner;
    SHA256_Update(&c, text.data(), std::size_t(text.size()));
    SHA256_Final(inner, &c);
    c = m_outer;
    SHA256_Update(&c, inner, sizeof inner);
    SHA256_Final(out, &c);
    OPENSSL_cleanse(&c, sizeof c);
    OPENSSL_cleanse(inner, sizeof inner);
}

void HmacSha256::signHex(QByteArrayView key, QByteArrayView text, char out[64])
{
    unsigned char digest[32];
    sign(key, text, digest);
    hexDigest(digest, out);
}

void HmacSha256::signBase64(QByteArrayView key, QByteArrayView text, char out[44])
{
    unsigned char digest[32];
    sign(key, text, digest);
    base64Digest(digest, out);
}

void HmacSha256::setKey(QByteArrayView key)
{
    // Clears the former key and its states first; m_ready stays false until both new states are
    // complete.
    wipe();
    unsigned char block[64] = {};
    // HMAC wants a 64-byte block. A key of 100 bytes is replaced by its 32-byte hash, a shorter
    // one is copied, and the rest of the block stays zero.
    if (key.size() > 64)
        SHA256(reinterpret_cast<const unsigned char*>(key.data()), std::size_t(key.size()), block);
    else if (!key.isEmpty())
        std::memcpy(block, key.data(), std::size_t(key.size()));
    unsigned char pad[64];
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    SHA256_Init(&m_inner);
    SHA256_Update(&m_inner, pad, sizeof pad);
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&m_outer);
    SHA256_Update(&m_outer, pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    m_key.assign(key.data(), std::size_t(key.size()));
    m_ready = true;
}

void HmacSha256::wipe()
{
    // The bytes are overwritten before clear(), which only resets the length and may leave them in
    // memory.
    if (!m_key.empty())
        OPENSSL_cleanse(m_key.data(), m_key.size());
    m_key.clear();
    OPENSSL_cleanse(&m_inner, sizeof m_inner);
    OPENSSL_cleanse(&m_outer, sizeof m_outer);
    m_ready = false;
}

} // namespace morvi
