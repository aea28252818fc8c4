/*
 * Checks that the user is told once when secrets go to a folder because the keyring cannot be
 * reached. A FallbackSecretStore reports folder and reason to a shared SecretStoreNotice, which
 * holds the note until a handler is attached and then passes it on as a notification request. The
 * second test checks the texts behind that notification in every translation table.
 */
#include <QTemporaryDir>

#include "common/services/account/secret_store.h"
#include "notification_test_fixture.h"
#include "support/async_wait.h"

using namespace morvi;
using morvi::test::NotificationCentreTest;

namespace {

// No session bus to reach a keyring on, for the lifetime of the object.
class NoKeyring
{
public:
    NoKeyring()
        : m_old(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        // The socket path does not exist, so connecting fails. The environment belongs to the
        // whole process, hence the restore in the destructor.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvi-bus");
    }
    ~NoKeyring()
    {
        // qgetenv gives an empty array for an unset variable, so empty is turned back into unset
        // instead of into an empty value.
        if (m_old.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_old);
    }

private:
    QByteArray m_old;
};

// The callback holds notice by reference, so notice has to outlive the store; the test declares it
// before its stores for that reason.
std::unique_ptr<FallbackSecretStore> storeIn(const QString& folder, SecretStoreNotice& notice)
{
    return std::make_unique<FallbackSecretStore>(
        std::make_unique<KeychainSecretStore>(QStringLiteral("Morvi Direzi test")),
        std::make_unique<FileSecretStore>(folder),
        [&notice](const QString& where, const QString& reason) { notice.report({where, reason}); });
}

} // namespace

// Both stores of the app (account keys, login session) fall back; the user hears of it once, when the
// app is ready to show it, with the folder.
TEST_F(NotificationCentreTest, SecretStoreFallbackIsToldOnceWithTheFolder)
{
    NoKeyring noKeyring;
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("secure"));
    SecretStoreNotice notice;
    auto keys = storeIn(folder, notice);
    auto session = storeIn(folder, notice);

    EXPECT_TRUE(morvi::test::await(keys->write(QStringLiteral("master"), QStringLiteral("m"))).isEmpty());
    ASSERT_TRUE(notice.pending().has_value());
    EXPECT_EQ(notice.pending()->folder, folder);
    EXPECT_FALSE(notice.pending()->reason.isEmpty());
    // Nothing was stored under "token" yet, and the read still has to succeed. This is the second
    // store's first use, made while the first one's note is already waiting.
    EXPECT_TRUE(morvi::test::await(session->read(QStringLiteral("token"))).ok);
    EXPECT_TRUE(service->records.isEmpty()); // nothing to show it on yet

    // Attaching delivers the waiting note at once: the record is checked right after, with no
    // event loop in between.
    notice.attach([this](const SecretStoreNotice::Note& note) { service->notify(SecretStoreNotice::request(note)); });
    ASSERT_EQ(service->records.size(), 1u);
    const AppNotificationRecord& record = service->records[0];
    EXPECT_EQ(record.type, AppNotificationType::system);
    EXPECT_EQ(record.level, AppNotificationLevel::warning);
    EXPECT_EQ(record.title, lookUpText(QStringLiteral("secret_store_fallback_title")));
    EXPECT_TRUE(record.body.contains(QDir::toNativeSeparators(folder))) << record.body.toStdString();
    // A leftover @ would mean that a placeholder such as @folder was not filled in.
    EXPECT_FALSE(record.body.contains(u'@')) << record.body.toStdString();
    EXPECT_EQ(cards.cards.size(), 1u);
    EXPECT_TRUE(notice.told());

    // Later switches (a new store, another key) say nothing more.
    auto later = storeIn(folder, notice);
    EXPECT_TRUE(morvi::test::await(later->write(QStringLiteral("token"), QStringLiteral("t"))).isEmpty());
    EXPECT_TRUE(morvi::test::await(session->write(QStringLiteral("token"), QStringLiteral("t"))).isEmpty());
    // Still the one record from before, although a third store was created and two more writes
    // were made.
    EXPECT_EQ(service->records.size(), 1u);
}

TEST(SecretStoreNoticeTexts, EveryTableSaysWhereAndWhy)
{
    // Each table is read directly rather than through lookUpText, so a text missing in one
    // language is found; the trace names the locale that fails.
    for (const auto& [locale, table] : Translation::keys()) {
        SCOPED_TRACE(locale.toStdString());
        ASSERT_TRUE(table->contains(QStringLiteral("secret_store_fallback_title")));
        const QString message = table->value(QStringLiteral("secret_store_fallback_message"));
        EXPECT_TRUE(message.contains(QLatin1String("@folder")));
    }
}
