/*
 * Runs an OrderService against scripted exchanges and order adapters, with a manual clock and
 * accounts held in memory. SetUp binds one scripted exchange per platform name in
 * TradePlatformRouter and puts the service into the ServiceRegistry; a test then adds the accounts
 * and adapters it needs. Calls are recorded on the fakes, which answer from queues or flags and
 * can be held open by a gate to create overlapping or late replies. The router gets raw pointers
 * to the exchanges, so TearDown has to unbind them before the fixture is destroyed.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "common/i18n/translation.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order_service.h"
#include "common/utils/account_key_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_exchange_service.h"

namespace morvi::test {

// An order adapter that records what it was asked and answers from a script.
class ScriptedOrderAdapter final : public OrderPlatformAdapter
{
public:
    ScriptedOrderAdapter(QString platform)
        : m_platform(std::move(platform))
    {
    }
    QString platform() const override { return m_platform; }

    // The steps follow an order's way: it is recorded, onSubmit runs, the gate is awaited, and
    // only then does it throw or answer. A test can therefore inspect a submission whose reply is
    // still open.
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override
    {
        accounts.push_back(account);
        submitted.push_back(request);
        if (onSubmit)
            onSubmit(request);
        // A copy of the pointer, so the completer outlives the wait even if the test resets gate
        // in the meantime.
        if (std::shared_ptr<AsyncCompleter> held = gate)
            co_await held->wait();
        // throwText is not used up: submissions keep throwing until it is cleared, and queued
        // results stay untouched.
        if (throwText)
            throw std::runtime_error(throwText->toStdString());
        // Each queued result serves one submission, oldest first; once the queue is empty, the
        // success with order id 1001 below is the answer.
        if (!results.empty()) {
            OrderResult r = results.front();
            results.pop_front();
            co_return r;
        }
        co_return OrderResult::ok(m_platform, Json(JsonObject{{"orderId", "1001"}}), QStringLiteral("1001"));
    }
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount, JsonObject, TradePlatformService*) override
    {
        co_return JsonObject{{"success", true}};
    }
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType, QString,
                                                         QString clientOrderId) override
    {
        // Notes the client id and the account at the same index of two vectors, so a test can tell
        // which account asked for which id.
        lookups.push_back(clientOrderId);
        lookupAccounts.push_back(account);
        if (!lookupResults.empty()) {
            OrderLookupResult r = lookupResults.front();
            lookupResults.pop_front();
            co_return r;
        }
        co_return OrderLookupResult{};
    }
    QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount, OrderMarketType) override
    {
        // The platform name in the reply shows which adapter was reached.
        co_return QStringLiteral("warm-") + m_platform;
    }
    std::optional<qint64> writeExpiryMs(const OrderRequest&) const override { return expiryMs; }

    // The expiry its writes carry; none by default.
    std::optional<qint64> expiryMs;
    std::vector<OrderRequest> submitted;
    std::vector<OrderAccount> accounts;
    std::vector<OrderAccount> lookupAccounts;
    std::deque<OrderResult> results;
    std::deque<OrderLookupResult> lookupResults;
    std::vector<QString> lookups;
    std::optional<QString> throwText;
    // Runs while the order is at the exchange, before its reply (a socket event that comes first).
    std::function<void(const OrderRequest&)> onSubmit;
    // While set, each write waits for it before its answer (a reply still on its way).
    std::shared_ptr<AsyncCompleter> gate;

private:
    QString m_platform;
};

// Account lists of one exchange: counts calls, can fail, or hold an answer until released.
class ScriptedOrderExchange final : public NullExchangeService
{
public:
    explicit ScriptedOrderExchange(QString name)
        : m_name(std::move(name))
    {
    }
    QString platformName() const override { return m_name; }

    // Script and call counter of one list. Rows and fail stay in force until the test changes
    // them, unlike the adapter's queues.
    struct ListScript
    {
        QList<Json> rows;
        int calls = 0;
        bool fail = false;
        // While set, each call waits for it (a slow or hanging answer).
        std::shared_ptr<AsyncCompleter> gate;
    };
    // Keyed by the names the fetch methods pass to answer(), such as "spotOpen" or "positions"; a
    // script under another name is never read.
    std::map<QString, ListScript> lists;
    // Calls currently inside answer(), over all lists of this exchange. maxRunning keeps the
    // highest value reached, which lets a test check a limit on parallel requests.
    int running = 0;
    int maxRunning = 0;
    std::vector<QString> callOrder;

    // Shared body of the fetch methods. The arguments are taken by value because the coroutine may
    // be suspended long after its caller's strings are gone.
    QCoro::Task<QList<Json>> answer(QString list, QString apiKey)
    {
        ListScript& s = lists[list];
        ++s.calls;
        // An entry reads like "spotOpen@key1", so one vector shows both the order of the lists and
        // the account asked for.
        callOrder.push_back(list + u'@' + apiKey);
        ++running;
        maxRunning = std::max(maxRunning, running);
        std::shared_ptr<AsyncCompleter> gate = s.gate;
        if (gate)
            co_await gate->wait();
        // Lowered before the possible throw, so a failing call does not stay counted as running.
        --running;
        // Rows and fail are read after the wait, so a test can still change the outcome of a call
        // it is holding.
        ListScript& after = lists[list];
        if (after.fail)
            throw std::runtime_error("HTTP 503 https://fapi.example/fapi/v1/positionRisk?timestamp=1&signature=abcdef");
        co_return after.rows;
    }

    // Passes on the API key alone; the other two arguments play no part in the scripted answer.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString k, QString, QString) override { return answer("spotOpen", k); }
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString k, QString, QString) override
    {
        return answer("spotHistory", k);
    }
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString k, QString, QString) override
    {
        return answer("spotTrades", k);
    }
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString k, QString, QString) override
    {
        return answer("futuresOpen", k);
    }
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString k, QString, QString) override
    {
        return answer("futuresHistory", k);
    }
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString k, QString, QString) override
    {
        return answer("positions", k);
    }
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString k, QString, QString) override
    {
        return answer("positionHistory", k);
    }
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool, bool) override
    {
        // Stored before the callback runs, so onUserEvent already finds the frame in userEvents.
        userEvents.push_back({accountKey, frame});
        if (onUserEvent)
            onUserEvent(accountKey, frame);
    }
    std::vector<std::pair<QString, QByteArray>> userEvents;
    std::function<void(const QString&, const QByteArray&)> onUserEvent;

private:
    QString m_name;
};

class OrderServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        Translation::ensureRegistered();
        for (const char* name : {"Binance", "OKX", "HTX", "Bitget", "ByBit"}) {
            auto ex = std::make_unique<ScriptedOrderExchange>(QString::fromLatin1(name));
            // The bound callback returns this bare pointer while the exchanges map owns the
            // object, so the binding must go before the map does.
            ScriptedOrderExchange* raw = ex.get();
            exchanges[QString::fromLatin1(name)] = std::move(ex);
            TradePlatformRouter::bindService(QString::fromLatin1(name), [raw] { return raw; });
        }
        // The registry owns the service; the member is a plain pointer that is no longer valid
        // after the reset in TearDown.
        service = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        // Records and login are read from the fixture at the time of each call, so a test may
        // change them at any point. withCredentials returns the record as it is, since addAccount
        // already puts the key and secret into it.
        service->setAccountSource({
            .records = [this] { return records; },
            .currentLoggedIn = [this]() -> std::optional<Json> { return currentLoggedIn; },
            .withCredentials = [](Json record) -> QCoro::Task<std::optional<Json>> { co_return record; },
        });
    }
    void TearDown() override
    {
        // Bindings go first, then the service, and the clock last, so the service is destroyed
        // while Clock still points at a live object.
        for (const auto& [name, ex] : exchanges)
            TradePlatformRouter::unbindService(name);
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
    }

    // A usable stored account; returns its account key.
    QString addAccount(const QString& platform, int id, int status = 1, const QString& message = {})
    {
        JsonObject r;
        r["id"] = id;
        r["platform"] = toStd(platform);
        // Name and credentials are derived from the id: id 3 gives acct3, key3 and secret3, which
        // makes a mixed-up account visible in a test.
        r["name"] = toStd(QStringLiteral("acct") + QString::number(id));
        r["status"] = status;
        r["message"] = toStd(message);
        r["apiKey"] = toStd(QStringLiteral("key") + QString::number(id));
        r["apiSecret"] = toStd(QStringLiteral("secret") + QString::number(id));
        records.push_back(Json(r));
        return AccountKeyUtils::resolve(Json(r));
    }
    OrderAccount accountOf(const QString& key)
    {
        // The lookup result is dereferenced without a test, so the key must belong to a record
        // that was added before.
        return OrderService::toOrderAccount(*service->findAccount(key), key);
    }
    std::shared_ptr<ScriptedOrderAdapter> addAdapter(const QString& platform, OrderMarketType market)
    {
        // Shared with the service, so the test can keep scripting and reading the adapter after
        // registering it.
        auto a = std::make_shared<ScriptedOrderAdapter>(platform);
        service->registerAdapter(a, market);
        return a;
    }
    // at() throws for a name that SetUp did not create, where operator[] would insert an empty
    // pointer.
    ScriptedOrderExchange& exchange(const QString& name) { return *exchanges.at(name); }
    // Lets queued turns of the event loop run (limiter starts, event delivery).
    static void settle()
    {
        // Several passes, as work done in one can queue more for the next. The clock does not move
        // here, so a timeout measured on it needs an explicit advance.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    ManualClock clock;
    OrderService* service = nullptr;
    QList<Json> records;
    std::optional<Json> currentLoggedIn;
    std::map<QString, std::unique_ptr<ScriptedOrderExchange>> exchanges;
};

// Builds a buy order in base units. It sets no price, client id or extra fields, so a test that
// depends on them adds them itself.
inline OrderRequest makeRequest(OrderMarketType market, OrderTypeKind type, double quantity,
                                const QString& platform = QStringLiteral("Binance"),
                                const QString& symbol = QStringLiteral("BTCUSDT"))
{
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = market;
    r.side = OrderSide::buy;
    r.type = type;
    r.quantity = quantity;
    r.quantityUnit = OrderQuantityUnit::base;
    return r;
}

// Adds no account key or time of its own. If a name is listed twice, the later value wins.
inline OrderRow row(std::initializer_list<std::pair<const char*, Json>> fields)
{
    OrderRow r;
    for (const auto& [k, v] : fields)
        r[k] = v;
    return r;
}

} // namespace morvi::test
