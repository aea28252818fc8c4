/*
 * Sets up Bitget tests: fixed credentials, an in-memory account store, an order sink that counts
 * frames, and a fixture joining the real service to a fake exchange. startSession writes one
 * account record, registers the user socket service, hands it the fixture's store, market mode and
 * sink, and waits for the login. From then on accountKey() names that account. With a manual
 * clock, waiting has to go through runUntil, because timers do not advance by themselves.
 */
#pragma once

#include "common/services/bitget/bitget_service.h"
#include "common/services/bitget/bitget_time_sync.h"
#include "common/services/order/order_types.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "common/utils/account_key_utils.h"
#include "support/async_wait.h"
#include "support/exchange_fixture.h"
#include "support/fake_bitget.h"

namespace morvi::test {

inline constexpr const char* kBitgetKey = "bg_0f3a9c1e77d24b6a";
inline constexpr const char* kBitgetSecret = "6bef5044298773db651127d75c9beecde7bca3993dcb0b005b30419d";
inline constexpr const char* kBitgetPassphrase = "Loop back&pass";

// One stored account, its credentials resolved.
class OneAccountStore final : public UserDataAccountStore
{
public:
    // Filled directly by startSession. Assigning it emits no accountsChanged; replaceAccount does.
    QList<Json> records;
    QList<Json> accounts() const override { return records; }
    // The first record counts as logged in; an empty list gives no account.
    std::optional<Json> currentLoggedInAccount() const override
    {
        return records.isEmpty() ? std::nullopt : std::optional<Json>(records.front());
    }
    // The record already holds its credentials, so this finishes without loading anything.
    QCoro::Task<std::optional<Json>> ensureCurrentLoggedInCredentialsLoaded() override { co_return currentLoggedInAccount(); }
    QCoro::Task<void> updateAccountVerifyInfo(QString, QString, QString, QString) override { co_return; }
    void replaceAccount(int index, Json record) override
    {
        // The index must exist, as the list does not grow here. The record is stored before the
        // signal so that listeners read the new one.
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
        // Counted before the lookup, so frames count even when no BitgetService is registered.
        ++ingested;
        if (auto* s = tryFind<BitgetService>())
            s->handleUserWsEvent(accountKey, frame, isText, isFutures);
    }
    void refreshOrdersForAccount(const UserOrderAccount&, const OrderRefreshRequest&) override {}
    QCoro::Task<std::optional<QString>> warmupOrderWs(UserOrderAccount, bool) override { co_return std::nullopt; }
    QList<Json> spotOpenOrderRows() const override { return {}; }
};

// The Bitget service as the active source, and a fake Bitget behind the catalogue.
class BitgetFixture : public ExchangeFixture<BitgetService, FakeBitget>
{
protected:
    BitgetFixture() : ExchangeFixture("Bitget", kBitgetKey, kBitgetSecret, kBitgetPassphrase) {}
    void SetUp() override
    {
        // The time sync state is static and outlives a fixture. It is cleared before the base sets
        // up and again after the base is torn down, so an offset measured in one test does not
        // reach the next.
        BitgetTimeSync::reset();
        ExchangeFixture::SetUp();
    }
    void TearDown() override
    {
        ExchangeFixture::TearDown();
        BitgetTimeSync::reset();
    }
    // Runs the event loop, moving the manual clock on in steps, until pred() holds.
    template <class Pred>
    bool runUntil(Pred pred, qint64 stepMs = 250, int steps = 200)
    {
        // With the defaults this covers up to 200 x 250 ms = 50 s of manual time. Small steps let
        // events run between timers instead of jumping over several at once.
        for (int i = 0; i < steps; ++i) {
            if (spinUntil(pred, 5))
                return true;
            manualClock().advance(stepMs);
        }
        // Checked once more because the last advance may have made the condition true.
        return pred();
    }
    // Starts the account's private session (futures or spot) and waits until it is logged in.
    bool startSession(bool futures = true)
    {
        // The mode is set both in the fixture's own value, which the session service is given, and
        // in the configuration, so the two agree.
        m_mode.set(futures ? QStringLiteral("Futures") : QStringLiteral("Spot"));
        config().marketMode().set(m_mode.value());
        JsonObject record{{"id", 7},
                          {"platform", "Bitget"},
                          {"name", "main"},
                          {"status", 1},
                          {"apiKey", kBitgetKey},
                          {"apiSecret", kBitgetSecret},
                          {"apiPassphrase", kBitgetPassphrase}};
        m_store.records = {Json(record)};
        m_accountKey = AccountKeyUtils::resolve(Json(record));
        // The registry takes ownership of the service, but the store, mode and sink are passed as
        // addresses of fixture members and have to stay alive while it uses them.
        auto& users = ServiceRegistry::instance().put(std::make_unique<AccountUserWsService>());
        users.setServiceLookup([this](const QString&) -> TradePlatformService& { return service(); });
        users.setAccountStore(&m_store);
        users.setMarketMode(&m_mode);
        users.setOrderSink(&m_orders);
        // Kept in a member so that the started task is still held after this method returns.
        m_session = startVoid(users.syncNowAsync());
        // Real waiting would not fire timers bound to a manual clock, so time is moved on here;
        // without one the login runs in real time.
        if (hasManualClock())
            return runUntil([&] { return users.isUserWsReady(m_accountKey); });
        return spinUntil([&] { return users.isUserWsReady(m_accountKey); }, 10000);
    }
    OrderAccount account() const
    {
        // Before startSession there is no resolved key, and "id:7" stands in, matching the id of
        // the record created there.
        return {QStringLiteral("Bitget"), key(), secret(), passphrase(), m_accountKey.isEmpty() ? QStringLiteral("id:7") : m_accountKey};
    }
    const QString& accountKey() const { return m_accountKey; }

private:
    OneAccountStore m_store;
    CountingOrderSink m_orders;
    Rx<QString> m_mode{QStringLiteral("Futures")};
    QString m_accountKey;
    std::shared_ptr<StartedVoid> m_session;
};

} // namespace morvi::test
