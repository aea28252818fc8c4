#pragma once

#include <cstddef>
#include <string>

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <openssl/sha.h>

namespace morvi {

// What the exchanges' REST signing shares.

// Standard Base64 with padding of a 32-byte digest (an HMAC-SHA256): 44 characters, no terminator.
void base64Digest(const unsigned char in[32], char out[44]);
// Lowercase hex of a 32-byte digest: 64 characters, no terminator.
void hexDigest(const unsigned char in[32], char out[64]);

// Appends UTF-8 bytes percent-encoded: A-Z a-z 0-9 - . _ ~ kept, every other byte "%XX" in upper case
// (a space too). HTX writes a space as "+" and keeps its own encoder.
void appendPercentEncoded(QByteArray& out, QByteArrayView utf8);
// Sorted "key=value" pairs (QMap order: by UTF-16 code unit) joined by "&", both sides encoded as above,
// so the signed text is exactly what is sent and a value cannot smuggle another parameter. Blank values
// stay; Binance's signed query leaves them out.
QString buildSortedQueryString(const QMap<QString, QString>& params);

// HMAC-SHA256 with the key's inner and outer states kept for the last key (plain SHA-256 states,
// copied per signature without an allocation); keep one per thread
// (thread_local) and per exchange, so that each exchange's secret stays ready. The key is wiped
// when it changes and on destruction.
class HmacSha256
{
public:
    HmacSha256() = default;
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    void sign(QByteArrayView key, QByteArrayView text, unsigned char out[32]);
    // The digest as 64 lowercase hex characters.
    void signHex(QByteArrayView key, QByteArrayView text, char out[64]);
    // The digest as 44 Base64 characters.
    void signBase64(QByteArrayView key, QByteArrayView text, char out[44]);

private:
    void setKey(QByteArrayView key);
    void wipe();

    SHA256_CTX m_inner{};
    SHA256_CTX m_outer{};
    std::string m_key;
    bool m_ready = false;
};

} // namespace morvi
