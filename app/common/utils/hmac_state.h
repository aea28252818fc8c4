/*
 * Computes HMAC-SHA256 while hashing the padded secret once per key change instead of once per
 * message. setKey leaves two digest contexts that have already absorbed the inner and outer pad
 * blocks; sign copies each in turn into the work context and continues from there, so the prepared
 * ones stay reusable. Every call changes the work context and may replace the key, so two threads
 * must not use one object at once.
 */
#pragma once

#include <cstddef>
#include <cstring>

#include <QByteArray>

#include <openssl/evp.h>

namespace morvi {

// HMAC-SHA256 with the key schedule (inner and outer pad states) kept for the last secret; one
// per thread (thread_local). The secret-derived pads are wiped after use.
class HmacState
{
public:
    HmacState()
        : m_inner(EVP_MD_CTX_new())
        , m_outer(EVP_MD_CTX_new())
        , m_work(EVP_MD_CTX_new())
    {
    }
    ~HmacState()
    {
        EVP_MD_CTX_free(m_inner);
        EVP_MD_CTX_free(m_outer);
        EVP_MD_CTX_free(m_work);
    }
    // Each object frees its own raw contexts, so a copied object would free them a second time.
    HmacState(const HmacState&) = delete;
    HmacState& operator=(const HmacState&) = delete;

    void sign(const QByteArray& key, const char* data, std::size_t size, unsigned char out[32])
    {
        // The flag matters when the first key is empty: it equals the default m_key, and the
        // comparison alone would skip the setup.
        if (!m_ready || key != m_key)
            setKey(key);
        unsigned int n = 0;
        unsigned char inner[32];
        EVP_MD_CTX_copy_ex(m_work, m_inner);
        EVP_DigestUpdate(m_work, data, size);
        EVP_DigestFinal_ex(m_work, inner, &n);
        EVP_MD_CTX_copy_ex(m_work, m_outer);
        EVP_DigestUpdate(m_work, inner, sizeof inner);
        EVP_DigestFinal_ex(m_work, out, &n);
    }

private:
    void setKey(const QByteArray& key)
    {
        unsigned char block[64] = {};
        // A key over 64 bytes is replaced by its 32-byte digest; shorter ones are used as they
        // are. Either way the rest of the block stays zero.
        if (key.size() > 64) {
            unsigned int n = 0;
            EVP_Digest(key.constData(), std::size_t(key.size()), block, &n, EVP_sha256(), nullptr);
        } else {
            std::memcpy(block, key.constData(), std::size_t(key.size()));
        }
        unsigned char ipad[64];
        unsigned char opad[64];
        for (int i = 0; i < 64; ++i) {
            ipad[i] = block[i] ^ 0x36;
            opad[i] = block[i] ^ 0x5c;
        }
        EVP_DigestInit_ex(m_inner, EVP_sha256(), nullptr);
        EVP_DigestUpdate(m_inner, ipad, sizeof ipad);
        EVP_DigestInit_ex(m_outer, EVP_sha256(), nullptr);
        EVP_DigestUpdate(m_outer, opad, sizeof opad);
        std::memset(block, 0, sizeof block);
        std::memset(ipad, 0, sizeof ipad);
        std::memset(opad, 0, sizeof opad);
        m_key = key;
        m_ready = true;
    }

    EVP_MD_CTX* m_inner;
    EVP_MD_CTX* m_outer;
    EVP_MD_CTX* m_work;
    QByteArray m_key;
    bool m_ready = false;
};

} // namespace morvi
