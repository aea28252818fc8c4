/*
 * Runs the account service against a database file and checks what it stores, what it hands out
 * and how it recovers. The tests save accounts or insert rows by hand, then read the table with
 * rows(), or call restart() and initAccountCache(false) so that answers have to come from storage
 * and not from memory. Credentials are looked at in three places: the encrypted columns, the
 * shared account list, which stays without keys, and the calls that load them on demand. Further
 * tests cover changed or lost key material, the single logged-in account, renaming and deletion.
 */
#include <gtest/gtest.h>

#include "accounts/account_fixture.h"

using namespace morvi;
using namespace morvi::test;


TEST_F(AccountStoreFixture, SavedCredentialsAreEncryptedAndRestoredAfterARestart)
{
    // The arguments are key, passphrase, secret, name, platform. Passphrase and secret are both
    // strings, so swapping them would compile and store them crosswise.
    await(service->saveAccountAndCache(kKey, kPass, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));

    const QList<ApiAccount> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    const ApiAccount& row = stored[0];
    // The plain columns still exist because older rows use them (see the legacy test below); a new
    // save must leave all three empty.
    EXPECT_TRUE(row.apiKey.isEmpty() && row.apiSecret.isEmpty() && row.apiPassphrase.isEmpty());
    for (const QString& part : {row.apiKeyCipher, row.apiKeyNonce, row.apiKeyMac, row.apiSecretCipher,
                                row.apiPassphraseCipher})
        EXPECT_FALSE(part.isEmpty());
    // Both values are encrypted under the same master key, and a nonce must not repeat under one
    // key.
    EXPECT_NE(row.apiKeyNonce, row.apiSecretNonce);
    EXPECT_EQ(row.isDefault, 1);
    EXPECT_EQ(row.status, 1);
    const QByteArray file = databaseBytes();
    // Without this check an empty read would let the loop below pass for nothing, since an empty
    // array contains no secret. Searching the raw bytes also covers text that a query would not
    // return.
    ASSERT_FALSE(file.isEmpty());
    for (const QString& secret : {kKey, kSecret, kPass})
        EXPECT_FALSE(file.contains(secret.toUtf8())) << secret.toStdString();

    // The list views see carries no credentials; the holder hands them out on demand.
    ASSERT_EQ(service->accounts().size(), 1);
    EXPECT_EQ(JsonRead::str(service->accounts()[0], "apiKey"), QString());
    EXPECT_EQ(JsonRead::str(service->accounts()[0], "apiSecret"), QString());

    // The master key lives in the secret store, readable by the owner only.
    EXPECT_EQ(QFile(masterKeyFile()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // Stands for a new run of the app: what follows has to be decrypted from the database with the
    // stored master key. From here on the test uses the returned service.
    ApiAccountService& again = restart();
    await(again.initAccountCache(false));
    const std::optional<Json> current = await(again.ensureCurrentLoggedInCredentialsLoaded());
    ASSERT_TRUE(current);
    EXPECT_EQ(JsonRead::str(*current, "name"), "main");
    EXPECT_EQ(JsonRead::str(*current, "apiKey"), kKey);
    EXPECT_EQ(JsonRead::str(*current, "apiSecret"), kSecret);
    EXPECT_EQ(JsonRead::str(*current, "apiPassphrase"), kPass);
    const QString padded = QStringLiteral(" %1 ").arg(kKey);
    const QString other = QStringLiteral("other");
    // The lookup ignores blanks around the key, so a pasted key with a space on each side still
    // counts as the stored one.
    EXPECT_TRUE(await(again.isApiKeyExists(padded)));
    EXPECT_FALSE(await(again.isApiKeyExists(other)));
}

// Orders and refreshes of an account that is not the logged-in one use that account's own keys.
TEST_F(AccountStoreFixture, EveryStoredAccountHandsOutItsOwnCredentials)
{
    const QString otherKey = QStringLiteral("second-account-key");
    const QString otherSecret = QStringLiteral("second-account-secret");
    await(service->saveAccount(kKey, kPass, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    await(service->saveAccount(otherKey, {}, otherSecret, QStringLiteral("second"), QStringLiteral("Binance")));
    ApiAccountService& again = restart();
    await(again.initAccountCache(false));
    // The account saved last is the logged-in one, which makes "main" the account that is not
    // current and therefore the case to test.
    ASSERT_EQ(JsonRead::str(*again.currentLoggedInAccount(), "name"), "second");
    // Holds a copy of the listed record, found by name so that the test does not depend on the
    // order of the list.
    std::optional<Json> main;
    for (const Json& r : again.accounts())
        if (JsonRead::str(r, "name") == QLatin1String("main"))
            main = r;
    ASSERT_TRUE(main);
    // The record goes in without keys and comes back as a completed copy; the shared list is not
    // filled in along the way, as the check of accounts() below shows.
    const std::optional<Json> loaded = await(again.ensureAccountCredentialsLoaded(*main));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(JsonRead::str(*loaded, "apiKey"), kKey);
    EXPECT_EQ(JsonRead::str(*loaded, "apiSecret"), kSecret);
    EXPECT_EQ(JsonRead::str(*loaded, "apiPassphrase"), kPass);
    EXPECT_EQ(JsonRead::str(again.accounts()[0], "apiKey"), QString()) << "the shown list stays without keys";
    const std::optional<Json> current = await(again.ensureAccountCredentialsLoaded(*again.currentLoggedInAccount()));
    ASSERT_TRUE(current);
    EXPECT_EQ(JsonRead::str(*current, "apiSecret"), otherSecret);

    // A record that is no longer stored has none.
    JsonObject gone = main->as_object();
    // Name and platform still match a stored row here, so the empty result shows that the id takes
    // part in the lookup.
    gone["id"] = 999;
    EXPECT_FALSE(await(again.ensureAccountCredentialsLoaded(Json(gone))));
}

// If each save made its own master key, the later one would replace the earlier in the store, and
// the row encrypted with the lost key could not be read after a restart.
TEST_F(AccountStoreFixture, ConcurrentFirstSavesShareOneMasterKey)
{
    // Both saves start before either has read the (absent) key: only one key may be created.
    auto first = service->saveAccount(kKey, {}, kSecret, QStringLiteral("a"), QStringLiteral("Binance"));
    auto second = service->saveAccount(QStringLiteral("key-b"), {}, QStringLiteral("secret-b"), QStringLiteral("b"),
                                       QStringLiteral("OKX"));
    // QCoro tasks start when they are called, so both saves are already under way; awaiting them
    // in turn only collects the results.
    await(std::move(first));
    await(std::move(second));
    ApiAccountService& again = restart();
    for (const ApiAccount& row : rows()) {
        EXPECT_FALSE(await(again.decryptApiKey(row.apiKeyCipher, row.apiKeyMac, row.apiKeyNonce)).isEmpty())
            << row.name.toStdString();
        // Neither save gave a passphrase. What was stored for it must read back as an empty string
        // and not as an error.
        EXPECT_EQ(await(again.decryptApiPassphrase(row.apiPassphraseCipher, row.apiPassphraseMac,
                                                   row.apiPassphraseNonce)),
                  QString());
    }
    // The later save is the logged-in one.
    await(again.initAccountCache(false));
    EXPECT_EQ(JsonRead::str(*again.currentLoggedInAccount(), "name"), "b");
}

TEST_F(AccountStoreFixture, AMatchingRemarkUpdatesTheStoredAccountInPlace)
{
    await(service->saveAccount(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    const ApiAccount before = rows()[0];
    // Saving under a name and platform that already exist replaces the credentials of that row and
    // adds no second one.
    await(service->saveAccount(QStringLiteral("rotated-key"), {}, QStringLiteral("rotated-secret"), QStringLiteral("main"),
                               QStringLiteral("Binance")));
    ASSERT_EQ(rows().size(), 1);
    const ApiAccount after = rows()[0];
    // Same row (orders, mounts and badges keep naming it), new credentials, still the logged-in account.
    EXPECT_EQ(after.id, before.id);
    // A fresh nonce alone would change the cipher text, so this does not prove that the new key
    // was stored; the decryption on the next line does.
    EXPECT_NE(after.apiKeyCipher, before.apiKeyCipher);
    EXPECT_EQ(await(service->decryptApiKey(after.apiKeyCipher, after.apiKeyMac, after.apiKeyNonce)), "rotated-key");
    EXPECT_EQ(after.isDefault, 1);
    EXPECT_EQ(after.status, 1);
}

TEST_F(AccountStoreFixture, LegacyPlainRowsAreReadAndRewrittenEncrypted)
{
    // Builds a row as it looked before encryption: plain text in the three credential columns and
    // empty cipher columns. The key is stored with a blank on each side and is expected back
    // without them.
    exec(QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, api_key, api_secret, "
                        "api_passphrase, %4) VALUES ('OKX', 'old', 1, 1, ' %1 ', '%2', '%3', %5)")
             .arg(kKey, kSecret, kPass, kCipherColumns, kEmptyCiphers));
    await(service->initAccountCache(false));
    const std::optional<Json> current = await(service->ensureCurrentLoggedInCredentialsLoaded());
    ASSERT_TRUE(current);
    EXPECT_EQ(JsonRead::str(*current, "apiKey"), kKey);
    EXPECT_EQ(JsonRead::str(*current, "apiPassphrase"), kPass);
    const ApiAccount row = rows()[0];
    // Loading has moved the credentials: the plain columns are cleared and the cipher columns
    // filled, so no plain copy stays in the row.
    EXPECT_TRUE(row.apiKey.isEmpty() && row.apiSecret.isEmpty() && row.apiPassphrase.isEmpty());
    EXPECT_FALSE(row.apiKeyCipher.isEmpty());
    EXPECT_FALSE(row.apiPassphraseCipher.isEmpty());

    ApiAccountService& again = restart();
    await(again.initAccountCache(false));
    // The plain columns are empty by now, so this answer can only come from the rewritten cipher
    // columns.
    EXPECT_EQ(JsonRead::str(*await(again.ensureCurrentLoggedInCredentialsLoaded()), "apiSecret"), kSecret);
}

TEST_F(AccountStoreFixture, ATamperedTagGivesEmptyCredentialsAndAReason)
{
    await(service->saveAccount(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    const ApiAccount row = rows()[0];
    QByteArray tag = QByteArray::fromBase64(row.apiSecretMac.toLatin1());
    // Flips a single bit, for example 0x12 becomes 0x52. Length and Base64 form stay valid, so the
    // only thing left to fail is the comparison of the tag.
    tag[3] = char(tag[3] ^ 0x40);
    exec(QStringLiteral("UPDATE api_accounts SET api_secret_mac = '%1'").arg(QString::fromLatin1(tag.toBase64())));

    ApiAccountService& again = restart();
    await(again.initAccountCache(false));
    ASSERT_EQ(again.accounts().size(), 1); // still listed
    const std::optional<Json> current = await(again.ensureCurrentLoggedInCredentialsLoaded());
    ASSERT_TRUE(current);
    // Only the tag of the secret was changed, yet the key comes back empty as well: a row gives
    // out all of its credentials or none.
    EXPECT_EQ(JsonRead::str(*current, "apiKey"), QString());
    EXPECT_EQ(JsonRead::str(*current, "apiSecret"), QString());
    EXPECT_EQ(again.credentialProblem(), "account_credentials_unreadable");
}

TEST_F(AccountStoreFixture, ALostMasterKeyIsReplacedAndTheAccountIsSavedAgain)
{
    await(service->saveAccount(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    ASSERT_TRUE(QFile::remove(masterKeyFile()));

    // The old row cannot be read any more; a new key is made at the next use.
    ApiAccountService& again = restart();
    await(again.initAccountCache(false));
    // Filling the cache is enough to notice the unreadable row and to create the new key file; no
    // credentials have been asked for yet.
    EXPECT_EQ(again.credentialProblem(), "account_credentials_unreadable");
    EXPECT_TRUE(QFile::exists(masterKeyFile()));

    // Saving the account again stores its credentials under the new key.
    await(again.saveAccount(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    ApiAccountService& third = restart();
    await(third.initAccountCache(false));
    // The unreadable row was taken over by the save under the same name, not left beside a second
    // one.
    ASSERT_EQ(rows().size(), 1);
    const ApiAccountService::PlainCredentialBundle c = await(third.resolveRowCredentials(rows()[0]));
    EXPECT_EQ(c.apiKey, kKey);
    EXPECT_EQ(c.apiSecret, kSecret);
}

TEST_F(AccountStoreFixture, WithoutAnySecretStoreNothingIsStored)
{
    // The service takes ownership of the store. It is swapped before the test saves anything.
    service->setSecretStore(std::make_unique<DeadStore>());
    try {
        await(service->saveAccount(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
        // FAIL() returns from the test, so the checks after the catch block are reached only when
        // the save was refused with an AccountError.
        FAIL() << "saved without a secret store";
    } catch (const AccountError& e) {
        EXPECT_EQ(e.textKey, "account_secret_store_unavailable");
    }
    // The refusal must leave nothing behind: storing the account in plain text is not a fallback.
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(databaseBytes().contains(kSecret.toUtf8()));
}

TEST_F(AccountStoreFixture, ReloadLeavesExactlyOneLoggedInAccount)
{
    struct Case
    {
        const char* what;
        QString insert;
        const char* expected;
    };
    // In the first case 'new' (2000) beats 'old' (1000), while 'x' is ignored despite its 3000
    // because it is not a default. In the second no row is a default, and status 1 counts more
    // than time: 'active' (1000) is chosen over 'idle' (3000).
    const Case cases[] = {
        {"two defaults: the newer wins",
         QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, updated_at, %1) VALUES "
                        "('Binance', 'old', 1, 1, 1000, %2), ('Binance', 'new', 1, 1, 2000, %2), "
                        "('OKX', 'x', 0, 0, 3000, %2)").arg(kCipherColumns, kEmptyCiphers),
         "new"},
        {"no default: the active one becomes it",
         QStringLiteral("INSERT INTO api_accounts (platform, name, status, is_default, updated_at, %1) VALUES "
                        "('Binance', 'idle', 0, 0, 3000, %2), ('Binance', 'active', 1, 0, 1000, %2)")
             .arg(kCipherColumns, kEmptyCiphers),
         "active"},
    };
    for (const Case& c : cases) {
        // The same service is loaded again for each case, so initAccountCache must also replace
        // what the case before left in memory.
        exec(QStringLiteral("DELETE FROM api_accounts"));
        exec(c.insert);
        await(service->initAccountCache(false));
        int defaults = 0;
        for (const ApiAccount& r : rows())
            if (r.isDefault == 1) {
                ++defaults;
                EXPECT_EQ(r.name, QString::fromUtf8(c.expected)) << c.what;
                EXPECT_EQ(r.status, 1) << c.what;
            }
        // The checks inside the loop would pass if no row were a default; the count catches that
        // as well as a second default.
        EXPECT_EQ(defaults, 1) << c.what;
        ASSERT_TRUE(service->currentLoggedInAccount()) << c.what;
        EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), QString::fromUtf8(c.expected)) << c.what;
        // The logged-in account is listed first, although in both cases another row has a later
        // updated_at.
        EXPECT_EQ(JsonRead::str(service->accounts()[0], "name"), QString::fromUtf8(c.expected)) << c.what;
    }
}

TEST_F(AccountStoreFixture, RenameAndVerifyInfoChangeOnlyTheirEntry)
{
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    // The new name comes first, then the old one. A blank name and an unchanged name both leave
    // the row as it is.
    await(service->updateAccountName(QStringLiteral("  "), QStringLiteral("main"), QStringLiteral("Binance")));
    await(service->updateAccountName(QStringLiteral("main"), QStringLiteral("main"), QStringLiteral("Binance")));
    EXPECT_EQ(rows()[0].name, "main");
    await(service->updateAccountName(QStringLiteral(" renamed "), QStringLiteral("main"), QStringLiteral("Binance")));
    EXPECT_EQ(rows()[0].name, "renamed");
    EXPECT_EQ(JsonRead::str(service->accounts()[0], "name"), "renamed");

    // The entry is looked up by its new name, so this also relies on the rename having reached the
    // cached list.
    service->updateAccountVerifyInfoInCache(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("no futures"),
                                            QStringLiteral("renamed"), QStringLiteral("Binance"));
    EXPECT_EQ(JsonRead::str(service->accounts()[0], "message"), "no futures");
    EXPECT_EQ(rows()[0].message, QString()); // the database is not touched

    // An exchange service writing a balance cannot put credentials into the shared list.
    Json record = service->accounts()[0];
    record.as_object()["balance"] = "12.5";
    record.as_object()["apiSecret"] = toStd(kSecret);
    // The balance is taken over, but the secret is dropped before the record enters the list.
    service->replaceAccount(0, record);
    EXPECT_EQ(JsonRead::str(service->accounts()[0], "balance"), "12.5");
    EXPECT_EQ(JsonRead::str(service->accounts()[0], "apiSecret"), QString());
}

TEST_F(AccountStoreFixture, DeletingTheCurrentAccountLeavesNoneCurrent)
{
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("a"), QStringLiteral("Binance")));
    await(service->saveAccountAndCache(QStringLiteral("k2"), {}, QStringLiteral("s2"), QStringLiteral("b"),
                                       QStringLiteral("Binance")));
    // "b" was saved last and is therefore current. Deleting it does not promote "a", which stays
    // in the list without being logged in.
    await(service->deleteAccount(QStringLiteral("b"), QStringLiteral("Binance")));
    ASSERT_EQ(service->accounts().size(), 1);
    EXPECT_FALSE(service->currentLoggedInAccount());
    EXPECT_FALSE(await(service->ensureCurrentLoggedInCredentialsLoaded()));
}
