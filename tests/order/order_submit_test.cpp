/*
 * Drives an order service from request to settled outcome against scripted exchange adapters, and
 * checks what was written to the exchange, what the caller is told and what is kept for later. A
 * test scripts replies, look-up answers or an exception on an adapter, submits under an account
 * key, then compares the adapter's record of submissions, where a repeated write would show.
 * Submissions without a verdict wait on a test clock, so those tests alternate short event-loop
 * spins with clock steps. Scripts, position rows, notices and the registered service outlive a
 * single table case, so loops reset them or use fresh ids and accounts. Two tests also replace the
 * service over one store file to imitate a restart.
 */
#include "order/order_service_core_fixture.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <limits>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "common/services/config_service.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/order/order_positions.h"
#include "common/trading/futures_follow_up_tpsl.h"
#include "common/trading/futures_quantity_validation.h"
#include "support/full_disk.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Gives each test one Binance account and a separate adapter per market. Because spot and futures
// have their own record of submissions, a test can tell an order that was refused from one that
// went to the wrong market.
class SubmitFixture : public OrderServiceFixture
{
protected:
    void SetUp() override
    {
        OrderServiceFixture::SetUp();
        // Later tests read this account's credentials back as key1 and secret1, in the adapter's
        // accounts and in the search of the stored file, so a change of account here must be
        // carried through to them.
        key = addAccount(QStringLiteral("Binance"), 1);
        futures = addAdapter(QStringLiteral("Binance"), OrderMarketType::futures);
        spot = addAdapter(QStringLiteral("Binance"), OrderMarketType::spot);
    }
    // Submits under the fixture's key whatever platform the request names, which is what the
    // platform test relies on. The request is taken by value, so a test can alter and resubmit its
    // own copy afterwards.
    OrderResult submit(OrderRequest r) { return await(service->submitOrderByAccountKey(key, std::move(r))); }
    // Adds the calls of all the lists an exchange serves, so comparing the sum before and after an
    // order reveals a refresh without tying the test to the list that was fetched.
    int totalListCalls(const QString& platform)
    {
        int n = 0;
        for (const auto& [name, s] : exchange(platform).lists)
            n += s.calls;
        return n;
    }

    QString key;
    // Held by the test as well as registered with the service, so replies can be scripted and
    // submissions read at any point. A test that replaces the service must register an adapter
    // again, and this one then stops seeing writes unless it is the one registered.
    std::shared_ptr<ScriptedOrderAdapter> futures;
    std::shared_ptr<ScriptedOrderAdapter> spot;
};

} // namespace

// Each case spoils one field of an otherwise valid limit order and runs it for both markets. Bad
// quantities are reported with one code and the remaining bad fields with another. The notSent
// delivery matters as much as the code: it tells the caller that no order can exist, so nothing
// has to be looked up.
TEST_F(SubmitFixture, BadInputIsRefusedBeforeAnythingIsSent)
{
    // NaN and infinity need their own cases because ordinary range checks miss them: a comparison
    // such as NaN <= 0 is false, and infinity is greater than zero.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::function<void(OrderRequest&)> change;
        const char* code;
    };
    // The symbol case would add a second side parameter if it were pasted unescaped into a query
    // string. The over-long client id is made of plain letters, so its 37 characters are the sole
    // ground for refusal.
    const Case cases[] = {
        {"zero quantity", [](OrderRequest& r) { r.quantity = 0; }, OrderReason::quantityNormalizeFailed},
        {"negative quantity", [](OrderRequest& r) { r.quantity = -1; }, OrderReason::quantityNormalizeFailed},
        {"nan quantity", [nan](OrderRequest& r) { r.quantity = nan; }, OrderReason::quantityNormalizeFailed},
        {"infinite quantity", [inf](OrderRequest& r) { r.quantity = inf; }, OrderReason::quantityNormalizeFailed},
        {"zero price", [](OrderRequest& r) { r.price = 0.0; }, OrderReason::invalidOrderInput},
        {"nan trigger", [nan](OrderRequest& r) { r.triggerPrice = nan; }, OrderReason::invalidOrderInput},
        {"negative reference", [](OrderRequest& r) { r.referencePrice = -5.0; }, OrderReason::invalidOrderInput},
        {"symbol with query", [](OrderRequest& r) { r.symbol = QStringLiteral("BTCUSDT&side=SELL"); },
         OrderReason::invalidOrderInput},
        {"blank symbol", [](OrderRequest& r) { r.symbol = QStringLiteral("  "); }, OrderReason::invalidOrderInput},
        {"client id with blank", [](OrderRequest& r) { r.clientOrderId = QStringLiteral("a b"); },
         OrderReason::invalidOrderInput},
        {"client id too long", [](OrderRequest& r) { r.clientOrderId = QString(37, u'a'); },
         OrderReason::invalidOrderInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (OrderMarketType market : {OrderMarketType::spot, OrderMarketType::futures}) {
            OrderRequest r = makeRequest(market, OrderTypeKind::limit, 1);
            // Set before the change is applied, so the zero-price case can overwrite it, while in
            // the other cases a valid price rules out a refusal for that reason.
            r.price = 100;
            c.change(r);
            const OrderResult result = submit(r);
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.requestId, QString::fromLatin1(c.code));
            EXPECT_FALSE(result.message.value_or(QString()).isEmpty());
            EXPECT_EQ(result.delivery, OrderDelivery::notSent);
        }
    }
    // Checked once after the loop, which covers all 22 runs: 11 cases in two markets.
    EXPECT_TRUE(futures->submitted.empty());
    EXPECT_TRUE(spot->submitted.empty());

    // A key that matches no account is answered with a failed result, not an exception, and the
    // message ends with the key so the reader can see which account was meant.
    const OrderResult missing = await(service->submitOrderByAccountKey(
        QStringLiteral("id:404"), makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1)));
    EXPECT_EQ(missing.requestId, QStringLiteral("account-not-found"));
    EXPECT_TRUE(missing.message->endsWith(QStringLiteral(": id:404")));

    // The exchange has a futures adapter only: spot is refused, not sent to the futures adapter.
    const QString okxKey = addAccount(QStringLiteral("OKX"), 2);
    auto okxFutures = addAdapter(QStringLiteral("OKX"), OrderMarketType::futures);
    const OrderResult noAdapter = await(service->submitOrderByAccountKey(
        okxKey, makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1, QStringLiteral("OKX"))));
    EXPECT_EQ(noAdapter.requestId, QStringLiteral("adapter-missing"));
    EXPECT_TRUE(okxFutures->submitted.empty());
}

TEST_F(SubmitFixture, AccountWithoutCredentialsIsRefused)
{
    // The record will be found but its credentials will not, which separates this refusal from
    // account-not-found. The records callback reads the member when it is called, so the account
    // pushed afterwards is still seen.
    service->setAccountSource({
        .records = [this] { return records; },
        .currentLoggedIn = [] { return std::optional<Json>(); },
        .withCredentials = [](Json) -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; },
    });
    JsonObject bare{{"id", 3}, {"platform", "Binance"}, {"status", 1}};
    records.push_back(Json(bare));
    const OrderResult r =
        await(service->submitOrderByAccountKey(QStringLiteral("Binance:id:3"),
                                               makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1)));
    EXPECT_EQ(r.requestId, QStringLiteral("account-credentials-missing"));
    EXPECT_TRUE(spot->submitted.empty());
}

// Covers the three things filled in before a request reaches the adapter: a numeric client order
// id when none is given, a trimmed one when it is, and the account's platform in its own spelling,
// so "binance" arrives as "Binance".
TEST_F(SubmitFixture, EveryOrderCarriesAClientOrderIdAndTheAccountsPlatform)
{
    OrderRequest r = makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1, QStringLiteral("binance"));
    ASSERT_TRUE(submit(r).success);
    OrderRequest named = r;
    named.clientOrderId = QStringLiteral(" my-id_1 ");
    ASSERT_TRUE(submit(named).success);
    ASSERT_EQ(spot->submitted.size(), 2u);
    const QString generated = spot->submitted[0].clientOrderId.value_or(QString());
    EXPECT_FALSE(generated.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{1,19}$")).match(generated).hasMatch()) << generated.toStdString();
    EXPECT_EQ(spot->submitted[1].clientOrderId, QStringLiteral("my-id_1"));
    EXPECT_EQ(spot->submitted[0].platform, QStringLiteral("Binance"));
    EXPECT_EQ(spot->accounts[0].apiKey, QStringLiteral("key1"));

    // Adds no time, so the third order cannot owe its different id to a clock step here. Two equal
    // requests without a client id are two orders and must not share an id.
    clock.advance(0);
    ASSERT_TRUE(submit(r).success);
    EXPECT_NE(spot->submitted[2].clientOrderId, spot->submitted[0].clientOrderId);

    // A request naming another exchange goes to the account's exchange.
    OrderRequest other = makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1, QStringLiteral("OKX"));
    ASSERT_TRUE(submit(other).success);
    ASSERT_EQ(spot->submitted.size(), 4u);
    EXPECT_EQ(spot->submitted[3].platform, QStringLiteral("Binance"));
}

// A quote amount is divided by a price to get the base quantity: 100 / 50000 = 0.002 for the
// market order at its reference price, and 100 / 25000 = 0.004 for the limit order at its own
// price.
TEST_F(SubmitFixture, QuoteAmountsBecomeBaseQuantitiesAtTheRightPrice)
{
    OrderRequest market = makeRequest(OrderMarketType::spot, OrderTypeKind::market, 100);
    market.quantityUnit = OrderQuantityUnit::quote;
    market.referencePrice = 50000;
    market.extra["keep"] = 1;
    const JsonObject callerExtra = market.extra;
    ASSERT_TRUE(submit(market).success);
    // Refers into the adapter's own list, so it is read completely before the next submission adds
    // to that list.
    const OrderRequest& sent = spot->submitted.back();
    EXPECT_DOUBLE_EQ(sent.quantity, 0.002);
    EXPECT_EQ(sent.quantityUnit, OrderQuantityUnit::base);
    EXPECT_EQ(JsonRead::num(Json(sent.extra), "normalizedOriginalQuantity"), 100);
    EXPECT_EQ(JsonRead::num(Json(sent.extra), "normalizedReferencePrice"), 50000);
    EXPECT_TRUE(JsonRead::boolean(Json(sent.extra), "normalizedFromQuote"));
    // The normalized fields were added to the request that was sent, not to the caller's.
    // Otherwise the same request, submitted again, would carry the marks of an earlier conversion.
    EXPECT_EQ(market.extra, callerExtra);

    // With neither a limit price nor a reference price there is nothing to divide by, so the order
    // is refused. The final count of two submissions confirms that this one was not sent.
    OrderRequest noPrice = market;
    noPrice.referencePrice.reset();
    EXPECT_EQ(submit(noPrice).requestId, QStringLiteral("quantity-normalize-failed"));

    OrderRequest limit = noPrice;
    limit.type = OrderTypeKind::limit;
    limit.price = 25000;
    ASSERT_TRUE(submit(limit).success);
    EXPECT_DOUBLE_EQ(spot->submitted.back().quantity, 0.004);
    EXPECT_EQ(spot->submitted.size(), 2u);
}

// Runs three client ids in turn over one adapter: found after a few look-ups, not settled within
// the window, and thrown. The client id is what identifies an intent, so reusing it leads to a
// look-up, whereas a new id would allow a new write.
TEST_F(SubmitFixture, AnUnknownOutcomeIsLookedUpForItsWindowAndNeverSentAgain)
{
    // Submissions whose look-ups wait on the clock: time passes only while they wait.
    auto submitStepping = [&](OrderRequest r) {
        // Started without awaiting, because the look-ups wait on the test clock and would not
        // finish while it stands still. Each round gives the event loop 5 ms of real time and
        // moves the clock 500 ms only if the order is still open, up to 400 rounds or 200
        // simulated seconds.
        auto s = start(service->submitOrderByAccountKey(key, std::move(r)));
        for (int i = 0; i < 400 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 5))
                clock.advance(500);
        EXPECT_TRUE(s->done);
        // A stored exception is thrown on into the test, so a crash inside the submission is not
        // mistaken for an empty result.
        if (s->error)
            std::rethrow_exception(s->error);
        return s->value.value_or(OrderResult());
    };
    // Counts by client id because the adapter's list of look-ups keeps growing across all three
    // ids of this test.
    auto lookupsOf = [&](const QString& cid) { return std::count(futures->lookups.begin(), futures->lookups.end(), cid); };
    OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::limit, 1);
    r.price = 100;
    // The unknown delivery is what starts the look-ups, not the word "timeout". A failure returned
    // without that mark is taken as the exchange's refusal.
    const OrderResult timedOut =
        OrderResult::fail(QStringLiteral("timeout"), QStringLiteral("Binance"), QStringLiteral("req-1"))
            .withDelivery(OrderDelivery::unknown);
    using S = OrderLookupResult::State;

    // Not there yet, a failed look-up, then found: success from the exchange's record.
    r.clientOrderId = QStringLiteral("c-1");
    futures->results.push_back(timedOut);
    futures->lookupResults = {{S::notFound, {}, {}}, {S::failed, {}, QStringLiteral("503")}, {S::found, JsonObject{{"orderId", "77"}}, {}}};
    const qint64 t0 = clock.nowMs();
    const OrderResult found = submitStepping(r);
    EXPECT_TRUE(found.success);
    EXPECT_EQ(found.requestId, QStringLiteral("77"));
    EXPECT_EQ(lookupsOf(QStringLiteral("c-1")), 3);
    // The three look-ups must end within 5 simulated seconds, so a first wait much longer than the
    // half second would show here.
    EXPECT_LT(clock.nowMs() - t0, 5000) << "back-off from half a second";
    EXPECT_TRUE(service->pendingOutcomeClientIds().isEmpty());

    // Look-ups that keep failing: after the window the outcome is unknown, never "failed".
    r.clientOrderId = QStringLiteral("c-2");
    futures->results.push_back(timedOut);
    // Forty answers are more than the 15 look-ups permitted below, so the script does not run dry
    // before the window ends and every look-up sees a failure.
    futures->lookupResults.assign(40, {S::failed, {}, QStringLiteral("503")});
    const qint64 t1 = clock.nowMs();
    const OrderResult unknown = submitStepping(r);
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.requestId, QStringLiteral("order-outcome-unknown"));
    EXPECT_EQ(unknown.delivery, OrderDelivery::unknown);
    EXPECT_GE(clock.nowMs() - t1, OrderService::kOutcomeLookupWindowMs);
    // The two bounds work together: too few look-ups could miss an order that appears late, while
    // too many would mean the waits do not grow and the exchange is being polled hard.
    EXPECT_GE(lookupsOf(QStringLiteral("c-2")), 5);
    EXPECT_LE(lookupsOf(QStringLiteral("c-2")), 15);
    EXPECT_EQ(service->pendingOutcomeClientIds(), QStringList{QStringLiteral("c-2")});
    // The same intent again: looked up, nothing sent; found now, it is the order.
    const std::size_t sentBefore = futures->submitted.size();
    // A repeat whose look-up fails still reports unknown and leaves the entry pending. The next
    // repeat finds order 78 and returns it as a success, so the caller gets the original order's
    // id although this call wrote nothing.
    futures->lookupResults = {{S::failed, {}, {}}};
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    futures->lookupResults = {{S::found, JsonObject{{"orderId", "78"}}, {}}};
    const OrderResult retried = submitStepping(r);
    EXPECT_TRUE(retried.success);
    EXPECT_EQ(retried.requestId, QStringLiteral("78"));
    EXPECT_EQ(futures->submitted.size(), sentBefore);

    // An adapter that throws after sending: unknown too, looked up at once; a retry that does not find
    // it sends nothing.
    r.clientOrderId = QStringLiteral("c-3");
    futures->throwText = QStringLiteral("socket dropped");
    futures->lookupResults.assign(40, {S::failed, {}, QStringLiteral("503")});
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    EXPECT_GE(lookupsOf(QStringLiteral("c-3")), 5) << "looked up while the app runs";
    // Cleared before the repeat so that the adapter would accept a second write. The unchanged
    // count of submissions then shows that none was attempted, not merely that one failed.
    futures->throwText.reset();
    futures->lookupResults = {{S::notFound, {}, {}}};
    const std::size_t sentThen = futures->submitted.size();
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    EXPECT_EQ(futures->submitted.size(), sentThen);
}

// A second submission of a client id while its first write waits for its answer sends nothing: it
// gets that write's answer, or, when the answer has no verdict, the look-up's.
TEST_F(SubmitFixture, ASecondSubmissionWhileTheFirstWriteIsOutSendsNothing)
{
    using S = OrderLookupResult::State;
    // One possible ending of the first write, with the success flag and request id that both
    // callers must then receive.
    struct Case
    {
        const char* name;
        std::function<void()> answer;  // what the held write answers
        bool success;
        const char* code;
    };
    // The accepted case scripts nothing and relies on the adapter's default reply. The refused one
    // carries no unknown mark, so its own id comes back at once, while the last two have to run
    // through the failing look-ups before both callers hear that the outcome is unknown.
    const Case cases[] = {
        {"accepted", [] {}, true, "1001"},
        {"refused",
         [this] { futures->results.push_back(OrderResult::fail(QStringLiteral("no"), QStringLiteral("Binance"), QStringLiteral("req-5"))); },
         false, "req-5"},
        {"no verdict",
         [this] {
             futures->results.push_back(OrderResult::fail(QStringLiteral("timeout"), QStringLiteral("Binance"), {})
                                            .withDelivery(OrderDelivery::unknown));
         },
         false, "order-outcome-unknown"},
        {"thrown", [this] { futures->throwText = QStringLiteral("socket dropped"); }, false, "order-outcome-unknown"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come before c.answer(): the thrown case sets this field there, and
        // clearing it afterwards would turn that case into an accepted order.
        futures->throwText.reset();
        futures->lookupResults.assign(40, {S::failed, {}, QStringLiteral("503")});
        c.answer();
        // Holds the adapter's reply until complete() is called, which keeps the first write open
        // for as long as the test needs.
        auto gate = std::make_shared<AsyncCompleter>();
        futures->gate = gate;
        OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::limit, 1);
        r.price = 100;
        // A fresh id for each case, since an id left with an unknown outcome would make the next
        // first submission a look-up instead of a write.
        r.clientOrderId = QStringLiteral("dup-%1").arg(++n);
        const std::size_t sent = futures->submitted.size();
        auto first = start(service->submitOrderByAccountKey(key, r));
        // The second submission starts only after the first has reached the adapter. Without this
        // wait the order of the two would be left to the event loop.
        ASSERT_TRUE(spinUntil([&] { return futures->submitted.size() == sent + 1; }, 2000));
        auto second = start(service->submitOrderByAccountKey(key, r));
        // Gives the second submission a chance to run as far as it can, so that finding it
        // unfinished means it is waiting and not that it has yet to start.
        settle();
        EXPECT_FALSE(second->done) << "waits for the first write's answer";
        // The adapter lets go of the gate first so that later submissions are not held by it. The
        // local pointer keeps the object alive for the complete() call that follows.
        futures->gate.reset();
        gate->complete();
        for (int i = 0; i < 400 && !(first->done && second->done); ++i)
            if (!spinUntil([&] { return first->done && second->done; }, 5))
                clock.advance(500);
        ASSERT_TRUE(first->done && second->done);
        EXPECT_EQ(futures->submitted.size(), sent + 1) << "written once";
        EXPECT_EQ(second->value->success, c.success);
        EXPECT_EQ(second->value->requestId, QString::fromLatin1(c.code));
        EXPECT_EQ(first->value->requestId, QString::fromLatin1(c.code));
    }
    // The count of open writes has to return to zero on each path, the thrown one included, or the
    // service would go on reporting an order as in flight.
    EXPECT_EQ(service->ordersAwaitingAnswer(), 0);
}

// A look-up that misses the order proves it was not placed only once the expiry its write carried has
// passed; without one it stays unknown, looked up at each refresh. A thrown submission is looked up like
// any other, while the app runs.
TEST_F(SubmitFixture, NotPlacedOnlyWhenTheWritesExpiryHasPassed)
{
    // Does not rethrow a stored exception. A submission that failed or never finished comes back
    // as a default result, which the checks on the request id then reject.
    auto submitStepping = [&](OrderRequest r) {
        auto s = start(service->submitOrderByAccountKey(key, std::move(r)));
        for (int i = 0; i < 400 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 5))
                clock.advance(500);
        return s->value.value_or(OrderResult());
    };
    auto refresh = [&] {
        auto done = startVoid(service->refreshOrdersForAccount(accountOf(key), false, true, {}));
        // A fatal assertion in a lambda leaves the lambda and not the test, so after a refresh
        // that hangs the checks below still run and may fail as well.
        ASSERT_TRUE(spinUntil([&] { return done->done; }, 10000));
    };
    // Returns an empty string when the account has no row with this client id. The check after the
    // refresh uses that as the sign that the row is gone.
    auto rowLabel = [&](const QString& cid) {
        for (const OrderRow& row : service->futuresOpenOrders().accountRows(key))
            if (JsonRead::str(Json(row), "clientOrderId") == cid)
                return JsonRead::str(Json(row), "statusLabel");
        return QString();
    };
    using S = OrderLookupResult::State;
    struct Case
    {
        const char* name;
        std::optional<qint64> expiryMs;
        bool throws;
        qint64 waitAfterWindowMs;  // before the refresh
        bool notPlaced;            // dropped, with a notice
    };
    // The middle pair differs only in the wait: an expiry of 60 seconds still lies ahead when the
    // look-up window ends, and 10 further seconds carry the clock past it. Without an expiry, even
    // two more minutes prove nothing, because the write might still take effect. The thrown cases
    // follow the same rule as the ones that timed out.
    const Case cases[] = {
        {"no expiry", std::nullopt, false, 120'000, false},
        {"expiry not yet passed", 60'000, false, 0, false},
        {"expiry passed", 60'000, false, 10'000, true},
        {"thrown, no expiry", std::nullopt, true, 120'000, false},
        {"thrown, expiry passed", 5'000, true, 10'000, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cid = QStringLiteral("np-") + QString::number(++n);
        OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::limit, 1);
        r.price = 100;
        r.clientOrderId = cid;
        // Assigned in each case, including the empty value, so an expiry from the case before does
        // not carry over.
        futures->expiryMs = c.expiryMs;
        if (c.throws)
            futures->throwText = QStringLiteral("socket dropped");
        else
            futures->results.push_back(OrderResult::fail(QStringLiteral("timeout"), QStringLiteral("Binance"), QStringLiteral("req"))
                                           .withDelivery(OrderDelivery::unknown));
        futures->lookupResults.assign(40, {S::notFound, {}, {}});
        const std::size_t sent = futures->submitted.size();
        const OrderResult first = submitStepping(r);
        futures->throwText.reset();
        EXPECT_EQ(futures->submitted.size(), sent + 1);
        // Holds even for the 5-second expiry, which passes during the look-up window. The
        // submission itself still answers unknown, and the change to not placed comes with the
        // later refresh.
        EXPECT_EQ(first.requestId, QStringLiteral("order-outcome-unknown"));
        EXPECT_EQ(first.delivery, OrderDelivery::unknown);
        // Every look-up answered "no such order": the trader reads that it was not found.
        EXPECT_TRUE(first.message.value_or(QString()).contains(QStringLiteral("np-"))) << first.message->toStdString();
        // Built from the same text key and parameters that the service is expected to use, so the
        // check holds in whatever language the texts are loaded. The quantity must read "1" and
        // not a longer decimal form.
        EXPECT_EQ(first.message, lookUpTextWithParams(QStringLiteral("order_outcome_not_found_detail"),
                                                      {{QStringLiteral("side"), QStringLiteral("BUY")},
                                                       {QStringLiteral("quantity"), QStringLiteral("1")},
                                                       {QStringLiteral("symbol"), r.symbol},
                                                       {QStringLiteral("clientOrderId"), cid},
                                                       {QStringLiteral("platform"), QStringLiteral("Binance")}}));
        EXPECT_EQ(rowLabel(cid), lookUpText("order_outcome_unknown_check_exchange_label"));
        // The loop would pass without checking anything if no row matched, but the label check
        // just above has already shown that the row exists.
        for (const OrderRow& row : service->futuresOpenOrders().accountRows(key))
            if (JsonRead::str(Json(row), "clientOrderId") == cid) {
                EXPECT_TRUE(JsonRead::boolean(Json(row), "isPerpetual")) << "a perpetual's row, not a delivery contract's";
            }
        clock.advance(c.waitAfterWindowMs);
        const auto lookupsBefore = std::count(futures->lookups.begin(), futures->lookups.end(), cid);
        // Emptied so that the notices examined below come from this refresh and not from the
        // submission or an earlier case.
        AppNotificationService::to().records.clear();
        futures->lookupResults.assign(4, {S::notFound, {}, {}});
        refresh();
        EXPECT_GT(std::count(futures->lookups.begin(), futures->lookups.end(), cid), lookupsBefore) << "looked up again";
        // The pending entry, the open-order row and the notice must change together. If the entry
        // went without a notice, the trader would lose sight of an order whose fate was never
        // explained. If the row stayed, it would show as unknown an order known not to exist.
        EXPECT_EQ(service->pendingOutcomeClientIds().contains(cid), !c.notPlaced);
        EXPECT_EQ(rowLabel(cid).isEmpty(), c.notPlaced);
        const auto& notices = AppNotificationService::to().records;
        const bool told = std::any_of(notices.begin(), notices.end(), [&](const AppNotificationRecord& note) {
            return note.body.contains(cid) && note.title == lookUpText("order_outcome_not_placed_title");
        });
        EXPECT_EQ(told, c.notPlaced) << "the trader is told which order was not placed";
        EXPECT_EQ(futures->submitted.size(), sent + 1) << "never sent again";
    }
}

// A write still unknown when the app quits is kept (never a credential) and, at the next start, shown as
// unknown and looked up with the account's first refresh; a store that cannot be read is set aside.
TEST_F(SubmitFixture, UnknownOutcomesSurviveAQuit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pending_outcomes.json"));
    // Sets the file in which unresolved outcomes are kept. It is set before the submission, so the
    // entry is already on disk when the unknown answer is returned.
    service->setPendingOutcomeStorePath(path);
    auto submitStepping = [&](OrderRequest r) {
        auto s = start(service->submitOrderByAccountKey(key, std::move(r)));
        for (int i = 0; i < 400 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 5))
                clock.advance(500);
        return s->value.value_or(OrderResult());
    };
    using S = OrderLookupResult::State;
    OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::marketStopLoss, 1);
    r.triggerPrice = 90;
    r.clientOrderId = QStringLiteral("kept-1");
    futures->results.push_back(OrderResult::fail(QStringLiteral("timeout"), QStringLiteral("Binance"), QStringLiteral("req"))
                                   .withDelivery(OrderDelivery::unknown));
    futures->lookupResults.assign(40, {S::failed, {}, QStringLiteral("503")});
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    QFile stored(path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    EXPECT_TRUE(bytes.contains("kept-1"));
    EXPECT_FALSE(bytes.contains("secret1")) << "no credential is stored";
    // The closing quote makes this match a JSON string that ends in key1, so it targets a stored
    // credential value and not just any text containing those letters.
    EXPECT_FALSE(bytes.contains("key1\""));

    // The next start: a new service over the same file.
    ServiceRegistry::instance().remove<OrderService>();
    // The member pointer is stale from the removal until this assignment, so nothing may use it in
    // between. The new instance starts without account source, adapters or store path, and all
    // three are set again below.
    service = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    service->setAccountSource({.records = [this] { return records; },
                               .currentLoggedIn = {},
                               .withCredentials = [](Json record) -> QCoro::Task<std::optional<Json>> { co_return record; }});
    auto again = std::make_shared<ScriptedOrderAdapter>(QStringLiteral("Binance"));
    service->registerAdapter(again, OrderMarketType::futures);
    // Setting the path is also what restores the file. The checks right after it find the entry
    // and its open-order row before any refresh has run, so the account source and adapter are put
    // in place first.
    service->setPendingOutcomeStorePath(path);
    EXPECT_EQ(service->pendingOutcomeClientIds(), QStringList{QStringLiteral("kept-1")});
    bool shown = false;
    for (const OrderRow& row : service->futuresOpenOrders().accountRows(key))
        shown = shown || (JsonRead::str(Json(row), "clientOrderId") == QStringLiteral("kept-1")
                          && JsonRead::str(Json(row), "statusLabel") == lookUpText("order_outcome_unknown_check_exchange_label"));
    EXPECT_TRUE(shown);
    // The same intent again sends nothing; the first refresh looks it up with the account's credentials.
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    // The new adapter has recorded no submission at all, which shows that the restored entry
    // blocks a second write just as it did before the restart.
    EXPECT_TRUE(again->submitted.empty());
    again->lookupResults = {{S::found, JsonObject{{"orderId", "9"}, {"status", "NEW"}}, {}}};
    auto refresh = startVoid(service->refreshOrdersForAccount(accountOf(key), false, true, {}));
    ASSERT_TRUE(spinUntil([&] { return refresh->done; }, 10000));
    // Finding the order resolves the entry, so it no longer counts as pending.
    EXPECT_TRUE(service->pendingOutcomeClientIds().isEmpty());
    ASSERT_FALSE(again->lookupAccounts.empty());
    EXPECT_EQ(again->lookupAccounts.back().apiSecret, QStringLiteral("secret1")) << "looked up with the account's credentials";

    // A store that is not one (garbled, or empty) is set aside beside it, nothing restored, and the trader told.
    std::vector<AppNotificationRequest> told;
    FileStorageNotice::instance().attach([&](const AppNotificationRequest& r) { told.push_back(r); });
    // The listener captures a local vector by reference but is held by a singleton. This guard is
    // declared after the vector and therefore runs before it is destroyed, also when an assertion
    // ends the test early.
    const auto detach = qScopeGuard([] { FileStorageNotice::instance().attach({}); });
    for (const QByteArray& unreadable : {QByteArray("{not json"), QByteArray()}) {
        QFile bad(path);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(unreadable);
        bad.close();
        told.clear();
        // Setting the same path again reads the file afresh, which lets one service stand in for
        // two starts.
        service->setPendingOutcomeStorePath(path);
        EXPECT_TRUE(service->pendingOutcomeClientIds().isEmpty());
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].level, AppNotificationLevel::warning);
        EXPECT_TRUE(told[0].body.contains(QDir::toNativeSeparators(path) + QStringLiteral(".unreadable-"))) << told[0].body.toStdString();
    }
    // The second did not replace the first.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("pending_outcomes.json.unreadable-*")}, QDir::Files, QDir::Name);
    // Two files set aside under the same base name must have received different names, or the
    // second would have overwritten the evidence of the first.
    ASSERT_EQ(aside.size(), 2);
    QByteArrayList kept;
    for (const QString& name : aside) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        kept << f.readAll();
    }
    // Sorted by content because the order of the file names says nothing about which was written
    // first. The empty array sorts before the one with text.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (QByteArrayList{QByteArray(), QByteArray("{not json")}));
}

// A full disk under the store: whatever step of the write fails, the store keeps the outcomes it held, whole;
// the new one is still held and looked up in this run; the trader is told once; a restart on the full disk
// restores every stored outcome without writing; once there is room again the next store holds them all.
TEST_F(SubmitFixture, UnknownOutcomesSurviveAFullDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pending_outcomes.json"));
    std::vector<AppNotificationRequest> told;
    FileStorageNotice::instance().attach([&](const AppNotificationRequest& r) { told.push_back(r); });
    // The write fault and the notice listener are both global, so leaving them set would make
    // later tests fail or call into a vector that no longer exists.
    const auto cleanup = qScopeGuard([] {
        setDurableWriteFaultForTests(DurableWriteStep::none);
        FileStorageNotice::instance().attach({});
    });
    using S = OrderLookupResult::State;
    // The lambdas capture this variable by reference and restart() points it at a new adapter, so
    // unknown() scripts the adapter that the current service is using.
    std::shared_ptr<ScriptedOrderAdapter> adapter = futures;
    // Leaves one more outcome unresolved under the given client id: the write has no verdict and
    // the look-ups fail until the window closes. The service then tries to store its list, which
    // is where a disk fault takes effect.
    auto unknown = [&](const QString& clientId) {
        OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::limit, 1);
        r.price = 90;
        r.clientOrderId = clientId;
        adapter->results.push_back(OrderResult::fail(QStringLiteral("timeout"), QStringLiteral("Binance"), QStringLiteral("req"))
                                       .withDelivery(OrderDelivery::unknown));
        adapter->lookupResults.assign(40, {S::failed, {}, QStringLiteral("503")});
        auto s = start(service->submitOrderByAccountKey(key, std::move(r)));
        for (int i = 0; i < 400 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 5))
                clock.advance(500);
        return s->value.value_or(OrderResult()).requestId;
    };
    // Gives an empty array when the file cannot be opened, so a store that vanished also fails the
    // comparison with its earlier bytes.
    auto stored = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Replaces the service as a new start of the app would. What was held only in memory goes with
    // the old instance, and the store path is set last so that restoring finds the account source
    // and adapter in place.
    auto restart = [&] {
        ServiceRegistry::instance().remove<OrderService>();
        service = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        service->setAccountSource({.records = [this] { return records; },
                                   .currentLoggedIn = {},
                                   .withCredentials = [](Json record) -> QCoro::Task<std::optional<Json>> { co_return record; }});
        adapter = std::make_shared<ScriptedOrderAdapter>(QStringLiteral("Binance"));
        service->registerAdapter(adapter, OrderMarketType::futures);
        service->setPendingOutcomeStorePath(path);
    };
    // Sorted, so the comparisons do not depend on the order in which the service lists its
    // entries.
    auto ids = [&] {
        QStringList held = service->pendingOutcomeClientIds();
        held.sort();
        return held;
    };

    service->setPendingOutcomeStorePath(path);
    EXPECT_EQ(unknown(QStringLiteral("kept-1")), QStringLiteral("order-outcome-unknown"));
    EXPECT_EQ(unknown(QStringLiteral("kept-2")), QStringLiteral("order-outcome-unknown"));
    const QByteArray before = stored();
    ASSERT_TRUE(before.contains("kept-1") && before.contains("kept-2"));
    EXPECT_TRUE(told.empty());

    // The steps of replacing a file, in the order they run. A failure at any of them must leave
    // the old file untouched and remove whatever was written beside it.
    const std::pair<DurableWriteStep, const char*> steps[] = {{DurableWriteStep::create, "create"},
                                                              {DurableWriteStep::write, "write"},
                                                              {DurableWriteStep::sync, "sync"},
                                                              {DurableWriteStep::rename, "rename"}};
    for (const auto& [step, name] : steps) {
        SCOPED_TRACE(name);
        setDurableWriteFaultForTests(step, QStringLiteral("pending_outcomes"));
        const QString id = QStringLiteral("full-") + QString::fromLatin1(name);
        EXPECT_EQ(unknown(id), QStringLiteral("order-outcome-unknown"));
        EXPECT_TRUE(service->pendingOutcomeClientIds().contains(id)) << "held and looked up while the app runs";
        // The expected bytes stay the same throughout the loop, because each new outcome is added
        // in memory while its write to disk fails.
        EXPECT_EQ(stored(), before) << "the stored outcomes are kept whole";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pending_outcomes.json")})
            << "nothing left beside it";
    }
    {
        // The kernel's own refusal, as a full disk gives it (a file size limit below the list's size).
        SCOPED_TRACE("kernel");
        setDurableWriteFaultForTests(DurableWriteStep::none);
        // With the injected fault cleared just above, the refusal here comes from the operating
        // system, which also tests the real error path. The enclosing block ends its life before
        // the writes that must succeed.
        FullDisk full(64);
        EXPECT_EQ(unknown(QStringLiteral("full-kernel")), QStringLiteral("order-outcome-unknown"));
        EXPECT_TRUE(service->pendingOutcomeClientIds().contains(QStringLiteral("full-kernel")));
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pending_outcomes.json")});
    }
    // Five writes have failed by now, four at injected steps and one at the system's limit, yet
    // they count as one continuing condition and give one notice.
    ASSERT_EQ(told.size(), 1u) << "told once while the disk stays full";
    EXPECT_EQ(told[0].level, AppNotificationLevel::warning);
    EXPECT_TRUE(told[0].body.contains(QDir::toNativeSeparators(path))) << told[0].body.toStdString();
    EXPECT_TRUE(told[0].body.contains(QStringLiteral("No space left on device"))) << told[0].body.toStdString();

    // A restart on the full disk: every stored outcome comes back, and restoring writes nothing.
    restart();
    // The outcomes named full- are absent because they never reached the file. The unchanged bytes
    // and notice count below show that restoring does not store the list again.
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("kept-1"), QStringLiteral("kept-2")}));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(told.size(), 1u);

    // Room again: the next store holds every outcome held, and a later failure is told again.
    setDurableWriteFaultForTests(DurableWriteStep::none);
    // This store succeeds, which also ends the condition already reported. The next failure is
    // then a new one and raises the second notice.
    EXPECT_EQ(unknown(QStringLiteral("kept-3")), QStringLiteral("order-outcome-unknown"));
    const QByteArray after = stored();
    for (const char* id : {"kept-1", "kept-2", "kept-3"})
        EXPECT_TRUE(after.contains(id)) << id;
    setDurableWriteFaultForTests(DurableWriteStep::write, QStringLiteral("pending_outcomes"));
    EXPECT_EQ(unknown(QStringLiteral("full-again")), QStringLiteral("order-outcome-unknown"));
    EXPECT_EQ(stored(), after);
    EXPECT_EQ(told.size(), 2u);

    // Restoring many outcomes does not rewrite the store once per entry (nor at all): the file is the same one.
    setDurableWriteFaultForTests(DurableWriteStep::none);
    // A store ends by renaming a new file over the old one, which gives the path a different
    // inode. An equal inode before and after the restart therefore means the file was not
    // replaced, which comparing contents could not show.
    struct stat was = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &was), 0);
    restart();
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("kept-1"), QStringLiteral("kept-2"), QStringLiteral("kept-3")}));
    struct stat now = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
}

// The same kind of text is treated differently according to how it arrives. An exception leaves
// open whether the order exists, so its text is not used for the verdict, while a returned failure
// is a refusal and may be reworded.
TEST_F(SubmitFixture, QuantityErrorsOfTheExchangeAreWordedForTheUser)
{
    // Thrown, the write has no verdict: unknown, whatever its text says.
    futures->throwText = QStringLiteral("Qty invalid for symbol");
    const OrderResult thrown = submit(makeRequest(OrderMarketType::futures, OrderTypeKind::market, 1));
    EXPECT_EQ(thrown.requestId, QStringLiteral("order-outcome-unknown"));
    EXPECT_EQ(thrown.delivery, OrderDelivery::unknown);
    spot->throwText = QStringLiteral("Qty invalid for symbol");
    EXPECT_EQ(submit(makeRequest(OrderMarketType::spot, OrderTypeKind::market, 1)).requestId,
              QStringLiteral("order-outcome-unknown"));
    // The exception text stays in force until it is cleared, so without this reset the scripted
    // refusal below would not be returned.
    futures->throwText.reset();
    futures->results.push_back(OrderResult::fail(QStringLiteral("Quantity Precision is over the maximum"),
                                                 QStringLiteral("Binance"), QStringLiteral("req-9")));
    const OrderResult refused = submit(makeRequest(OrderMarketType::futures, OrderTypeKind::market, 1));
    // The exchange's own request id is kept, and only the message is replaced by a text that tells
    // the user to adjust the quantity.
    EXPECT_EQ(refused.requestId, QStringLiteral("req-9"));
    EXPECT_EQ(refused.message, lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")));
}

TEST_F(SubmitFixture, FuturesQuantitiesAreCheckedAgainstTheSymbolsSteps)
{
    // A step of 0.1 and a minimum of 0.3 make 0.2 a whole number of steps that is still too small,
    // so the refusal can come only from the minimum.
    JsonObject meta{{"symbol", "BTCUSDT"},
                    {"extra", JsonObject{{"LOT_SIZE", JsonObject{{"stepSize", "0.1"}, {"minQty", "0.3"}}}}}};
    OrderRequest r = makeRequest(OrderMarketType::futures, OrderTypeKind::limit, 0.2);
    r.price = 100;
    r.extra["symbolMeta"] = meta;
    const OrderResult below = submit(r);
    EXPECT_EQ(below.requestId, QStringLiteral("futures-quantity-validation"));
    EXPECT_EQ(JsonRead::str(*below.raw, "validationKind"), QStringLiteral("quantityBelowMinBase"));
    EXPECT_TRUE(below.message->contains(QStringLiteral("0.3"))) << below.message->toStdString();
    EXPECT_TRUE(futures->submitted.empty());

    // 0.3 is a whole number of 0.1 steps even though 0.3 / 0.1 is 2.9999999999999996 in doubles.
    r.quantity = 0.3;
    EXPECT_TRUE(submit(r).success);
    r.quantity = 0.2;
    // The 0.2 refused above passes when it only reduces a position, since a remainder below the
    // minimum must still be closable.
    r.reduceOnly = true;
    EXPECT_TRUE(submit(r).success);
    // Cleared so that the skip flag alone accounts for the next success.
    r.reduceOnly.reset();
    r.extra["skipFuturesQuantityValidation"] = true;
    EXPECT_TRUE(submit(r).success);
}

// Calls the validator directly, without a service or adapter, to pin the rules by exchange: step
// sizes for Binance, and whole contracts for HTX and OKX.
TEST(FuturesQuantityValidation, StepAndContractRules)
{
    // The market step is fixed at 1, so 0.5 as a market order fails although it is exactly 50
    // steps of the 0.01 given for limit orders.
    auto binance = [](double qty, const char* step, const char* min, OrderTypeKind type = OrderTypeKind::limit) {
        JsonObject meta{{"extra", JsonObject{{"LOT_SIZE", JsonObject{{"stepSize", step}, {"minQty", min}}},
                                             {"MARKET_LOT_SIZE", JsonObject{{"stepSize", "1"}, {"minQty", "1"}}}}}};
        return validateFuturesOrderQuantity(type, QStringLiteral("Binance"), QStringLiteral("BTC"),
                                            OrderQuantityUnit::base, QStringLiteral("USDT"), Json(meta), qty, 0);
    };
    EXPECT_TRUE(binance(0.01, "0.01", "0.01").passes());
    // Smaller than a single step, which is reported as a precision error even though it is also
    // below the minimum.
    EXPECT_EQ(binance(0.009, "0.01", "0.01").errorKind, FuturesQuantityValidationErrorKind::quantityPrecisionInvalid);
    EXPECT_EQ(binance(0.015, "0.01", "0.02").minBaseQuantity, 0.02);
    // Market orders use MARKET_LOT_SIZE first.
    EXPECT_EQ(binance(0.5, "0.01", "0.01", OrderTypeKind::market).errorKind,
              FuturesQuantityValidationErrorKind::quantityPrecisionInvalid);

    JsonObject htx{{"extra", JsonObject{{"contract_size", 0.1}}}};
    const auto lessThanOne = validateFuturesOrderQuantity(OrderTypeKind::market, QStringLiteral("HTX"), {},
                                                          OrderQuantityUnit::base, {}, Json(htx), 0.05, 0);
    EXPECT_EQ(lessThanOne.errorKind, FuturesQuantityValidationErrorKind::lessThanOneContractApprox);
    // 0.05 coins at 0.1 coins a contract make 0.5 contracts. The estimate travels with the error
    // so that the message can name it.
    EXPECT_DOUBLE_EQ(*lessThanOne.approxContracts, 0.5);
    // 0.25 coins are 2.5 contracts, and this passes: for HTX here the refusal concerns less than
    // one contract, not a fraction beyond it.
    EXPECT_TRUE(validateFuturesOrderQuantity(OrderTypeKind::market, QStringLiteral("HTX"), {}, OrderQuantityUnit::base,
                                             {}, Json(htx), 0.25, 0)
                    .passes());
    // Metadata that is text but not JSON gives the error for a missing contract size, not an
    // exception or a silent pass.
    JsonObject malformed{{"extra", "{not json"}};
    EXPECT_EQ(validateFuturesOrderQuantity(OrderTypeKind::market, QStringLiteral("HTX"), {}, OrderQuantityUnit::base, {},
                                           Json(malformed), 1, 0)
                  .errorKind,
              FuturesQuantityValidationErrorKind::contractSizeUnavailable);
    JsonObject okx{{"extra", JsonObject{{"ctVal", 0.01}, {"lotSz", 1}, {"minSz", 1}, {"ctValCcy", "BTC"}}}};
    const auto okxMin = validateFuturesOrderQuantity(OrderTypeKind::market, QStringLiteral("OKX"), QStringLiteral("BTC"),
                                                     OrderQuantityUnit::base, QStringLiteral("USDT"), Json(okx), 0.005, 0);
    EXPECT_EQ(okxMin.errorKind, FuturesQuantityValidationErrorKind::okxMinContract);
    // One contract of 0.01 BTC times a minimum size of 1 gives 0.01 BTC, twice the 0.005 that was
    // asked for.
    EXPECT_DOUBLE_EQ(*okxMin.minContractsBase, 0.01);
    EXPECT_EQ(okxMin.asset, QStringLiteral("BTC"));
    EXPECT_EQ(validateFuturesOrderQuantity(OrderTypeKind::market, QStringLiteral("Binance"), {},
                                           OrderQuantityUnit::quote, {}, Json(), 100, 0)
                  .errorKind,
              FuturesQuantityValidationErrorKind::quantityPrecisionInvalid);

    // The match ignores case, and blank text does not count as a quantity error, so an empty
    // answer from an exchange is not reworded as one.
    EXPECT_TRUE(looksLikeFuturesQuantityInvalidMessage(QStringLiteral("Quantity PRECISION is over")));
    EXPECT_TRUE(looksLikeFuturesQuantityInvalidMessage(QStringLiteral("orderQty will be truncated to zero")));
    EXPECT_FALSE(looksLikeFuturesQuantityInvalidMessage(QStringLiteral("  ")));
}

TEST_F(SubmitFixture, ImmediateRefreshFollowsTheExchangeAndMarket)
{
    struct Case
    {
        const char* platform;
        OrderMarketType market;
        bool refreshes;
    };
    // The choice depends on exchange and market together: Binance refreshes after a spot order but
    // not after a futures one, and HTX spot does not refresh although Binance spot does.
    const Case cases[] = {
        {"Binance", OrderMarketType::futures, false}, {"OKX", OrderMarketType::futures, true},
        {"Binance", OrderMarketType::spot, true},     {"HTX", OrderMarketType::spot, false},
    };
    // Starts well above the fixture's own account, so the accounts added here get ids of their
    // own.
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        const QString platform = QString::fromLatin1(c.platform);
        const QString accountKey = addAccount(platform, ++id);
        // Binance already has both adapters from the fixture, and HTX and OKX get theirs here.
        // Asking the service first avoids registering a second adapter for the same market.
        if (!service->adapterOf(platform, c.market))
            addAdapter(platform, c.market);
        const int before = totalListCalls(platform);
        OrderRequest r = makeRequest(c.market, OrderTypeKind::limit, 1, platform);
        r.price = 10;
        ASSERT_TRUE(await(service->submitOrderByAccountKey(accountKey, r)).success);
        // A refresh started by the order runs after the submission has answered, so pending work
        // is let through before the calls are counted.
        settle();
        EXPECT_EQ(totalListCalls(platform) > before, c.refreshes);
    }
}

// After an accepted opening order the service shows an estimated position before the exchange
// reports one. Here 0.01 at 60000 gives a notional of 600, and leverage 10 gives a margin of 60.
TEST_F(SubmitFixture, AnOpeningMarketOrderWritesAnOptimisticPosition)
{
    OrderRequest buy = makeRequest(OrderMarketType::futures, OrderTypeKind::market, 0.01);
    buy.referencePrice = 60000;
    buy.extra["leverage"] = 10;
    ASSERT_TRUE(submit(buy).success);
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    Json p = service->futuresPositions()[0];
    EXPECT_EQ(JsonRead::str(p, "positionSide"), QStringLiteral("BOTH"));
    EXPECT_DOUBLE_EQ(JsonRead::num(p, "qty"), 0.01);
    EXPECT_DOUBLE_EQ(JsonRead::num(p, "openAvgPrice"), 60000);
    EXPECT_DOUBLE_EQ(JsonRead::num(p, "notional"), 600);
    EXPECT_DOUBLE_EQ(JsonRead::num(p, "margin"), 60);
    EXPECT_TRUE(JsonRead::boolean(p, "__optimisticPosition"));

    // A second buy merges into the same row and the average price is weighted by size: (0.01 *
    // 60000 + 0.01 * 62000) / 0.02 = 61000.
    buy.referencePrice = 62000;
    ASSERT_TRUE(submit(buy).success);
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    p = service->futuresPositions()[0];
    EXPECT_DOUBLE_EQ(JsonRead::num(p, "qty"), 0.02);
    EXPECT_DOUBLE_EQ(JsonRead::num(p, "openAvgPrice"), 61000);

    // Closing, limit and Bitget orders write nothing.
    OrderRequest close = buy;
    close.reduceOnly = true;
    ASSERT_TRUE(submit(close).success);
    OrderRequest tradeSideClose = buy;
    // Copied from the plain buy, so reduceOnly is not set and the tradeSide entry alone marks the
    // order as a close. Counting it as an opening would raise the quantity to 0.03.
    tradeSideClose.extra["tradeSide"] = "close";
    ASSERT_TRUE(submit(tradeSideClose).success);
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "qty"), 0.02);
}

// The estimate is made in the units of the row it adds to: contracts and coins meet at the contract
// value (the row's, else the symbol's catalogue row's); contracts of an unknown value give no notional.
TEST_F(SubmitFixture, AnOptimisticPositionCountsInTheUnitsOfItsRow)
{
    struct Case
    {
        const char* name;
        const char* platform;
        std::optional<JsonObject> held;  // the account's row before the order
        double quantity;
        bool inContracts;
        std::optional<double> metaContractSize;
        bool written;
        double qty;
        double notional;  // 0: none written
    };
    const JsonObject htxRow{{"symbol", "BTC-USDT"}, {"side", "BUY"}, {"positionSide", "LONG"}, {"qty", 10.0},
                            {"qtyUnit", "contract"}, {"contractValue", 0.001}, {"openAvgPrice", 60000.0}};
    JsonObject htxRowNoValue = htxRow;
    htxRowNoValue.erase("contractValue");
    // In the first case 0.01 coins at 0.001 a contract are 10 contracts, which join the 10 held to
    // make 20, with a notional of 20 * 0.001 * 60000 = 1200. Without a contract value the two
    // units cannot be added, so the held row keeps its 10. A new row needs no conversion, so it is
    // written even then, but without a notional.
    const Case cases[] = {
        {"coins onto contracts", "HTX", htxRow, 0.01, false, std::nullopt, true, 20, 1200},
        {"contracts onto contracts", "HTX", htxRow, 10, true, std::nullopt, true, 20, 1200},
        {"coins onto contracts of an unknown value", "HTX", htxRowNoValue, 0.01, false, std::nullopt, false, 10, 0},
        {"coins onto contracts valued by the catalogue", "HTX", htxRowNoValue, 0.01, false, 0.001, true, 20, 1200},
        {"new row in contracts", "HTX", std::nullopt, 10, true, 0.001, true, 10, 600},
        {"new row in contracts of an unknown value", "HTX", std::nullopt, 10, true, std::nullopt, true, 10, 0},
        {"new row in coins", "HTX", std::nullopt, 0.01, false, std::nullopt, true, 0.01, 600},
        {"Bybit", "ByBit", std::nullopt, 0.01, false, std::nullopt, true, 0.01, 600},
        {"Bitget", "Bitget", std::nullopt, 0.01, false, std::nullopt, false, 0, 0},
    };
    int id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString platform = QString::fromLatin1(c.platform);
        const QString accountKey = addAccount(platform, ++id);
        // The held row is put in through the same path as an exchange push, which stamps it with
        // the account key that the search below depends on.
        if (c.held)
            service->wsReplaceByAccount(service->mutableFuturesPositions(), accountKey,
                                        service->wsDecorateOrders({*c.held}, accountKey, QStringLiteral("a"), platform));
        OrderRequest buy = makeRequest(OrderMarketType::futures, OrderTypeKind::market, c.quantity, platform,
                                       QStringLiteral("BTC-USDT"));
        buy.referencePrice = 60000;
        if (c.inContracts)
            buy.extra["htxQuantityInContract"] = true;
        if (c.metaContractSize)
            buy.extra["symbolMeta"] = JsonObject{{"symbol", "BTC-USDT"},
                                                 {"extra", JsonObject{{"contract_size", *c.metaContractSize}}}};
        // Calls the estimate directly instead of submitting, so its return value, whether a row
        // was written, can be checked as well as the row.
        EXPECT_EQ(service->positions().upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(accountOf(accountKey), buy),
                  c.written);
        std::optional<Json> row;
        // Earlier cases leave their rows in the shared list, so the row is picked by account and
        // not by position.
        for (const OrderRow& p : service->futuresPositions())
            if (JsonRead::str(Json(p), "accountKey") == accountKey)
                row = Json(p);
        // No write and nothing held must leave no row. A held row that was not written to goes on
        // to the quantity check, which expects its old size.
        if (!c.written && !c.held) {
            EXPECT_FALSE(row);
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_DOUBLE_EQ(JsonRead::num(*row, "qty"), c.qty);
        if (c.written) {
            EXPECT_NEAR(JsonRead::num(*row, "notional"), c.notional, 1e-6);
            // A margin is expected exactly when there is a notional, so a contract of unknown
            // value shows neither rather than a misleading zero.
            EXPECT_EQ(JsonRead::find(*row, "margin") != nullptr, c.notional > 0);
        }
    }
}

TEST_F(SubmitFixture, OneFillMakesOnePositionAndTheExchangesFiguresWinOverTheEstimate)
{
    // Imitates the exchange's push of the account's positions. It replaces the account's rows, so
    // the quantity given is the whole position and not an addition.
    auto filled = [this](double qty) {
        OrderRow row{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"positionSide", "BOTH"}, {"qty", qty},
                     {"openAvgPrice", 60000.0}, {"currentPrice", 60000.0}};
        service->wsReplaceByAccount(service->mutableFuturesPositions(), key,
                                    service->wsDecorateOrders({row}, key, QStringLiteral("acct1"),
                                                              QStringLiteral("Binance")));
    };
    OrderRequest buy = makeRequest(OrderMarketType::futures, OrderTypeKind::market, 0.005);
    buy.referencePrice = 60000;
    // The exchange's position push comes before the order's reply: the fill is counted once.
    futures->onSubmit = [&](const OrderRequest&) { filled(0.005); };
    // The push arrives inside the adapter's submit call, before the reply. Adding an estimate on
    // top of it would show 0.01 for a fill of 0.005.
    ASSERT_TRUE(submit(buy).success);
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "qty"), 0.005);
    EXPECT_FALSE(JsonRead::boolean(service->futuresPositions()[0], "__optimisticPosition"));

    // The reply comes first: the estimate stands until the exchange's own figures replace it.
    futures->onSubmit = nullptr;
    // Separates this order in time from the push above, which must not be taken for this order's
    // fill. The estimate therefore adds 0.005 to the 0.005 held and marks the row as optimistic.
    clock.advance(1000);
    ASSERT_TRUE(submit(buy).success);
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "qty"), 0.01);
    EXPECT_TRUE(JsonRead::boolean(service->futuresPositions()[0], "__optimisticPosition"));
    // A snapshot read after the estimate holds a different size: the snapshot wins.
    exchange(QStringLiteral("Binance")).lists["positions"].rows = {Json(JsonObject{
        {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"positionSide", "BOTH"}, {"qty", 0.0098},
        {"openAvgPrice", 60010.0}})};
    // Moves the clock so that the snapshot is read later than the estimate was made. Its 0.0098
    // then replaces the estimated 0.01, even though it is the smaller figure.
    clock.advance(500);
    await(service->refreshOrdersForAccount(accountOf(key), false, true, {}));
    settle();
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "qty"), 0.0098);
}

// TP/SL legs that follow a main order whose write had no verdict: nothing is sent while its outcome is
// unknown; once settled, the legs go out when its own look-up finds it live, and otherwise the trader is
// told in a notice that stays until dismissed that the position has no TP/SL. No leg is sent twice.
TEST_F(SubmitFixture, FollowUpLegsWaitForTheirMainOrderToBeFoundLive)
{
    using S = OrderLookupResult::State;
    const QString htx = addAccount(QStringLiteral("HTX"), 7);
    auto adapter = addAdapter(QStringLiteral("HTX"), OrderMarketType::futures);
    struct Case
    {
        const char* name;
        OrderLookupResult settled;  // what the follow-up's own look-up answers once the store let go
        int legsSent;
        const char* notice;  // the body's text key, or none
    };
    // The store's entry is released in the same way in both cases, so the follow-up's own look-up
    // is what decides between sending two legs and showing a notice.
    const std::vector<Case> cases{
        {"found live", {S::found, JsonObject{{"orderId", "9"}}, {}}, 2, nullptr},
        {"not found", {S::notFound, {}, {}}, 0, "follow_up_tpsl_main_not_found"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppNotificationService::to().records.clear();
        OrderRequest main = makeRequest(OrderMarketType::futures, OrderTypeKind::marketStopLoss, 2);
        main.platform = QStringLiteral("HTX");
        main.triggerPrice = 100;
        main.clientOrderId = QStringLiteral("7000%1").arg(++n);
        std::vector<OrderRequest> legs;
        // One trigger above and one below the main order's 100, both reduce-only sells, so they
        // can close the position but not open another.
        for (double trigger : {120.0, 90.0}) {
            OrderRequest leg = makeRequest(OrderMarketType::futures, OrderTypeKind::marketStopLoss, 2);
            leg.platform = QStringLiteral("HTX");
            leg.side = OrderSide::sell;
            leg.reduceOnly = true;
            leg.triggerPrice = trigger;
            legs.push_back(leg);
        }
        // The main write without a verdict, its look-ups finding nothing for the whole window.
        adapter->results.push_back(OrderResult::fail(QStringLiteral("empty answer"), QStringLiteral("HTX"), {})
                                       .withDelivery(OrderDelivery::unknown));
        adapter->lookupResults.assign(40, {S::notFound, {}, {}});
        auto submitted = start(service->submitOrderByAccountKey(htx, main));
        for (int i = 0; i < 400 && !submitted->done; ++i)
            if (!spinUntil([&] { return submitted->done; }, 5))
                clock.advance(500);
        ASSERT_TRUE(submitted->done);
        ASSERT_EQ(submitted->value->delivery, OrderDelivery::unknown);
        // Taken after the main order was written, so the later difference counts the legs alone.
        const std::size_t sent = adapter->submitted.size();
        adapter->lookupResults.clear();
        // Starts the follow-up while the main order's outcome is still pending. It runs beside the
        // test, which controls both the clock and the moment of release.
        auto follow = startVoid(FuturesFollowUpTpSl::placeOnceLive(*service, htx, main, clock.epochMs(), legs));
        // While the store still looks it up, nothing is sent.
        for (int i = 0; i < 5; ++i) {
            clock.advance(FuturesFollowUpTpSl::kWatchMs);
            // The condition is never true, so this simply runs the event loop for its 5 ms and
            // lets the follow-up act on the clock step before the next one.
            spinUntil([] { return false; }, 5);
        }
        EXPECT_EQ(adapter->submitted.size(), sent);
        EXPECT_FALSE(follow->done);
        // Settled: a row of the exchange under its client id resolved the store's entry.
        adapter->lookupResults = {c.settled};
        // The row carries the main order's client id, which is how it is matched to the pending
        // entry and releases it. The look-up answer is scripted beforehand because the follow-up
        // may ask as soon as the entry is gone.
        service->wsUpsertOrderByAccount(service->mutableFuturesOpenOrders(), htx,
                                        JsonObject{{"platform", "HTX"}, {"symbol", "BTCUSDT"}, {"orderId", "9"},
                                                   {"clientOrderId", main.clientOrderId->toStdString()}, {"status", "NEW"}});
        for (int i = 0; i < 100 && !follow->done; ++i)
            if (!spinUntil([&] { return follow->done; }, 5))
                clock.advance(FuturesFollowUpTpSl::kWatchMs);
        ASSERT_TRUE(follow->done);
        EXPECT_EQ(int(adapter->submitted.size() - sent), c.legsSent);
        const auto& records = AppNotificationService::to().records;
        if (!c.notice) {
            EXPECT_EQ(records.size(), 0u);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        const AppNotificationRecord& shown = *records.begin();
        // Compares the text key and not the wording, so a change of translation does not break the
        // check. The symbol must still appear in the body, so the trader knows which position is
        // unprotected.
        EXPECT_EQ(JsonRead::str(shown.textKeys, "body"), QString::fromLatin1(c.notice));
        EXPECT_TRUE(shown.body.contains(QStringLiteral("BTCUSDT"))) << shown.body.toStdString();
        EXPECT_TRUE(JsonRead::boolean(shown.metadata, "untilDismissed"));
    }
}
