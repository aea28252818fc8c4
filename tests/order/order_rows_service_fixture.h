/*
 * Sets up order-row tests around an OrderService whose accounts come from an in-memory vector and
 * whose time comes from a manual clock. Tests push rows into the service's lists, build them with
 * row(), which stamps account and time, and read the outcome back through ids().
 * OrderRowsTestAccess reaches the maps inside lists() so that a test can plant or inspect timing
 * state. The scripted adapter records what it is asked and answers from tables the test fills
 * beforehand. SetUp installs the clock before the service exists, and TearDown drains pending work
 * before taking both away.
 */
#pragma once

#include <map>
#include <utility>

#include <QCoreApplication>

#include "order_rows_fixtures.h"

#include "common/services/order/order_platform_adapter.h"
#include "common/services/order_service.h"
#include "global/async_completer.h"
#include "global/clock.h"

namespace morvi {

// Reaches the service's short-lived memories, which only the service itself writes in production.
class OrderRowsTestAccess
{
public:
    // Returns a reference to the live map, as the next four accessors do, so a test can plant an
    // entry or see that one was dropped. It must not be used once the service is gone.
    static QHash<QString, qint64>& recentOptimisticPositionAtMs(OrderService& s) { return s.lists().m_recentOptimisticPositionAtMs; }
    static QHash<QString, qint64>& closeMarks(OrderService& s) { return s.lists().m_recentFuturesPositionCloseMarks; }
    static QHash<QString, qint64>& lastWsOrderWriteAtMs(OrderService& s) { return s.lists().m_lastWsOrderWriteAtMs; }
    static QHash<QString, double>& amendedPrice(OrderService& s) { return s.lists().m_recentAmendedOpenOrderPrice; }
    static QHash<QString, qint64>& amendedPriceAt(OrderService& s) { return s.lists().m_recentAmendedOpenOrderPriceAtMs; }
    static std::size_t pendingCount(OrderService& s, const QString& key)
    {
        // value() yields an empty default for an unknown account, so the count is 0 and asking
        // does not insert an entry.
        return s.lists().m_pendingBinanceTriggeredTpSlByAccount.value(key).size();
    }
};

namespace order_test {

// Cancel replies scripted by order id; every call is recorded.
class ScriptedCancelAdapter final : public OrderPlatformAdapter
{
public:
    ScriptedCancelAdapter(QString platform)
        : m_platform(std::move(platform))
    {
    }
    QString platform() const override { return m_platform; }
    QCoro::Task<OrderResult> submitOrder(OrderAccount, OrderRequest request) override
    {
        // Recorded before the wait and before the refusal, so held and refused submissions show up
        // in the list too.
        submitted.push_back(request);
        // The local copy keeps the completer alive across the suspension even if the test clears
        // holdSubmits meanwhile.
        if (const std::shared_ptr<AsyncCompleter> gate = holdSubmits)
            co_await gate->wait();
        const QString cid = JsonRead::str(Json(request.extra), "clientAlgoId");
        // The count goes down with each refusal: a value of 2 refuses the first two submissions of
        // that id and lets the third through. An id without a script starts at 0 and is accepted.
        if (failSubmits[cid.toStdString()] > 0) {
            --failSubmits[cid.toStdString()];
            co_return OrderResult::fail(QStringLiteral("rejected"), m_platform, QStringLiteral("rejected"));
        }
        co_return OrderResult::ok(m_platform, std::nullopt, QStringLiteral("ok"));
    }
    // Gives one entry per submission in call order, so a retried id appears once for each try.
    QStringList submittedClientAlgoIds() const
    {
        QStringList out;
        for (const auto& r : submitted)
            out << JsonRead::str(Json(r.extra), "clientAlgoId");
        return out;
    }
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row, TradePlatformService*) override
    {
        cancelledWithKeys << account.apiKey + u'/' + account.apiSecret;
        // The first non-blank field names the cancel: a row with an empty orderId and clientAlgoId
        // "x" is recorded as "x" and finds its reply under "x".
        const QString id = OrderRowRules::firstNonEmptyTrimmed(row, {"orderId", "clientAlgoId", "clientOrderId"});
        cancelled.push_back(id);
        const auto it = replies.find(id.toStdString());
        if (it != replies.end())
            co_return it->second;
        // Without a script the cancel succeeds and echoes the id it was recorded under.
        co_return JsonObject{{"success", true}, {"orderId", id.toStdString()}};
    }

    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount, OrderMarketType, QString,
                                                         QString clientOrderId) override
    {
        lookedUp.push_back(clientOrderId);
        const auto it = lookups.find(clientOrderId.toStdString());
        co_return it != lookups.end() ? it->second : OrderLookupResult{};
    }

    std::map<std::string, JsonObject> replies;
    std::map<std::string, OrderLookupResult> lookups;  // client id -> look-up (none: unsupported)
    QStringList lookedUp;
    std::map<std::string, int> failSubmits;  // client algo id -> submissions to refuse
    std::shared_ptr<AsyncCompleter> holdSubmits;  // while set and open, submissions wait for it
    QStringList cancelled;
    QStringList cancelledWithKeys;  // "key/secret" of each cancel
    std::vector<OrderRequest> submitted;

private:
    QString m_platform;
};

class OrderServiceRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Goes first so that time read through Clock while the service is built is already the
        // test's.
        Clock::setInstance(&clock);
        useEnglish();
        records = {R(R"({"id":1,"platform":"Binance","name":"main","status":1,"apiKey":"k","apiSecret":"s"})"),
                   R(R"({"id":2,"platform":"HTX","name":"htx","status":0,"isDefault":0})"),
                   R(R"({"id":3,"platform":"ByBit","name":"bybit","status":1})")};
        svc = std::make_unique<OrderService>();
        // The source reads the vector at the time of the call, so a record a test pushes after
        // SetUp is part of the next answer. The second callback reports that nobody is logged in.
        svc->setAccountSource({[this] {
                                   QList<Json> out;
                                   for (const auto& r : records)
                                       out.push_back(r);
                                   return out;
                               },
                               [] { return std::optional<Json>(); }, {}});
    }
    void TearDown() override
    {
        // Refreshes the cancels asked for finish before the service goes away.
        for (int i = 0; i < 40; ++i) {
            // Forty rounds of 500 ms move the clock 20 seconds in all, with the event loop run
            // before each step so that timed follow-up work gets its turn.
            QCoreApplication::processEvents();
            clock.advance(500);
        }
        // The service is destroyed while the manual clock is still installed, so its shutdown
        // never sees a missing test clock.
        svc.reset();
        Clock::setInstance(nullptr);
    }

    qint64 now() const { return clock.epochMs(); }
    // A decorated row of account `key` with its time set to now.
    Row row(const QString& key, const std::string& json)
    {
        Row r = R(json);
        OrderRowRules::setText(r, "accountKey", key);
        // A time given in the JSON stays, which lets a test fix the sort order; only a row with
        // neither field gets the current time.
        if (!r.contains("time") && !r.contains("updateTime"))
            r["time"] = now();
        return r;
    }
    // An empty key lists the rows of all accounts. Rows without order ids fall back to their
    // symbol, which is how positions are told apart in the expectations.
    static std::vector<std::string> ids(const OrderRowList& list, const QString& key = {})
    {
        std::vector<std::string> out;
        for (const auto& r : list)
            if (key.isEmpty() || OrderRowRules::accountKeyOf(r) == key)
                out.push_back(S(OrderRowRules::firstNonEmptyTrimmed(r, {"orderId", "clientOrderId", "symbol"})));
        return out;
    }

    // These keys match the platform and id of the records in SetUp; a changed record needs its key
    // changed too.
    const QString A = QStringLiteral("Binance:id:1");
    const QString H = QStringLiteral("HTX:id:2");
    const QString B = QStringLiteral("ByBit:id:3");
    ManualClock clock;
    std::vector<Row> records;
    std::unique_ptr<OrderService> svc;
};

} // namespace order_test
} // namespace morvi
