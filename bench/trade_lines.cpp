// Trade lines: building a chart's lines from the order service's rows, finding the order behind a line,
// and one drag move's list work (overlay, override, dimming, comparison).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/i18n/translation.h"
#include "common/trading/trade_line_builder.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_stores.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

QString accountKey(int a)
{
    return QStringLiteral("Binance:id:%1").arg(a + 1);
}

// The real order service holding the rows, spread over the accounts and over 20 symbols (BTCUSDT among
// them), with a position on every 10th row; the first account is the logged-in one. Read through the
// real snapshot gateway.
class Rows
{
public:
    Rows(int rows, int accounts, bool spot = false)
        : m_spot(spot)
    {
        auto& reg = ServiceRegistry::instance();
        reg.reset();
        m_orders = &reg.put(std::make_unique<OrderService>());
        std::vector<OrderRows> orders(accounts), positions(accounts);
        for (int i = 0; i < rows; ++i) {
            const int a = i % accounts;
            OrderRow r;
            r["accountKey"] = accountKey(a).toStdString();
            r["platform"] = "Binance";
            r["symbol"] = i % 20 == 0 ? std::string("BTCUSDT") : "S" + std::to_string(i % 20) + "USDT";
            r["side"] = i % 2 ? "SELL" : "BUY";
            r["positionSide"] = "BOTH";
            r["type"] = "LIMIT";
            r["orderId"] = std::to_string(10000 + i);
            r["clientOrderId"] = "c" + std::to_string(i);
            r["price"] = 100.0 + i;
            r["origQty"] = 0.01;
            r["time"] = i;
            orders[a].push_back(r);
            if (i % 10 == 0) {
                OrderRow p = r;
                p["positionSide"] = i % 20 == 0 ? "LONG" : "SHORT";
                p["entryPrice"] = 100.0 + i;
                p["tp"] = 200.0 + i;
                p["sl"] = 50.0 + i;
                positions[a].push_back(p);
            }
        }
        m_records.clear();
        for (int a = 0; a < accounts; ++a) {
            m_records.append(Json(JsonObject{{"id", a + 1}, {"platform", "Binance"}, {"status", a == 0 ? 1 : 0}}));
            m_orders->lists().replaceByAccount(spot ? m_orders->mutableSpotOpenOrders() : m_orders->mutableFuturesOpenOrders(), accountKey(a),
                                       orders[a]);
            m_orders->lists().replaceByAccount(m_orders->mutableFuturesPositions(), accountKey(a), positions[a]);
        }
        m_orders->setAccountSource({.records = [this] { return m_records; }});
    }
    ~Rows() { ServiceRegistry::instance().reset(); }
    const TradingSnapshotGateway& gateway() const { return OrderServiceTradingSnapshotGateway::instance(); }

    // One socket event on a BTCUSDT order of the first account: its price changes in place.
    void moveOneOrder()
    {
        OrderRowList& list = m_spot ? m_orders->mutableSpotOpenOrders() : m_orders->mutableFuturesOpenOrders();
        const auto range = list.accountRows(accountKey(0));
        for (auto it = range.begin(); it != range.end(); ++it) {
            if (OrderRowRules::text(*it, "symbol") != QLatin1String("BTCUSDT"))
                continue;
            OrderRow row = *it;
            row["price"] = OrderRowRules::num(row, "price") + (m_flip ? 0.5 : -0.5);
            m_flip = !m_flip;
            list.replaceRow(it.id(), std::move(row));
            return;
        }
    }
    // One socket event of a new BTCUSDT order of the first account, or of that order leaving again.
    void addOrRemoveOneOrder()
    {
        OrderRowList& list = m_spot ? m_orders->mutableSpotOpenOrders() : m_orders->mutableFuturesOpenOrders();
        if (m_added) {
            list.remove(accountKey(0), {*m_added});
            m_added.reset();
            return;
        }
        OrderRow r;
        r["accountKey"] = accountKey(0).toStdString();
        r["platform"] = "Binance";
        r["symbol"] = "BTCUSDT";
        r["side"] = "BUY";
        r["positionSide"] = "BOTH";
        r["type"] = "LIMIT";
        r["orderId"] = "99999999";
        r["clientOrderId"] = "c_new";
        r["price"] = 77.0;
        r["origQty"] = 0.01;
        r["time"] = 2500;
        m_added = list.append(std::move(r));
    }

private:
    OrderService* m_orders = nullptr;
    QList<Json> m_records;
    bool m_spot = false;
    bool m_flip = false;
    std::optional<OrderRowList::RowId> m_added;
};

const TradeLineQuery kQuery{QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt};

// The lines of ten open BTCUSDT charts, rebuilt after one socket event: an order's price changed in
// place (arg 2 = 0) or a new order came and went (arg 2 = 1).
void BM_RebuildTenCharts(benchmark::State& state)
{
    Rows rows(int(state.range(0)), int(state.range(1)));
    const BuildTradeLinesUseCase build(rows.gateway());
    QList<qix::QixTradeLine> shown = build.execute(kQuery);
    for (auto _ : state) {
        if (state.range(2) == 0)
            rows.moveOneOrder();
        else
            rows.addOrRemoveOneOrder();
        for (int chart = 0; chart < 10; ++chart) {
            QList<qix::QixTradeLine> lines = build.execute(kQuery);
            if (!TradeLineFacade::equalsLines(shown, lines))
                shown = std::move(lines);
            benchmark::DoNotOptimize(shown);
        }
    }
    state.counters["lines"] = double(shown.size());
}
BENCHMARK(BM_RebuildTenCharts)
    ->ArgsProduct({{1, 50, 500, 5000}, {1, 10}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

const TradeLineQuery kSpotQuery{QStringLiteral("BTCUSDT"), QStringLiteral("Spot"), std::nullopt};

// The same for ten spot charts over spot open orders.
void BM_RebuildTenSpotCharts(benchmark::State& state)
{
    Rows rows(int(state.range(0)), 1, true);
    const BuildTradeLinesUseCase build(rows.gateway());
    QList<qix::QixTradeLine> shown = build.execute(kSpotQuery);
    for (auto _ : state) {
        rows.moveOneOrder();
        for (int chart = 0; chart < 10; ++chart) {
            QList<qix::QixTradeLine> lines = build.execute(kSpotQuery);
            if (!TradeLineFacade::equalsLines(shown, lines))
                shown = std::move(lines);
            benchmark::DoNotOptimize(shown);
        }
    }
    state.counters["lines"] = double(shown.size());
}
BENCHMARK(BM_RebuildTenSpotCharts)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The order behind the last BTCUSDT line, over all rows of one account.
void BM_ResolveOpenOrder(benchmark::State& state)
{
    const Rows rows(int(state.range(0)), 1);
    const TradeLineTargetResolver resolver(rows.gateway());
    const QList<qix::QixTradeLine> lines = BuildTradeLinesUseCase(rows.gateway()).execute(kQuery);
    const qix::QixTradeLine line = lines.last();
    for (auto _ : state)
        benchmark::DoNotOptimize(resolver.resolveOpenOrder(line, kQuery));
}
BENCHMARK(BM_ResolveOpenOrder)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The same right after a socket event changed an order of the chart's symbol (the chart rebuilt on it).
void BM_ResolveOpenOrderAfterChange(benchmark::State& state)
{
    Rows rows(int(state.range(0)), 1);
    const TradeLineTargetResolver resolver(rows.gateway());
    const BuildTradeLinesUseCase build(rows.gateway());
    const qix::QixTradeLine line = build.execute(kQuery).last();
    for (auto _ : state) {
        state.PauseTiming();
        rows.moveOneOrder();
        benchmark::DoNotOptimize(build.execute(kQuery));
        state.ResumeTiming();
        benchmark::DoNotOptimize(resolver.resolveOpenOrder(line, kQuery));
    }
}
BENCHMARK(BM_ResolveOpenOrderAfterChange)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// One drag move on a chart of 200 lines: the overlay remembered and applied, the overrides laid over,
// the focus dimming and the comparison with the shown list.
void BM_DragMove(benchmark::State& state)
{
    QList<qix::QixTradeLine> lines;
    for (int i = 0; i < 200; ++i) {
        qix::QixTradeLine l;
        l.kind = i % 3 ? qix::QixTradeLineType::limitOrder : qix::QixTradeLineType::takeProfit;
        l.price = 100 + i;
        l.label = QStringLiteral("Limit order");
        l.groupKey = QStringLiteral("group:c%1").arg(i);
        lines.append(l);
    }
    TradeLineDragOverlayStore overlay;
    TradeLinePendingOverrideStore overrides(QStringLiteral("bench"));
    overrides.remember(lines[10], lines[10].copyWith(111.5));
    const QString focus = lines[50].groupKey;
    double price = 150;
    for (auto _ : state) {
        price += 0.01;
        overlay.remember(50, lines[50].copyWith(price), lines[50]);
        QList<qix::QixTradeLine> next = overrides.apply(lines, kQuery, nullptr);
        next = overlay.apply(next);
        next = TradeLineFacade::applyFocusOpacity(next, focus);
        benchmark::DoNotOptimize(TradeLineFacade::equalsLines(lines, next));
    }
}
BENCHMARK(BM_DragMove)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Translation::ensureRegistered();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
