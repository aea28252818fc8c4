/*
 * Encrypts and decrypts texts with AES-256-GCM through OpenSSL's EVP interface, with ciphertext,
 * nonce and tag kept as three Base64 strings. encrypt draws a new nonce, encrypts and then reads
 * the tag; decrypt checks the sizes, decrypts and releases the text only once the tag has
 * verified. Both work on local state, and the context is freed on every return path.
 */
#include "common/services/account/credential_cipher.h"

#include <memory>

#include <QRandomGenerator>
#include <QStringDecoder>

#include <openssl/evp.h>

namespace morvi::CredentialCipher {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A character outside the Base64 alphabet is refused, not skipped as the default decoding does.
// Empty text decodes to an empty array, not to none, because the ciphertext of an empty secret is
// empty.
std::optional<QByteArray> strictBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so each draw fills one byte.
    for (int i = 0; i < count; ++i)
        out[i] = char(QRandomGenerator::system()->bounded(256));
    return out;
}

std::optional<EncryptedText> encrypt(const QByteArray& key, const QString& plain)
{
    if (key.size() != kKeyBytes)
        return std::nullopt;
    // GCM loses its protection when a nonce repeats under the same key, so each call draws its
    // own.
    const QByteArray nonce = randomBytes(kNonceBytes);
    const QByteArray input = plain.toUtf8();
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce is read.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    // GCM output is as long as its input; the 16 bytes are spare room. A 20-byte text gets a
    // 36-byte buffer, cut back to 20 below.
    QByteArray cipher(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int total = 0;
    // Empty text has nothing to feed in, but still gets a tag, so it can be decrypted again.
    if (!input.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &written, bytes(input),
                              int(input.size()))
            != 1)
            return std::nullopt;
        total = written;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + total, &written) != 1)
        return std::nullopt;
    total += written;
    cipher.truncate(total);
    QByteArray tag(kTagBytes, Qt::Uninitialized);
    // The tag exists only after the final step.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1)
        return std::nullopt;
    return EncryptedText{QString::fromLatin1(cipher.toBase64()), QString::fromLatin1(nonce.toBase64()),
                         QString::fromLatin1(tag.toBase64())};
}

std::optional<QString> decrypt(const QByteArray& key, const EncryptedText& value, QString* error)
{
    auto fail = [error](const char* why) -> std::optional<QString> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (key.size() != kKeyBytes)
        return fail("master key has the wrong length");
    const auto cipher = strictBase64(value.cipher);
    const auto nonce = strictBase64(value.nonce);
    const auto tag = strictBase64(value.mac);
    if (!cipher || !nonce || !tag)
        return fail("bad Base64");
    // OpenSSL gets bare pointers and reads exactly 12 and 16 bytes from them, so shorter values
    // must stop here.
    if (nonce->size() != kNonceBytes || tag->size() != kTagBytes)
        return fail("bad nonce or tag length");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(*nonce)) != 1)
        return fail("cipher unavailable");
    QByteArray plain(cipher->size() + 16, Qt::Uninitialized);
    int written = 0;
    int total = 0;
    if (!cipher->isEmpty()) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written, bytes(*cipher),
                              int(cipher->size()))
            != 1)
            return fail("decryption failed");
        total = written;
    }
    QByteArray tagCopy = *tag;
    // The expected tag has to be in place before the final step, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tagCopy.data()) != 1)
        return fail("decryption failed");
    // The buffer already holds decrypted bytes, but they are unverified until this call succeeds.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &written) != 1)
        return fail("authentication tag does not verify");
    total += written;
    plain.truncate(total);
    // Stateless makes a multi-byte sequence cut off at the end an error, instead of keeping it for
    // a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(plain);
    if (utf8.hasError())
        return fail("not UTF-8");
    return text;
}

} // namespace morvi::CredentialCipher
