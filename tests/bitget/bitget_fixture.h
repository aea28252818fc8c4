#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/bitget/bitget_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/order/order_types.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "common/services/web_socket_service.h"
#include "common/utils/account_key_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_fixture.h"
#include "support/fake_bitget.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {

inline constexpr const char* kBitgetKey = "bg_0f3a9c1e77d24b6a";
inline constexpr const char* kBitgetSecret = "6b1d2c3e4f5a69788796a5b4c3d2e1f0aa55bb66cc77dd88ee99ff00";
inline constexpr const char* kBitgetPassphrase = "Loop back&pass";

// One stored account, its credentials resolved.
class OneAccountStore final : public UserDataAccountStore
{
public:
    QList<Json> records;
    QList<Json> accounts() const override { return records; }
    std::optional<Json> currentLoggedInAccount() const override
    {
        return records.isEmpty() ? std::nullopt : std::optional<Json>(records.front());
    }
    QCoro::Task<std::optional<Json>> ensureCurrentLoggedInCredentialsLoaded() override { co_return currentLoggedInAccount(); }
    QCoro::Task<void> updateAccountVerifyInfo(QString, QString, QString, QString) override { co_return; }
    void replaceAccount(int index, Json record) override
    {
        records[index] = std::move(record);
        emit accountsChanged();
    }
};

// Frames of the private socket handed on by the session, counted; also applied to a real order
// service when one is registered.
class CountingOrderSink final : public UserDataOrderSink
{
public:
    int ingested = 0;
    void ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                           const QString&) override
    {
        ++ingested;
        if (auto* s = tryFind<BitgetService>())
            s->handleUserWsEvent(accountKey, frame, isText, isFutures);
    }
    void refreshOrdersForAccount(const UserOrderAccount&, const OrderRefreshRequest&) override {}
    QCoro::Task<std::optional<QString>> warmupOrderWs(UserOrderAccount, bool) override { co_return std::nullopt; }
    QList<Json> spotOpenOrderRows() const override { return {}; }
};

// The real HTTP and socket services, the Bitget service as the active source, and a fake Bitget
// behind the catalogue.
class BitgetFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        BitgetTimeSync::reset();
        ASSERT_TRUE(fake.start());
        FakeBitget::Account account;
        account.secret = QString::fromLatin1(kBitgetSecret);
        account.passphrase = QString::fromLatin1(kBitgetPassphrase);
        fake.addAccount(key(), account);
        ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        m_config = &reg.put(std::make_unique<ConfigService>());
        m_config->defaultDataSource().set(QStringLiteral("Bitget"));
        reg.put(std::make_unique<WebSocketService>());
        putDirectHttpService();
        m_service = &reg.put(std::make_unique<BitgetService>());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
        BitgetTimeSync::reset();
        qunsetenv("MORVI_ENDPOINTS_FILE");
        TradePlatform::reload();
    }
    // Installs a manual clock (before any request is made).
    ManualClock& manualClock()
    {
        if (!m_clock) {
            m_clock = std::make_unique<ManualClock>(QDateTime::currentMSecsSinceEpoch());
            Clock::setInstance(m_clock.get());
        }
        return *m_clock;
    }
    // Runs the event loop, moving the manual clock on in steps, until pred() holds.
    template <class Pred>
    bool runUntil(Pred pred, qint64 stepMs = 250, int steps = 200)
    {
        for (int i = 0; i < steps; ++i) {
            if (spinUntil(pred, 5))
                return true;
            manualClock().advance(stepMs);
        }
        return pred();
    }
    // Starts the account's private session (futures or spot) and waits until it is logged in.
    bool startSession(bool futures = true)
    {
        m_mode.set(futures ? QStringLiteral("Futures") : QStringLiteral("Spot"));
        m_config->marketMode().set(m_mode.value());
        JsonObject record{{"id", 7},
                          {"platform", "Bitget"},
                          {"name", "main"},
                          {"status", 1},
                          {"apiKey", kBitgetKey},
                          {"apiSecret", kBitgetSecret},
                          {"apiPassphrase", kBitgetPassphrase}};
        m_store.records = {Json(record)};
        m_accountKey = AccountKeyUtils::resolve(Json(record));
        auto& users = ServiceRegistry::instance().put(std::make_unique<AccountUserWsService>());
        users.setServiceLookup([this](const QString&) -> TradePlatformService& { return *m_service; });
        users.setAccountStore(&m_store);
        users.setMarketMode(&m_mode);
        users.setOrderSink(&m_orders);
        m_session = startVoid(users.syncNowAsync());
        if (m_clock)
            return runUntil([&] { return users.isUserWsReady(m_accountKey); });
        return spinUntil([&] { return users.isUserWsReady(m_accountKey); }, 10000);
    }
    OrderAccount account() const
    {
        return {QStringLiteral("Bitget"), key(), secret(), passphrase(), m_accountKey.isEmpty() ? QStringLiteral("id:7") : m_accountKey};
    }
    BitgetService& service() { return *m_service; }
    ConfigService& config() { return *m_config; }
    QString key() const { return QString::fromLatin1(kBitgetKey); }
    QString secret() const { return QString::fromLatin1(kBitgetSecret); }
    QString passphrase() const { return QString::fromLatin1(kBitgetPassphrase); }
    const QString& accountKey() const { return m_accountKey; }

    FakeBitget fake;
    LogCapture log;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    BitgetService* m_service = nullptr;
    ConfigService* m_config = nullptr;
    OneAccountStore m_store;
    CountingOrderSink m_orders;
    Rx<QString> m_mode{QStringLiteral("Futures")};
    QString m_accountKey;
    std::shared_ptr<StartedVoid> m_session;
};

} // namespace morvi::test
