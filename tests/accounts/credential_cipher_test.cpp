/*
 * Checks encryption of stored credentials and the matching of account keys, both as plain calls
 * without backend or registry. Encryption yields three base64 texts, the cipher, the nonce and the
 * tag, and decryption needs all of them intact plus the same key. Account keys are built from a
 * JSON description and then compared under rules that differ for platform, id and name.
 */
#include <gtest/gtest.h>

#include "common/services/account/credential_cipher.h"
#include "common/utils/account_key_utils.h"

using namespace morvi;

namespace {

const QByteArray kKey = QByteArray(32, '\x07');

// Flips the lowest bit of the first decoded byte and encodes again, so 0x10 becomes 0x11. The
// result is still valid base64 of the same length, which makes a refusal come from the
// authentication and not from decoding. The input must not be empty.
QString flipFirst(const QString& base64)
{
    QByteArray raw = QByteArray::fromBase64(base64.toLatin1());
    raw[0] = char(raw[0] ^ 0x01);
    return QString::fromLatin1(raw.toBase64());
}

} // namespace

TEST(CredentialCipher, RoundTripsWithAFreshNoncePerValue)
{
    // The empty text is a value like any other: it must come back as an empty string and not as a
    // failure.
    for (const QString& plain : {QStringLiteral("key-123"), QStringLiteral("秘密 secret ✓"), QString()}) {
        const auto a = CredentialCipher::encrypt(kKey, plain);
        const auto b = CredentialCipher::encrypt(kKey, plain);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->nonce, b->nonce);
        EXPECT_EQ(QByteArray::fromBase64(a->nonce.toLatin1()).size(), 12);
        EXPECT_EQ(QByteArray::fromBase64(a->mac.toLatin1()).size(), 16);
        // Every string contains the empty one, so for the empty text the search uses a control
        // character that base64 can't hold.
        EXPECT_FALSE(a->cipher.contains(plain.isEmpty() ? QStringLiteral("\x01") : plain));
        EXPECT_EQ(CredentialCipher::decrypt(kKey, *a), plain);
    }
}

TEST(CredentialCipher, RefusesTamperedOrForeignValues)
{
    const EncryptedText good = *CredentialCipher::encrypt(kKey, QStringLiteral("the-secret"));
    struct Case
    {
        const char* what;
        QByteArray key;
        EncryptedText value;
    };
    // Each row spoils one thing and leaves the rest valid, so a refusal can be traced to that
    // part.
    const Case cases[] = {
        {"tampered tag", kKey, {good.cipher, good.nonce, flipFirst(good.mac)}},
        {"tampered cipher", kKey, {flipFirst(good.cipher), good.nonce, good.mac}},
        {"other nonce", kKey, {good.cipher, flipFirst(good.nonce), good.mac}},
        {"wrong key", QByteArray(32, '\x08'), good},
        {"short key", QByteArray(16, '\x07'), good},
        {"bad base64", kKey, {QStringLiteral("***"), good.nonce, good.mac}},
        {"empty tag", kKey, {good.cipher, good.nonce, QString()}},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(CredentialCipher::decrypt(c.key, c.value, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        // The reason may end up in front of others, so it must not carry the plain text.
        EXPECT_FALSE(error.contains(QStringLiteral("the-secret"))) << c.what;
    }
}

TEST(AccountKeyUtils, ResolvesTheThreeForms)
{
    struct Case
    {
        const char* map;
        const char* resolved;
        const char* legacy;
    };
    // An id takes precedence and gives "platform:id:7", or "id:7" in the legacy form, which drops
    // the platform. Without an id both forms are "platform::name", with trimmed parts and account
    // standing in for a missing name. An empty object or a null gives an empty key.
    const Case cases[] = {
        {R"({"platform":"Binance","id":7})", "Binance:id:7", "id:7"},
        {R"({"id":7})", "id:7", "id:7"},
        {R"({"platform":" OKX ","name":" main "})", "OKX::main", "OKX::main"},
        {R"({"platform":"OKX","account":"x"})", "OKX::x", "OKX::x"},
        {R"({})", "", ""},
        {"null", "", ""},
    };
    for (const Case& c : cases) {
        const Json m = *parseJson(c.map);
        EXPECT_EQ(AccountKeyUtils::resolve(m), QString::fromUtf8(c.resolved)) << c.map;
        EXPECT_EQ(AccountKeyUtils::legacy(m), QString::fromUtf8(c.legacy)) << c.map;
    }
}

TEST(AccountKeyUtils, ComparesKeys)
{
    struct Case
    {
        const char* left;
        const char* right;
        const char* rightHint;
        bool same;
    };
    // Platforms ignore letter case but names don't, so "OKX::main" equals "okx::main" and not
    // "OKX::Main". A bare "id:7" fits any platform unless its hint names a different one. Empty or
    // blank keys match nothing, not even each other.
    const Case cases[] = {
        {"binance:id:7", "BINANCE:ID:7", "", true},
        {"Binance:id:7", "id:7", "", true},
        {"Binance:id:7", "id:7", "OKX", false},
        {"Binance:id:7", "Binance:id:8", "", false},
        {"OKX::main", "okx::main", "", true},
        {"OKX::main", "OKX::Main", "", false},
        {"Binance:id:7", "Binance::main", "", false},
        {"::main", "::main", "", true},
        {"::main", "::Main", "", false},
        {"", "", "", false},
        {"  ", "Binance:id:7", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountKeyUtils::keysReferToSameAccount(QString::fromUtf8(c.left), QString::fromUtf8(c.right), {},
                                                          QString::fromUtf8(c.rightHint)),
                  c.same)
            << c.left << " vs " << c.right;
    const Json account = *parseJson(R"({"platform":"Binance","id":7,"name":"main"})");
    EXPECT_TRUE(AccountKeyUtils::matchesAccount(account, QStringLiteral("binance:id:7")));
    EXPECT_TRUE(AccountKeyUtils::matchesAccount(account, QStringLiteral("id:7")));
    EXPECT_FALSE(AccountKeyUtils::matchesAccount(account, QStringLiteral(" ")));
}
