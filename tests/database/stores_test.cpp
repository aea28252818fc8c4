#include "db_test_support.h"

#include <functional>

#include "global/clock.h"

namespace morvi::test {
namespace {

// Two calls with the same arguments give identical rows, which the test for unchanged rows relies
// on. Fields not set here stay absent, and a replacement leaves the stored values of absent fields
// alone.
SymbolsCompanion symbolRow(const QString& symbol, std::optional<double> maxLever = 50.0,
                           const QString& mode = QStringLiteral("USDT"))
{
    SymbolsCompanion c;
    c.platform = QStringLiteral("Binance");
    c.type = QStringLiteral("Futures");
    c.mode = mode;
    c.symbol = symbol;
    c.pricePlace = std::optional<qint64>(2);
    c.maxLever = maxLever;
    return c;
}

class StoresTest : public DbTestBase
{
protected:
    // Sorted by symbol so that tests can address rows by index, for example BTCUSDT at 0 and
    // ETHUSDT at 1.
    QList<DbRow> symbolRows(const QString& mode = QStringLiteral("USDT"))
    {
        const QVariantList binds{mode};
        return await(service().select(QStringLiteral("SELECT * FROM symbols WHERE mode = ? ORDER BY symbol"), binds));
    }
    // The mode appears twice, in the rows and as part of the group being replaced, so a call for
    // COIN has to name it in both places.
    void replace(const QList<SymbolsCompanion>& rows, const QString& mode = QStringLiteral("USDT"))
    {
        await(service().replaceSymbols(rows, QStringLiteral("Binance"), QStringLiteral("Futures"), mode));
    }
};

// --- symbols ------------------------------------------------------------------------------

TEST_F(StoresTest, ReplaceSymbolsWritesOnlyWhatChanged)
{
    started();
    replace({symbolRow("BTCUSDT"), symbolRow("ETHUSDT")});
    const QList<DbRow> before = symbolRows();
    ASSERT_EQ(before.size(), 2);

    // The change counter is compared and not the contents, because rewriting the same values would
    // leave the rows looking untouched.
    const qint64 changes = totalChanges();
    replace({symbolRow("BTCUSDT"), symbolRow("ETHUSDT")});
    EXPECT_EQ(totalChanges(), changes) << "identical rows must not be written";

    // Only max_lever differs: updated in place, key kept. An absent extra is neither compared nor erased.
    await(service().execute(QStringLiteral("UPDATE symbols SET extra = '{\"a\":1}' WHERE symbol = 'ETHUSDT'")));
    replace({symbolRow("BTCUSDT"), symbolRow("ETHUSDT", 75.0)});
    const QList<DbRow> after = symbolRows();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[1].value("id"), before[1].value("id"));
    EXPECT_EQ(after[1].value("max_lever").toDouble(), 75.0);
    EXPECT_EQ(after[1].value("extra").toString(), "{\"a\":1}");
    EXPECT_EQ(after[0].value("id"), before[0].value("id"));
}

// Large catalogues go out many rows per statement: rows across the statement boundaries all land,
// the other group stays, and of two incoming rows for one stored symbol the later one wins.
TEST_F(StoresTest, LargeReplacementsWriteEveryRowAcrossStatementBoundaries)
{
    started();
    replace({symbolRow("OTHER", 5.0, "COIN")}, QStringLiteral("COIN"));
    // The number is padded to four digits, so i = 7 gives S0007USDT, the very name that is
    // repeated further down.
    QList<SymbolsCompanion> rows;
    for (int i = 0; i < 1'234; ++i)
        rows << symbolRow(QStringLiteral("S%1USDT").arg(i, 4, 10, QLatin1Char('0')), 10.0);
    replace(rows);
    ASSERT_EQ(symbolRows().size(), 1'234);
    for (SymbolsCompanion& r : rows)
        r.maxLever = std::optional<double>(20.0);
    rows << symbolRow("S0007USDT", 99.0);  // a second row for one symbol: the later wins
    replace(rows);
    const QList<DbRow> after = symbolRows();
    // The list held 1,235 rows, with S0007USDT at index 7 (20.0) and again at index 1,234 (99.0).
    // One stored row per symbol leaves 1,234.
    ASSERT_EQ(after.size(), 1'234);
    for (const DbRow& r : after)
        EXPECT_EQ(r.value("max_lever").toDouble(), r.value("symbol") == "S0007USDT" ? 99.0 : 20.0)
            << r.value("symbol").toString().toStdString();
    EXPECT_EQ(symbolRows(QStringLiteral("COIN")).size(), 1);
}

TEST_F(StoresTest, ReplaceSymbolsDeletesStaleAndTreatsCaseAsDifferent)
{
    started();
    replace({symbolRow("BTCUSDT"), symbolRow("ethusdt")});
    replace({symbolRow("BTCUSDT", 20.0, "COIN")}, QStringLiteral("COIN"));
    // The stored ethusdt is not in the new list and goes, while ETHUSDT comes in as a new symbol.
    // A match that ignored case would have kept the lower-case row.
    replace({symbolRow("BTCUSDT"), symbolRow("ETHUSDT")});
    QStringList symbols;
    for (const DbRow& r : symbolRows())
        symbols << r.value("symbol").toString();
    EXPECT_EQ(symbols, (QStringList{"BTCUSDT", "ETHUSDT"}));

    // An empty list means that the group has no symbols left, so its rows are deleted; it is not
    // taken as "nothing to do".
    replace({});
    EXPECT_TRUE(symbolRows().isEmpty());
    EXPECT_EQ(symbolRows(QStringLiteral("COIN")).size(), 1) << "another group is never touched";
}

TEST_F(StoresTest, ReplacementsRunOneAfterAnother)
{
    started();
    // Both replacements are started before either is awaited, so they would overlap if the service
    // did not queue them.
    auto first = service().replaceSymbols({symbolRow("AUSDT"), symbolRow("BUSDT")}, "Binance", "Futures", "USDT");
    auto second = service().replaceSymbols({symbolRow("BUSDT"), symbolRow("CUSDT")}, "Binance", "Futures", "USDT");
    await(std::move(second));
    // Only the second was awaited. That the first is ready as well shows it had to finish before
    // the second could.
    EXPECT_TRUE(first.isReady());
    QStringList symbols;
    for (const DbRow& r : symbolRows())
        symbols << r.value("symbol").toString();
    // The first call stores AUSDT and BUSDT; the second then finds AUSDT stale, keeps BUSDT and
    // adds CUSDT. Run in the other order, AUSDT would remain.
    EXPECT_EQ(symbols, (QStringList{"BUSDT", "CUSDT"}));
}

TEST_F(StoresTest, LockedDatabaseIsRetriedAfterGrowingWaits)
{
    ManualClock clock;
    // Installed as a pointer to a local object, so it has to be taken out again before the clock
    // goes out of scope.
    Clock::setInstance(&clock);
    started(DatabaseWorkerOptions{20});
    RawDb other(dbPath());
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so writes by the service fail as busy
    // until the COMMIT below.
    other.exec("BEGIN IMMEDIATE");

    auto task = service().replaceSymbols({symbolRow("BTCUSDT")}, "Binance", "Futures", "USDT");
    // The one pending timer is the wait before the next attempt, so its appearance shows that the
    // first attempt has failed.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() == 1; })) << "first attempt meets the lock";
    // 299 ms must not fire the timer and one more must, which fixes the first wait at exactly 300
    // ms.
    clock.advance(299);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(1); // second attempt
    // The lock is still held, so the second attempt fails too and sets a new timer.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() == 1; }));
    other.exec("COMMIT");
    // The lock is free by now, but the task still sits out its wait: nothing at 599 ms, the third
    // attempt at 600 ms, twice the first wait.
    clock.advance(599);
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    clock.advance(1); // third attempt succeeds
    ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
    EXPECT_EQ(symbolRows().size(), 1);
    Clock::setInstance(nullptr);
}

TEST_F(StoresTest, FailedReplacementIsSwallowedAndTheQueueGoesOn)
{
    started();
    // Without its table the replacement cannot succeed, whatever the rows are.
    await(service().execute(QStringLiteral("DROP TABLE symbols")));
    EXPECT_NO_THROW(replace({symbolRow("BTCUSDT")}));
    await(service().ensureCoreTablesExist());
    // This replacement goes through the same queue as the failed one, so its row shows that the
    // failure did not block later work.
    replace({symbolRow("BTCUSDT")});
    EXPECT_EQ(symbolRows().size(), 1);
}

// --- API accounts ---------------------------------------------------------------------------

// Stand-in for the account service's AES-GCM cipher: reversible and recognisable.
std::optional<EncryptedText> fakeEncrypt(const QString& plain)
{
    // The counter gives each call its own nonce and mac. They are non-empty even for an empty
    // text, which lets a test see whether an empty value was encrypted.
    static int n = 0;
    ++n;
    // The bytes are reversed before the encoding: "abc" becomes "cba" and is stored as "Y2Jh". A
    // test gets the plain text back by decoding and reversing, yet the plain text itself never
    // appears in the result.
    const QByteArray reversed = [&] {
        QByteArray b = plain.toUtf8();
        std::reverse(b.begin(), b.end());
        return b;
    }();
    return EncryptedText{QString::fromLatin1(reversed.toBase64()), QStringLiteral("nonce%1").arg(n),
                         QStringLiteral("mac%1").arg(n)};
}

TEST_F(StoresTest, AddingAnAccountStoresOnlyCipherTexts)
{
    DatabaseService& s = started();
    s.setCredentialEncryptor(fakeEncrypt);
    await(s.upsertApiAccount("OKX", "main", "key-1", "secret-1", ""));
    const QList<ApiAccount> accounts = await(s.getApiAccounts());
    ASSERT_EQ(accounts.size(), 1);
    const ApiAccount& a = accounts.first();
    // A newly added account is at once the logged-in one and the default.
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.isDefault, 1);
    EXPECT_TRUE(a.apiKey.isEmpty() && a.apiSecret.isEmpty() && a.apiPassphrase.isEmpty());
    EXPECT_FALSE(a.apiKeyCipher.isEmpty() || a.apiKeyNonce.isEmpty() || a.apiKeyMac.isEmpty());
    EXPECT_FALSE(a.apiSecretCipher.isEmpty() || a.apiSecretNonce.isEmpty() || a.apiSecretMac.isEmpty());
    EXPECT_TRUE(a.apiPassphraseCipher.isEmpty() && a.apiPassphraseNonce.isEmpty() && a.apiPassphraseMac.isEmpty());

    // The same platform and name: that row takes the new credentials in place.
    await(s.upsertApiAccount("OKX", "main", "key-2", "secret-2", "p"));
    const QList<ApiAccount> updated = await(s.getApiAccounts());
    ASSERT_EQ(updated.size(), 1);
    EXPECT_EQ(updated.first().id, a.id);
    EXPECT_NE(updated.first().apiKeyCipher, a.apiKeyCipher);
    EXPECT_FALSE(updated.first().apiPassphraseCipher.isEmpty());

    // No cipher, no write.
    s.setCredentialEncryptor([](const QString&) { return std::optional<EncryptedText>(); });
    EXPECT_THROW(await(s.upsertApiAccount("OKX", "second", "k", "s", "")), DatabaseError);
    // The count is still 1, so the refused account left no partial row.
    EXPECT_EQ(await(s.getApiAccounts()).size(), 1);
}

TEST_F(StoresTest, SwitchRenameVerifyAndDelete)
{
    // The clock counts milliseconds while the checks use seconds: this start is 1,700,000,000 s,
    // and each advance of 60,000 adds 60.
    ManualClock clock(1'700'000'000'000);
    Clock::setInstance(&clock);
    DatabaseService& s = started();
    s.setCredentialEncryptor(fakeEncrypt);
    await(s.upsertApiAccount("OKX", "a", "k", "s", "p"));
    await(s.upsertApiAccount("Binance", "b", "k", "s", ""));
    await(s.upsertApiAccount("Bybit", "c", "k", "s", ""));

    clock.advance(60'000);
    await(s.switchLoggedInApiAccount("Binance", "b"));
    // Switching has to clear the flags of the other accounts as well as set those of the chosen
    // one. Only b gets the new time, 1,700,000,060; a and c keep the time at which they were
    // added.
    for (const ApiAccount& a : await(s.getApiAccounts())) {
        const bool chosen = a.name == "b";
        EXPECT_EQ(a.status, chosen ? 1 : 0) << a.name.toStdString();
        EXPECT_EQ(a.isDefault, chosen ? 1 : 0) << a.name.toStdString();
        EXPECT_EQ(a.updatedAt.toSecsSinceEpoch(), chosen ? 1'700'000'060 : 1'700'000'000) << a.name.toStdString();
    }

    clock.advance(60'000);
    await(s.updateApiAccountVerifyInfo("OKX", "a", "2024-01-02T03:04:05"));
    // Account a was added first and comes first in the list.
    ApiAccount a = await(s.getApiAccounts()).first();
    EXPECT_EQ(a.lastCheckedAt, "2024-01-02T03:04:05");
    // Without a message and a status the call stores the check time and leaves the account logged
    // out, as the switch made it.
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.message, "");
    EXPECT_EQ(a.updatedAt.toSecsSinceEpoch(), 1'700'000'120);
    await(s.updateApiAccountVerifyInfo("OKX", "a", "2024-01-02T03:04:06", QStringLiteral("no trade permission"), 1));
    a = await(s.getApiAccounts()).first();
    EXPECT_EQ(a.message, "no trade permission");
    // Here the status is passed along, so the call sets it to 1 although the switch had set it to
    // 0.
    EXPECT_EQ(a.status, 1);
    Clock::setInstance(nullptr);
}

TEST_F(StoresTest, RenameCollisionAndDeleteOfMissingAccount)
{
    DatabaseService& s = started();
    s.setCredentialEncryptor(fakeEncrypt);
    await(s.upsertApiAccount("OKX", "a", "k", "s", ""));
    await(s.upsertApiAccount("OKX", "b", "k", "s", ""));
    // The name b is taken on the same platform, so the rename is refused. Account a keeps its
    // name, which is why the next rename can still find it.
    EXPECT_THROW(await(s.updateApiAccountName("OKX", "a", "b")), DatabaseError);
    await(s.updateApiAccountName("OKX", "a", "renamed"));
    // Deleting an account that does not exist is no error and removes nothing.
    await(s.deleteApiAccount("OKX", "nobody"));
    QStringList names;
    for (const ApiAccount& acc : await(s.getApiAccounts()))
        names << acc.name;
    EXPECT_EQ(names, (QStringList{"renamed", "b"}));
}

// SQLite may leave old content in freed space of its pages, and the -wal file can hold earlier
// page images. That a SELECT no longer returns a secret therefore proves little, and the test
// searches the bytes of the files.
TEST_F(StoresTest, OverwrittenOrDeletedCredentialsLeaveNothingReadableInTheFile)
{
    // The texts are long and distinctive, so finding one in the files cannot be chance. The
    // encryptor's reversed and encoded output does not contain them.
    const QByteArray legacySecret = "LEGACY-PLAIN-SECRET-0123456789abcdef";
    const QByteArray legacyKey = "LEGACY-PLAIN-KEY-fedcba9876543210";
    const QByteArray deletedSecret = "DELETED-PLAIN-SECRET-55aa55aa55aa";
    {
        DatabaseService& s = started();
        s.setCredentialEncryptor(fakeEncrypt);
        await(s.upsertApiAccount("Binance", "first", "k", "s", ""));
        // Rows as an older version stored them: plain key and secret.
        const QString insert = QStringLiteral(
            "INSERT INTO api_accounts (platform, name, api_key, api_secret, api_key_cipher, api_key_nonce, "
            "api_key_mac, api_secret_cipher, api_secret_nonce, api_secret_mac) VALUES ('OKX', ?, ?, ?, '', '', '', '', '', '')");
        const QVariantList oldRow{"old", QString::fromLatin1(legacyKey), QString::fromLatin1(legacySecret)};
        // Plain SQL goes past the encryptor, which is the way to get readable credentials into the
        // table.
        await(s.execute(insert, oldRow));
        const QVariantList goneRow{"gone", "plain-key", QString::fromLatin1(deletedSecret)};
        await(s.execute(insert, goneRow));
        await(s.upsertApiAccount("Bybit", "last", "k", "s", ""));

        ApiAccount old;
        for (const ApiAccount& a : await(s.getApiAccounts()))
            if (a.name == "old")
                old = a;
        // For such a row the getter returns the plain values, and these are what the update below
        // encrypts.
        ASSERT_EQ(old.apiSecret.toLatin1(), legacySecret);
        await(s.updateApiAccountCredentials(old.id, old.apiKey, old.apiSecret, old.apiPassphrase));
        await(s.deleteApiAccount("OKX", "gone"));
        for (const ApiAccount& a : await(s.getApiAccounts())) {
            EXPECT_TRUE(a.apiKey.isEmpty() && a.apiSecret.isEmpty()) << a.name.toStdString();
            if (a.name == "old") {
                QByteArray reversed = legacySecret;
                std::reverse(reversed.begin(), reversed.end());
                EXPECT_EQ(QByteArray::fromBase64(a.apiSecretCipher.toLatin1()), reversed);
            }
        }
        // The service is closed first, so that the files are read in their final state.
        closeService();
    }
    for (const QString& path : {dbPath(), dbPath() + "-wal"}) {
        QFile f(path);
        // SQLite normally removes the -wal file when the last connection closes, so there may be
        // nothing to open for that path.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        for (const QByteArray& secret : {legacySecret, legacyKey, deletedSecret})
            EXPECT_FALSE(bytes.contains(secret)) << path.toStdString() << " holds " << secret.toStdString();
    }
}

// --- settings, logs, favourites -------------------------------------------------------------

TEST_F(StoresTest, ConfigAndOrderConfigUpserts)
{
    ManualClock clock(1'800'000'000'000);
    Clock::setInstance(&clock);
    DatabaseService& s = started();
    await(s.upsertConfig("Spot"));
    bool found = false;
    // The call names only the value; it is stored under the key marketMode.
    for (const Config& c : await(s.getConfigs()))
        if (c.key == "marketMode") {
            found = true;
            EXPECT_EQ(c.value, "Spot");
            EXPECT_EQ(c.updatedAt.toSecsSinceEpoch(), 1'800'000'000);
        }
    EXPECT_TRUE(found);

    // 5,000 ms later is 1,800,000,005 s, which tells the time of this write from that of the
    // setting above.
    clock.advance(5000);
    await(s.upsertOrderConfig("lever", "20"));
    // The name does not exist yet, so this is the insert half of the upsert, while lever above is
    // an update.
    await(s.upsertOrderConfig("new_name", "7"));
    QMap<QString, OrderConfig> rows;
    for (const OrderConfig& c : await(s.getOrderConfigs()))
        rows[c.name] = c;
    EXPECT_EQ(rows["lever"].value, "20");
    EXPECT_EQ(rows["lever"].updatedAt.toSecsSinceEpoch(), 1'800'000'005);
    // The odd spelling is the name as the table holds it. Looking up a missing name in the map
    // gives an empty value, so any other spelling would fail here.
    EXPECT_EQ(rows["acccount_model"].value, "0");
    EXPECT_EQ(rows["new_name"].value, "7");
    Clock::setInstance(nullptr);
}

// The start's reads may be sent with the opening: they answer what the file holds when they are
// asked, whatever this service changed in between.
TEST_F(StoresTest, StartReadsSentWithTheOpeningAnswerWhatTheFileHoldsWhenAsked)
{
    {
        DatabaseService& s = started();
        s.setCredentialEncryptor(fakeEncrypt);
        await(s.upsertApiAccount("OKX", "a", "k", "s", "p"));
        await(s.upsertApiAccount("Binance", "b", "k", "s", ""));
        closeService();
    }
    using Change = std::function<QCoro::Task<void>(DatabaseService&)>;
    const std::pair<const char*, Change> cases[] = {
        {"nothing changed", nullptr},
        {"settings changed", [](DatabaseService& s) { return s.upsertConfig("Spot"); }},
        {"order settings changed", [](DatabaseService& s) { return s.upsertOrderConfig("lever", "33"); }},
        {"account switched", [](DatabaseService& s) { return s.switchLoggedInApiAccount("Binance", "b"); }},
        {"another table changed", [](DatabaseService& s) { return s.insertLog("line"); }},
    };
    // The rounds share one file, so changes add up: "Spot" from the second round is still stored
    // in the later ones. Each round closes the service, and the next opens it afresh.
    for (const auto& [name, change] : cases) {
        DatabaseService& s = service();
        // The opening is under way before the change is made. A getter that answered with rows
        // read at the opening, without noticing the change, would return old values.
        s.startOpening();
        await(s.init());
        if (change)
            await(change(s));
        QStringList read;
        for (const Config& c : await(s.getConfigs()))
            read << c.key + u'=' + c.value;
        for (const OrderConfig& c : await(s.getOrderConfigs()))
            read << c.name + u'=' + c.value;
        for (const ApiAccount& a : await(s.getApiAccounts()))
            read << a.name + u'=' + QString::number(a.isDefault);
        closeService();
        // The expected values come from the file after the close and not from the service, so an
        // outdated answer cannot confirm itself.
        RawDb raw(dbPath());
        QStringList held;
        for (const char* sql : {"SELECT key, value FROM configs", "SELECT name, value FROM order_config",
                                "SELECT name, is_default FROM api_accounts"})
            for (const QVariantList& row : raw.rows(QLatin1String(sql)))
                held << row[0].toString() + u'=' + row[1].toString();
        // The statements above give no order, so both lists are sorted and only their contents are
        // compared.
        read.sort();
        held.sort();
        EXPECT_EQ(read, held) << name;
    }
}

TEST_F(StoresTest, LogCleanupKeepsThirtyDaysAndFiftyThousandRows)
{
    ManualClock clock(1'800'000'000'000);
    Clock::setInstance(&clock);
    DatabaseService& s = started();
    const qint64 cutoff = 1'800'000'000 - DatabaseService::kLogRetentionSeconds;
    // 50,003 young rows with rising create_at, plus one just before and one at the cut-off.
    const QVariantList binds{50'003, cutoff + 10};
    // Row x gets the time cutoff + 10 + x, so the young rows run from cutoff + 11 to cutoff +
    // 50,013.
    await(s.execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
                                   "INSERT INTO logs (type, message, create_at) SELECT 'network', 'm' || x, ? + x FROM n"),
                    binds));
    const QVariantList edge{cutoff - 1, cutoff};
    await(s.execute(QStringLiteral("INSERT INTO logs (type, message, create_at) VALUES ('network', 'old', ?), "
                                   "('network', 'edge', ?)"),
                    edge));
    await(s.cleanupLogs());
    EXPECT_FALSE(s.isCleanupRunning());
    const QList<DbRow> left =
        await(s.select(QStringLiteral("SELECT COUNT(*) AS c, MIN(create_at) AS lo FROM logs WHERE type = 'network'")));
    // Of 50,005 rows one is too old, and four of the remaining 50,004 exceed the limit: the edge
    // row and those at +11, +12 and +13. The oldest one left is at +14.
    EXPECT_EQ(left.first().value("c").toLongLong(), 50'000);
    // The old row went by age; of the 50,004 left, the edge row (equal to the cut-off) and the
    // three oldest young rows went as surplus, oldest first.
    EXPECT_EQ(left.first().value("lo").toLongLong(), cutoff + 14);
    Clock::setInstance(nullptr);
}

TEST_F(StoresTest, CutOffRowIsKeptAndOverlappingCleanupReturnsAtOnce)
{
    ManualClock clock(1'800'000'000'000);
    Clock::setInstance(&clock);
    DatabaseService& s = started();
    const qint64 cutoff = 1'800'000'000 - DatabaseService::kLogRetentionSeconds;
    const QVariantList edge{cutoff - 1, cutoff};
    await(s.execute(QStringLiteral("INSERT INTO logs (type, message, create_at) VALUES ('network', 'old', ?), "
                                   "('network', 'edge', ?)"),
                    edge));
    auto first = s.cleanupLogs();
    // The flag is set as soon as the call is made, before anything is awaited; that is how the
    // second call can tell that a clean-up is running.
    EXPECT_TRUE(s.isCleanupRunning());
    auto second = s.cleanupLogs();
    EXPECT_TRUE(second.isReady()) << "a clean-up while one runs returns at once";
    await(std::move(first));
    EXPECT_FALSE(s.isCleanupRunning());
    const QList<DbRow> rows = await(s.select(QStringLiteral("SELECT message FROM logs")));
    // Only rows strictly older than the cut-off are deleted: the one a second before it goes, the
    // one equal to it stays.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value("message").toString(), "edge");
    Clock::setInstance(nullptr);
}

TEST_F(StoresTest, LogCleanupRetriesSqliteErrorsThenFailsAndClearsTheFlag)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    DatabaseService& s = started();
    // With the table gone each attempt fails with an SQLite error, so all the waits are run
    // through.
    await(s.execute(QStringLiteral("DROP TABLE logs")));
    const auto run = startVoid(s.cleanupLogs());
    // Three waits mean four attempts: the first, then one after 100, 300 and 800 ms. Stopping 1 ms
    // short each time fixes the exact length of the wait.
    for (qint64 wait : {100, 300, 800}) {
        ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() == 1; }));
        clock.advance(wait - 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(clock.pendingTimers(), 1u) << wait;
        clock.advance(1);
    }
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_TRUE(run->error);
    // The flag must be cleared on failure too; if it stayed set, later clean-ups would return at
    // once without doing anything.
    EXPECT_FALSE(s.isCleanupRunning());
    Clock::setInstance(nullptr);
}

TEST_F(StoresTest, InsertLogUsesNetworkTypeAndDefaultTime)
{
    DatabaseService& s = started();
    await(s.insertLog("GET /x 200"));
    const QList<DbRow> rows = await(s.select(QStringLiteral("SELECT * FROM logs")));
    ASSERT_EQ(rows.size(), 1);
    const Log log = Log::fromRow(rows.first());
    EXPECT_EQ(log.type, "network");
    EXPECT_EQ(log.statusCode, 0);
    EXPECT_EQ(log.message, "GET /x 200");
    // No manual clock is installed here, so the stored time is compared with the system's, with 5
    // seconds of slack.
    EXPECT_LE(std::llabs(log.createAt.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()), 5);
}

TEST_F(StoresTest, FavouritesAreNormalisedNewestFirstAndPerMode)
{
    DatabaseService& s = started();
    // Both parts are trimmed and the symbol is put in upper case, so this stores ETHUSDT under
    // Futures.
    await(s.addFavoriteSymbol(" Futures ", " ethusdt "));
    await(s.addFavoriteSymbol("Futures", "btcusdt"));
    await(s.addFavoriteSymbol("Futures", "ETHUSDT")); // exists: keeps its place
    // A blank symbol, or an empty mode as in the next call, is ignored without an error.
    await(s.addFavoriteSymbol("Futures", "  "));
    await(s.addFavoriteSymbol("", "XRPUSDT"));
    // Had adding ETHUSDT again moved it to the front, the order would be the other way round.
    EXPECT_EQ(await(s.getFavoriteSymbols("Futures")), (QStringList{"BTCUSDT", "ETHUSDT"}));
    // The mode is trimmed but keeps its case, so "futures" is a different mode and has no
    // favourites.
    EXPECT_TRUE(await(s.getFavoriteSymbols("futures")).isEmpty());
    EXPECT_TRUE(await(s.getFavoriteSymbols(" ")).isEmpty());
    // Removal normalises its input in the same way, so " btcusdt" finds the stored BTCUSDT.
    await(s.removeFavoriteSymbol("Futures", " btcusdt"));
    EXPECT_EQ(await(s.getFavoriteSymbols("Futures")), (QStringList{"ETHUSDT"}));
}

} // namespace
} // namespace morvi::test
