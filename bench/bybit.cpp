// Bybit request signing (the order body of a typical limit order, a signed GET's query) and one
// private order event applied to an account holding 5,000 open orders.
#include <string_view>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/i18n/translation.h"
#include "common/services/bybit/bybit_rest.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/order_service.h"
#include "global/json.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

const QByteArray kKey = "BYBITKEY123456789A";
const QByteArray kSecret = "9xFz3TqLmP0bYv7WcR2sNd8KeJh4UaGo5iQp";
const QByteArray kTimestamp = "1766800000000";
const QByteArray kOrderBody =
    R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"0.015","price":"43250.1",)"
    R"("timeInForce":"GTC","positionIdx":0,"reduceOnly":false,"orderLinkId":"mdz-9f3c2a71b4-1"})";

void BM_SignOrderBody(benchmark::State& state)
{
    char out[64];
    for (auto _ : state) {
        bybit::signRequestUtf8(kKey, kOrderBody, kSecret, kTimestamp, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignOrderBody);

// What a signed POST does before sending: write the body map, then sign that text.
void BM_WriteAndSignOrderBody(benchmark::State& state)
{
    boost::json::object body;
    body["category"] = "linear";
    body["symbol"] = "BTCUSDT";
    body["side"] = "Buy";
    body["orderType"] = "Limit";
    body["qty"] = "0.015";
    body["price"] = "43250.1";
    body["timeInForce"] = "GTC";
    body["positionIdx"] = 0;
    body["reduceOnly"] = false;
    body["orderLinkId"] = "mdz-9f3c2a71b4-1";
    const Json value(body);
    char out[64];
    for (auto _ : state) {
        const QByteArray text = writeJsonBytes(value);
        bybit::signRequestUtf8(kKey, text, kSecret, kTimestamp, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndSignOrderBody);

void BM_BuildAndSignGetQuery(benchmark::State& state)
{
    const bybit::QueryParams params{{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", "50"},
                                    {"orderLinkId", "mdz-9f3c2a71b4-1"}};
    const QString key = QString::fromLatin1(kKey);
    const QString secret = QString::fromLatin1(kSecret);
    const QString ts = QString::fromLatin1(kTimestamp);
    for (auto _ : state) {
        const QString query = bybit::sortedQueryText(params);
        benchmark::DoNotOptimize(bybit::signRequest(key, query, secret, ts));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndSignGetQuery);

// An order event of the private socket for one of 5,000 open orders of the account: the row is
// mapped, decorated and written in place.
// The order and Bybit services on an account with 5,000 open orders (and with `withPosition` a position of
// their symbol), torn down with it.
struct FiveThousandRows
{
    explicit FiveThousandRows(bool withPosition)
        : orders((Translation::ensureRegistered(), ServiceRegistry::instance().put(std::make_unique<OrderService>())))
        , bybitService(ServiceRegistry::instance().put(std::make_unique<BybitService>()))
    {
        fill(withPosition);
    }
    ~FiveThousandRows() { ServiceRegistry::instance().reset(); }
    FiveThousandRows(const FiveThousandRows&) = delete;
    FiveThousandRows& operator=(const FiveThousandRows&) = delete;

    OrderService& orders;
    BybitService& bybitService;
    const QString account = QStringLiteral("acc-bench");

private:
    void fill(bool withPosition);
};

void FiveThousandRows::fill(bool withPosition)
{
    OrderRows rows;
    for (int i = 0; i < 5000; ++i) {
        boost::json::object r;
        r["symbol"] = "BTCUSDT";
        r["orderId"] = QStringLiteral("o-%1").arg(i).toStdString();
        r["clientOrderId"] = QStringLiteral("mdz-%1").arg(i).toStdString();
        r["side"] = "BUY";
        r["qty"] = 0.5;
        r["price"] = 40000.0 + i;
        r["status"] = "NEW";
        r["time"] = 1700000000000 + i;
        r["platform"] = "ByBit";
        r["accountKey"] = account.toStdString();
        rows.push_back(std::move(r));
    }
    orders.wsReplaceByAccount(orders.mutableFuturesOpenOrders(), account, rows);
    if (withPosition)
        bybitService.handleUserWsEvent(
            account,
            R"({"topic":"position","data":[{"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"40000","positionIdx":0}]})",
            true, true);
}

// One order event of a live order (its price moved) on an account with 5,000 open orders; with
// `withPosition` the account also holds a position of the symbol, whose TP/SL the order service
// matches against the open orders after every order event.
void orderEventOnFiveThousandRows(benchmark::State& state, bool withPosition)
{
    FiveThousandRows rows(withPosition);
    auto& [orders, bybitService, account] = rows;
    int n = 0;
    for (auto _ : state) {
        ++n;
        // Each event newer than the last, so none is skipped as a repeat.
        const QByteArray frame =
            QStringLiteral(R"({"topic":"order","data":[{"category":"linear","symbol":"BTCUSDT","orderId":"o-2500","orderLinkId":"mdz-2500",)"
                           R"("side":"Buy","orderType":"Limit","price":"%1","qty":"0.5","cumExecQty":"0","orderStatus":"New",)"
                           R"("createdTime":"1700000002500","updatedTime":"%2"}]})")
                .arg(42500 + n % 7)
                .arg(1700000002500LL + n)
                .toUtf8();
        bybitService.handleUserWsEvent(account, frame, true, true);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OrderEventOnFiveThousandRows(benchmark::State& state)
{
    orderEventOnFiveThousandRows(state, false);
}
BENCHMARK(BM_OrderEventOnFiveThousandRows)->Unit(benchmark::kMicrosecond);

void BM_OrderEventOnFiveThousandRowsWithAPosition(benchmark::State& state)
{
    orderEventOnFiveThousandRows(state, true);
}
BENCHMARK(BM_OrderEventOnFiveThousandRowsWithAPosition)->Unit(benchmark::kMicrosecond);

// Two order events on an account with 5,000 open orders: a new order goes live, then it is reported
// filled and leaves for the history (the list size holds). With the argument 1 only the filled event
// is timed.
void BM_LiveThenFilledOnFiveThousandRows(benchmark::State& state)
{
    FiveThousandRows rows(false);
    auto& [orders, bybitService, account] = rows;
    const bool filledOnly = state.range(0) == 1;
    int n = 0;
    auto frame = [&n](const char* status) {
        return QStringLiteral(R"({"topic":"order","data":[{"category":"linear","symbol":"BTCUSDT","orderId":"n-%1","orderLinkId":"mdz-n-%1",)"
                              R"("side":"Buy","orderType":"Limit","price":"39000","qty":"0.5","cumExecQty":"%2","orderStatus":"%3",)"
                              R"("createdTime":"1700000009000","updatedTime":"%4"}]})")
            .arg(n)
            .arg(QLatin1String(std::string_view(status) == "Filled" ? "0.5" : "0"))
            .arg(QLatin1String(status))
            .arg(1700000009000LL + 2 * n + (std::string_view(status) == "Filled"))
            .toUtf8();
    };
    for (auto _ : state) {
        ++n;
        if (filledOnly)
            state.PauseTiming();
        bybitService.handleUserWsEvent(account, frame("New"), true, true);
        if (filledOnly) {
            QCoreApplication::sendPostedEvents();
            state.ResumeTiming();
        }
        bybitService.handleUserWsEvent(account, frame("Filled"), true, true);
        // The runtime events published meanwhile reach their listeners on the next turn.
        QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations() * (filledOnly ? 1 : 2));
}
BENCHMARK(BM_LiveThenFilledOnFiveThousandRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One filled order event on an account with 5,000 open orders, each moving the position at once:
// an opening buy fill builds the position, the next reduce-only sell fill closes it again.
void BM_FilledEventWithItsPositionOnFiveThousandRows(benchmark::State& state)
{
    FiveThousandRows rows(false);
    auto& [orders, bybitService, account] = rows;
    int n = 0;
    for (auto _ : state) {
        ++n;
        const bool closing = n % 2 == 0;
        const QByteArray frame =
            QStringLiteral(R"({"topic":"order","data":[{"category":"linear","symbol":"BTCUSDT","orderId":"f-%1","orderLinkId":"mdz-f-%1",)"
                           R"("side":"%2","orderType":"Market","price":"39000","avgPrice":"39000","qty":"0.5","cumExecQty":"0.5",)"
                           R"("orderStatus":"Filled","reduceOnly":%3,"leverage":"10","positionIdx":0,)"
                           R"("createdTime":"%4","updatedTime":"%4"}]})")
                .arg(n)
                .arg(QLatin1String(closing ? "Sell" : "Buy"))
                .arg(QLatin1String(closing ? "true" : "false"))
                .arg(1700000009000LL + n)
                .toUtf8();
        bybitService.handleUserWsEvent(account, frame, true, true);
        QCoreApplication::sendPostedEvents();
    }
    if (orders.futuresPositions().accountSize(account) > 1)
        state.SkipWithError("the fills did not move one position");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilledEventWithItsPositionOnFiveThousandRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
