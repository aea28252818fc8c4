/*
 * Test doubles for the user-data layer: an account store, exchange services and an order sink that
 * keep their state in public fields, so a test scripts answers before a call and reads counters
 * and recorded arguments after it. Delayed answers go through waitOnClock, which suspends the
 * coroutine on a ClockGate until Clock reaches the delay, so the order in which they arrive
 * follows Clock. Scripted failures are thrown after that delay and reach whoever awaits the task.
 * The OKX and HTX fakes reuse the shared exchange fake and add one further interface each.
 */
#pragma once

#include <deque>
#include <stdexcept>

#include <QCoro/QCoroSignal>

#include "common/services/market/trade_platform_service.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "support/fake_exchange_service.h"

namespace morvi::test {

// Fires `done` when the clock reaches a time; lets a fake answer arrive late.
class ClockGate : public QObject
{
    Q_OBJECT
public:
    explicit ClockGate(qint64 delayMs)
    {
        m_timer = Clock::singleShot(delayMs, this, [this] {
            // The flag is set before the signal, so code that resumes inside done() already reads
            // fired() as true.
            m_fired = true;
            emit done();
        });
    }
    bool fired() const { return m_fired; }
signals:
    void done();

private:
    ScopedTimer m_timer;
    bool m_fired = false;
};

inline QCoro::Task<void> waitOnClock(qint64 delayMs)
{
    // A delay of zero or less, the default of the scripted delays, finishes at once without
    // creating a gate.
    if (delayMs <= 0)
        co_return;
    // The gate lives in the coroutine frame, so it outlasts the wait and is destroyed when the
    // coroutine ends.
    auto gate = std::make_unique<ClockGate>(delayMs);
    // Awaiting a signal that was already emitted would never resume, so the flag is checked first.
    if (!gate->fired())
        co_await qCoro(gate.get(), &ClockGate::done);
}

// An account is identified by its position in records. current is such a position, and -1 means
// that nobody is logged in.
class FakeAccountStore final : public UserDataAccountStore
{
public:
    QList<Json> records;
    int current = -1;
    // One entry per call, holding checkedAt, message, name and platform in that order; records
    // stays untouched.
    QList<QStringList> verifyWrites;

    QList<Json> accounts() const override { return records; }
    std::optional<Json> currentLoggedInAccount() const override
    {
        // With two records, current = 1 gives the second one, while -1 and 2 both give no account.
        if (current < 0 || current >= records.size())
            return std::nullopt;
        return records[current];
    }
    QCoro::Task<std::optional<Json>> ensureCurrentLoggedInCredentialsLoaded() override
    {
        co_return currentLoggedInAccount();
    }
    QCoro::Task<void> updateAccountVerifyInfo(QString checkedAt, QString message, QString name,
                                              QString platform) override
    {
        verifyWrites.append({checkedAt, message, name, platform});
        co_return;
    }
    void replaceAccount(int index, Json record) override
    {
        // The index must name an existing record. The record is in place before the signal, so a
        // listener that calls accounts() sees the new one.
        records[index] = std::move(record);
        emit accountsChanged();
    }
    Json balanceOf(int index) const { return JsonRead::field(records[index], "balance"); }
};

// The user-data side of one exchange, scripted by the test.
class FakeUserService : public NullExchangeService
{
public:
    explicit FakeUserService(QString platform, QString url)
        : m_platform(std::move(platform)), m_url(std::move(url))
    {
    }
    QString m_platform;
    QString m_url;
    // Set to std::nullopt to make createUserListenKey answer without a key.
    std::optional<QString> listenKey = QStringLiteral("LK-0123456789");
    int listenKeyCalls = 0;
    int initCalls = 0;
    int failInit = 0;               // the next n logins fail
    qint64 initDelayMs = 0;
    QString initError = QStringLiteral("login refused for key APIKEY-SECRET-1");
    std::deque<std::pair<QList<Json>, qint64>> balanceAnswers;  // rows and delay per fetch
    int balanceFetches = 0;
    int balanceRequests = 0;
    QList<QString> builtKeys;

    QString platformName() const override { return m_platform; }

    QCoro::Task<QList<Json>> fetchUserBalanceList(QString, QString, QString, bool) override
    {
        // Counted before the wait, so the number covers fetches that are still pending.
        ++balanceFetches;
        // Once the script is used up, further fetches get an empty list without delay.
        if (balanceAnswers.empty())
            co_return {};
        // The answer is copied and taken off the queue before the wait, so a fetch started
        // meanwhile gets the next entry. With delays of 500 and 100, two fetches started together
        // finish in reverse order.
        auto [rows, delay] = balanceAnswers.front();
        balanceAnswers.pop_front();
        co_await waitOnClock(delay);
        co_return rows;
    }
    // A frame {"balances":[...]} carries balance rows.
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool) override
    {
        const auto v = parseJson(frame);
        // No value means that the frame is not about balances; {"balances":[]} gives an empty list
        // instead.
        if (!v || !JsonRead::has(*v, "balances"))
            return std::nullopt;
        QList<Json> rows;
        for (const Json& r : JsonRead::array(*v, "balances"))
            rows.append(r);
        return rows;
    }
    qint64 balanceRequestDelayMs = 0;
    bool failBalanceRequest = false;
    QCoro::Task<void> requestUserBalance(QString, QString, QString, bool, QString) override
    {
        ++balanceRequests;
        co_await waitOnClock(balanceRequestDelayMs);
        // Read after the wait, so a test can still change the outcome while the request is
        // pending.
        if (failBalanceRequest)
            throw std::runtime_error("balance request refused");
    }
    QCoro::Task<std::optional<QString>> createUserListenKey(QString, bool) override
    {
        ++listenKeyCalls;
        std::optional<QString> answer = listenKey;  // co_return moves from an lvalue
        co_return answer;
    }
    QCoro::Task<void> keepAliveUserListenKey(QString, bool, QString) override { co_return; }
    // Spot and futures share one URL; only the key from buildUserWsKey tells their sockets apart.
    QString buildUserWsUrl(bool, const QString&) override { return m_url; }
    QString buildUserWsKey(const QString& accountKey, bool isFutures) override
    {
        // Account key "a1" gives "a1_futures_user" or "a1_spot_user". Repeated builds are recorded
        // again in builtKeys.
        const QString key = accountKey + (isFutures ? QStringLiteral("_futures_user") : QStringLiteral("_spot_user"));
        builtKeys.append(key);
        return key;
    }
    QCoro::Task<void> initUserWs(QString, QString, QString, bool, QString) override
    {
        ++initCalls;
        co_await waitOnClock(initDelayMs);
        // With failInit = 2 the first two logins to finish their wait throw and the third
        // succeeds.
        if (failInit > 0) {
            --failInit;
            throw std::runtime_error(initError.toStdString());
        }
    }
    int events = 0;
    void handleUserWsEvent(const QString&, const QByteArray&, bool, bool) override { ++events; }
    QCoro::Task<bool> loginHandle(Json) override { co_return true; }
    QCoro::Task<Json> verifyApiKey(QString, QString, QString) override { co_return Json(JsonObject{{"status", 0}}); }
    QCoro::Task<Json> verifyApiPermissions(QString, QString, QString) override { co_return Json(JsonObject()); }
};

// OKX: a second, business socket.
class FakeOkxService final : public FakeUserService, public UserBusinessSocketSupport
{
public:
    using FakeUserService::FakeUserService;
    QString businessUrl;
    int businessLogins = 0;
    QString buildUserBusinessWsKey(const QString& accountKey, bool isFutures) override
    {
        // The suffix differs from that of buildUserWsKey, so both sockets of one account can be
        // open under separate keys. These keys are not added to builtKeys.
        return accountKey + (isFutures ? QStringLiteral("_okx_futures_business") : QStringLiteral("_okx_spot_business"));
    }
    QString userBusinessWsUrl(bool) override { return businessUrl; }
    QCoro::Task<void> initUserBusinessWs(QString, QString, QString, bool, QString) override
    {
        // This login ignores initDelayMs and failInit, which therefore affect the user socket's
        // login only.
        ++businessLogins;
        co_return;
    }
};

// HTX: spot order events subscribed per chart symbol.
class FakeHtxService final : public FakeUserService, public SpotSymbolSubscriptionSupport
{
public:
    using FakeUserService::FakeUserService;
    // Each entry is the whole symbol list of one call, so an empty list is recorded too.
    QList<QStringList> orderSyncs;
    QList<QStringList> clearingSyncs;
    QStringList cleared;
    QCoro::Task<void> syncSpotOrderSubscriptions(QStringList symbols, QString) override
    {
        orderSyncs.append(symbols);
        co_return;
    }
    QCoro::Task<void> syncSpotTradeClearingSubscriptions(QStringList symbols, QString) override
    {
        clearingSyncs.append(symbols);
        co_return;
    }
    void clearSpotOrderSubscriptions(const QString& wsKey) override { cleared.append(wsKey); }
    // Not recorded; cleared holds the keys of order clears only.
    void clearSpotTradeClearingSubscriptions(const QString&) override {}
};

class FakeOrderSink final : public UserDataOrderSink
{
public:
    QList<OrderRefreshRequest> refreshes;
    int ingested = 0;
    QList<Json> openRows;
    void ingestUserWsEvent(const QString&, const QByteArray&, bool, bool, const QString&) override { ++ingested; }
    void refreshOrdersForAccount(const UserOrderAccount&, const OrderRefreshRequest& r) override { refreshes.append(r); }
    int warmups = 0;
    qint64 warmupDelayMs = 0;
    bool failWarmup = false;
    // When set, the warm-up opens this order socket and waits for a reply that only its end cuts short.
    QString warmupSocketUrl;
    QCoro::Task<std::optional<QString>> warmupOrderWs(UserOrderAccount, bool) override
    {
        ++warmups;
        // The socket path returns before warmupDelayMs and failWarmup are read, so those two count
        // only while warmupSocketUrl is empty.
        if (!warmupSocketUrl.isEmpty()) {
            WebSocketService& ws = WebSocketService::to();
            const QString key = QStringLiteral("fake_order_ws");
            co_await ws.connect(key, warmupSocketUrl);
            // Shared between this coroutine and the slot below, so it exists for as long as either
            // still needs it.
            auto replied = std::make_shared<AsyncCompleter>();
            if (WebSocketMessageStream* stream = ws.stream(key))
                QObject::connect(stream, &WebSocketMessageStream::ended, stream, [replied] { replied->complete(); });
            // No reply is ever read; the wait is over when the stream reports its end.
            co_await replied->wait();
            co_return key;
        }
        co_await waitOnClock(warmupDelayMs);
        if (failWarmup)
            throw std::runtime_error("order socket refused");
        co_return std::nullopt;
    }
    QList<Json> spotOpenOrderRows() const override { return openRows; }
};

} // namespace morvi::test
