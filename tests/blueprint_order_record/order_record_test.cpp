/*
 * Tests how stored order rows become trade records, how the controller reloads them and how the
 * page shows them. The pairing tests turn short row specs into JSON and pass them to the
 * controller's static functions, with no database or window. The reload tests store rows through
 * the real database service and move a manual clock to set off reloads. The view tests put records
 * straight into a controller, which the page finds under a shared tag. The registry, the clock and
 * the translation host are global, so what a test sets there has to be undone or kept under its
 * own tag.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/database_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/blueprints_order_record/blueprints_order_record_controller.h"
#include "pages/window/blueprints_order_record/blueprints_order_record_page.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace morvi::test {
namespace {

using Controller = BluePrintsOrderRecordController;

// The defaults describe a filled live market order, so a case names only what differs. The open
// and close helpers fill the fields by position, so reordering them would change what those
// helpers build.
struct RowSpec
{
    QString side;
    double quantity;
    double price;
    QString status = QStringLiteral("FILLED");
    qint64 timeMs = 0;
    QString orderType = QStringLiteral("market");
    // The exchange payload as JSON text; empty means the row brings none.
    QString raw = {};
    QString mode = QStringLiteral("live");
    QString exchangeOrderId = {};
    QString symbol = QStringLiteral("BTCUSDT");
};

// Builds a row with the database's column names. Mount, account and platform are the same in all
// rows, so pairing can differ only through what the spec sets.
Json row(const RowSpec& s)
{
    // The counter runs on across calls and tests, so two equal specs still become rows with
    // different client order ids.
    static int counter = 0;
    JsonObject o;
    o["clientOrderId"] = QStringLiteral("mrb_c%1").arg(++counter).toStdString();
    o["exchangeOrderId"] = s.exchangeOrderId.toStdString();
    o["requestId"] = "";
    o["mountId"] = "m1";
    o["accountKey"] = "binance:acc";
    o["platform"] = "Binance";
    o["marketType"] = "futures";
    o["runtimeMode"] = s.mode.toStdString();
    o["symbol"] = s.symbol.toStdString();
    o["side"] = s.side.toStdString();
    o["orderType"] = s.orderType.toStdString();
    o["quantity"] = s.quantity;
    o["price"] = s.price;
    o["intentId"] = "";
    o["sourceNodeId"] = "";
    o["status"] = s.status.toStdString();
    o["reason"] = "";
    o["rawJson"] = s.raw.toStdString();
    // Both times come from one value. A test that needs them apart merges several rows of one
    // exchange order.
    o["createdAtMs"] = s.timeMs;
    o["updatedAtMs"] = s.timeMs;
    return o;
}

RowSpec open(const char* side, double q, double p, qint64 t) { return RowSpec{side, q, p, "FILLED", t}; }
// The side is that of the closing order itself, so a SELL here closes a BUY trade.
RowSpec close(const char* side, double q, double p, qint64 t)
{
    return RowSpec{side, q, p, "FILLED", t, "close_position"};
}
// The spec is taken by value, so the change touches only the copy that is returned.
RowSpec with(RowSpec s, std::function<void(RowSpec&)> f)
{
    f(s);
    return s;
}

struct Expected
{
    // The side of the order that opened the trade, not of the one that closed it.
    QString direction;
    double quantity;
    // Quantity times open price for this record's part alone: 0.5 at 100 gives 50.
    double openAmount;
    double profit; // NAN: open
    // Profit in percent of the open amount: 5 on 50 gives 10. It isn't compared for open trades.
    double profitRate;
    QString mode = QStringLiteral("live");
};

TEST(OrderRecordPairing, RowsBecomeTrades)
{
    const struct
    {
        // The first case shows the sums. Selling 0.5 of a buy at 100 for 110 earns 0.5 * 10 = 5,
        // and selling the other 1.5 for 90 loses 1.5 * 10 = 15. That makes two records and a total
        // of -10, with one win in two.
        const char* name;
        std::vector<RowSpec> rows;
        std::vector<Expected> records; // newest first
        // Live trades only: a case with a paper loss of 10 and an open live trade expects 0 here.
        double liveProfit;
        // Percent of closed live trades that made a profit. It is 0 when none is closed, and a
        // trade that ends at exactly zero is no win.
        double liveWinRate;
    } cases[] = {
        {"buy 2 then two partial closes",
         {open("BUY", 2, 100, 1000), close("SELL", 0.5, 110, 2000), close("SELL", 1.5, 90, 3000)},
         // The first close's part stands above the record the second close finished.
         {{"BUY", 0.5, 50, 5, 10}, {"BUY", 1.5, 150, -15, -10}},
         -10, 50},
        {"short closed at a loss", {open("SELL", 2, 50, 1000), close("BUY", 2, 55, 2000)}, {{"SELL", 2, 100, -10, -10}}, -10, 0},
        {"never closed", {open("BUY", 1, 100, 1000)}, {{"BUY", 1, 100, NAN, 0}}, 0, 0},
        {"close without an open makes nothing", {close("SELL", 1, 100, 1000)}, {}, 0, 0},
        {"pending and accepted orders filled nothing",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.status = "LIVE_PENDING"; }),
          with(open("BUY", 1, 100, 1100),
               [](RowSpec& s) {
                   s.status = "LIVE_ACCEPTED";
                   // The row itself says quantity 1 at price 100, yet an order that filled nothing
                   // must not become a trade.
                   s.raw = R"({"status":"NEW","executedQty":"0","avgPrice":"0.00"})";
               }),
          with(open("BUY", 1, 100, 1200), [](RowSpec& s) { s.status = "NEW"; })},
         {}, 0, 0},
        {"a partial fill trades what filled",
         {with(open("BUY", 2, 100, 1000),
               [](RowSpec& s) {
                   s.status = "PARTIALLY_FILLED";
                   // The payload's 0.5 replaces the ordered 2. The close of 0.5 then finishes the
                   // trade, and no open rest of 1.5 may appear.
                   s.raw = R"({"executedQty":"0.5","avgPrice":"100"})";
               }),
          close("SELL", 0.5, 110, 2000)},
         {{"BUY", 0.5, 50, 5, 10}}, 5, 100},
        {"a cancelled order keeps what it filled before",
         {with(open("BUY", 3, 100, 1000),
               [](RowSpec& s) {
                   s.status = "CANCELED";
                   // The quantity stands in a map inside a list, so the search has to go below the
                   // root. One of the three ordered stays as an open trade.
                   s.raw = R"({"data":[{"cumQty":"1"}]})";
               })},
         {{"BUY", 1, 100, NAN, 0}}, 0, 0},
        {"the stored price before the payload's average price",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.raw = R"({"avgPrice":"101","price":"0"})"; }),
          close("SELL", 1, 111, 2000)},
         {{"BUY", 1, 100, 11, 11}}, 11, 100},
        {"without a stored price the payload's price key first in its own order",
         {with(open("BUY", 1, 0, 1000), [](RowSpec& s) { s.raw = R"({"price":"102","avgPrice":"101"})"; }),
          close("SELL", 1, 112.2, 2000)},
         {{"BUY", 1, 102, 10.2, 10}}, 10.2, 100},
        {"fees of both sides do not come off the profit",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.raw = R"({"commission":"0.1"})"; }),
          with(close("SELL", 1, 110, 2000), [](RowSpec& s) { s.raw = R"({"fee":"-0.11"})"; })},
         {{"BUY", 1, 100, 10, 10}}, 10, 100},
        {"a fee in the base asset is not counted either",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.raw = R"({"commission":"0.001","commissionAsset":"BTC"})"; }),
          close("SELL", 1, 100, 2000)},
         {{"BUY", 1, 100, 0, 0}}, 0, 0},
        {"a partial close of an order that paid a fee",
         {with(open("BUY", 2, 100, 1000), [](RowSpec& s) { s.raw = R"({"fee":"0.4"})"; }), close("SELL", 1, 110, 2000)},
         {{"BUY", 1, 100, 10, 10}}, 10, 100},
        {"paper and live of one mount never close each other",
         {open("BUY", 1, 100, 1000), with(close("SELL", 1, 120, 2000), [](RowSpec& s) { s.mode = "paper"; }),
          with(open("BUY", 1, 100, 3000), [](RowSpec& s) { s.mode = "paper"; }),
          with(close("SELL", 1, 90, 4000), [](RowSpec& s) { s.mode = "paper"; })},
         {{"BUY", 1, 100, -10, -10, "paper"}, {"BUY", 1, 100, NAN, 0}}, 0, 0},
        {"duplicate rows of one exchange order count once",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.exchangeOrderId = "77"; s.symbol = "btcusdt "; }),
          with(open("BUY", 1, 100, 1500), [](RowSpec& s) { s.exchangeOrderId = "77"; }),
          close("SELL", 1, 110, 2000)},
         {{"BUY", 1, 100, 10, 10}}, 10, 100},
        {"a duplicate that closes makes the merged order a close",
         {open("BUY", 1, 100, 1000),
          with(open("SELL", 1, 105, 2000), [](RowSpec& s) { s.exchangeOrderId = "88"; }),
          with(close("SELL", 1, 0, 2100), [](RowSpec& s) { s.exchangeOrderId = "88"; s.status = ""; })},
         {{"BUY", 1, 100, 5, 5}}, 5, 100},
        {"rejected, skipped and cancel rows are left out",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.status = "LIVE_REJECTED"; }),
          with(open("BUY", 1, 100, 1100), [](RowSpec& s) { s.status = "SKIPPED"; }),
          with(open("BUY", 1, 100, 1200), [](RowSpec& s) { s.orderType = "cancel_order"; }),
          with(open("BUY", 1, 100, 1300), [](RowSpec& s) { s.side = ""; })},
         {}, 0, 0},
        {"a buy closes shorts first",
         {open("BUY", 1, 100, 1000), open("BUY", 1, 100, 1100), open("SELL", 1, 100, 1200), close("BUY", 1, 90, 2000)},
         {{"SELL", 1, 100, 10, 10}, {"BUY", 1, 100, NAN, 0}, {"BUY", 1, 100, NAN, 0}}, 10, 100},
        {"payload keys in any case and with underscores; a longer key is another",
         {with(open("BUY", 1, 0, 1000),
               [](RowSpec& s) { s.raw = R"({"AVG_PRICE":"101","executed_quantity_total":"0.5"})"; }),
          close("SELL", 1, 111, 2000)},
         {{"BUY", 1, 101, 10, 9.90099}}, 10, 100},
        {"the longest filled-quantity key",
         {with(open("BUY", 2, 100, 1000), [](RowSpec& s) { s.raw = R"({"Executed_Quantity":"0.5"})"; })},
         {{"BUY", 0.5, 50, NAN, 0}}, 0, 0},
        {"blank columns take each row's own payload",
         {with(open("BUY", 1, 100, 1000), [](RowSpec& s) { s.symbol = ""; s.raw = R"({"symbol":"BTCUSDT"})"; }),
          with(open("BUY", 1, 200, 1100), [](RowSpec& s) { s.symbol = ""; s.raw = R"({"symbol":"ETHUSDT"})"; }),
          with(close("SELL", 1, 210, 2000), [](RowSpec& s) { s.symbol = "ETHUSDT"; })},
         {{"BUY", 1, 200, 10, 5}, {"BUY", 1, 100, NAN, 0}}, 10, 100},
        {"reduce-only in the payload closes",
         {open("BUY", 1, 100, 1000),
          with(open("SELL", 1, 90, 2000), [](RowSpec& s) { s.raw = R"({"reduceOnly":true})"; })},
         {{"BUY", 1, 100, -10, -10}}, -10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> rows;
        // The table gives the newest update first.
        for (auto it = c.rows.rbegin(); it != c.rows.rend(); ++it)
            rows.push_back(row(*it));
        const std::vector<BluePrintsOrderTradeRecord> records = Controller::buildTradeRecords(rows);
        // Stops the test on a wrong count, since the loop below reads both lists with the same
        // index.
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const Expected& e = c.records[i];
            EXPECT_EQ(records[i].direction, e.direction);
            EXPECT_EQ(records[i].runtimeMode, e.mode);
            EXPECT_NEAR(records[i].quantity, e.quantity, 1e-9);
            EXPECT_NEAR(records[i].openAmount, e.openAmount, 1e-9);
            // NAN never compares equal or near, so it has to be picked out before the profit
            // checks.
            if (std::isnan(e.profit)) {
                EXPECT_FALSE(records[i].isClosed());
                EXPECT_EQ(records[i].closePrice, 0);
            } else {
                EXPECT_TRUE(records[i].isClosed());
                EXPECT_NEAR(records[i].profit, e.profit, 1e-9);
                // The tolerance is wider here because some rates are written rounded: 10 on 101 is
                // 9.900990..., listed as 9.90099.
                EXPECT_NEAR(records[i].profitRate, e.profitRate, 1e-4);
            }
        }
        // The summary works on the finished records, so a buy closed in two parts counts as two
        // trades.
        const BluePrintsOrderSummary live = Controller::summarize(records, QStringLiteral("live"));
        EXPECT_NEAR(live.totalProfit, c.liveProfit, 1e-9);
        EXPECT_NEAR(live.winRate, c.liveWinRate, 1e-9);
    }
}

TEST(OrderRecordPairing, SummaryCountsListedTradesPerMode)
{
    std::vector<Json> rows;
    // The specs run from oldest to newest and each row is inserted at the front, which leaves the
    // newest first as buildTradeRecords gets it elsewhere.
    for (const RowSpec& s : {open("BUY", 2, 100, 1000), close("SELL", 0.5, 110, 2000), close("SELL", 1.5, 90, 3000),
                             open("BUY", 1, 100, 4000),
                             with(open("BUY", 1, 10, 5000), [](RowSpec& r) { r.mode = "paper"; }),
                             with(close("SELL", 1, 12, 6000), [](RowSpec& r) { r.mode = "paper"; })})
        rows.insert(rows.begin(), row(s));
    const auto records = Controller::buildTradeRecords(rows);
    const BluePrintsOrderSummary live = Controller::summarize(records, QStringLiteral("live"));
    EXPECT_NEAR(live.totalProfit, -10, 1e-9);
    // The first buy gives two closed trades and the buy at 4000 one that is still open.
    EXPECT_EQ(live.totalTrades, 3);
    EXPECT_EQ(live.closedTrades, 2);
    EXPECT_EQ(live.winningTrades, 1);
    // One win in two closed trades. The open trade is in the total but not in the divisor, or this
    // would be 33.3.
    EXPECT_NEAR(live.winRate, 50, 1e-9);
    const BluePrintsOrderSummary paper = Controller::summarize(records, QStringLiteral("paper"));
    EXPECT_NEAR(paper.totalProfit, 2, 1e-9);
    EXPECT_EQ(paper.totalTrades, 1);
    EXPECT_NEAR(paper.winRate, 100, 1e-9);
}

TEST(OrderRecordPairing, DuplicatesMergeByExchangeOrderAndSymbol)
{
    // Goes through the same JSON conversion as a reload and returns the merged rows before any
    // pairing.
    const auto merged = [](std::vector<RowSpec> specs) {
        std::vector<Json> rows;
        for (const RowSpec& s : specs)
            rows.push_back(row(s));
        return Controller::dedupeOrderRows(Controller::orderRowsFromJson(rows));
    };
    // Small letters and a trailing blank in the symbol don't make it another order.
    EXPECT_EQ(merged({with(open("BUY", 1, 100, 1), [](RowSpec& s) { s.exchangeOrderId = "1"; s.symbol = "btcusdt "; }),
                      with(open("BUY", 1, 100, 2), [](RowSpec& s) { s.exchangeOrderId = "1"; })})
                  .size(),
              1u);
    // One exchange order id under two symbols means two orders, so the id alone is not enough as a
    // key.
    EXPECT_EQ(merged({with(open("BUY", 1, 100, 1), [](RowSpec& s) { s.exchangeOrderId = "1"; s.symbol = "ETHUSDT"; }),
                      with(open("BUY", 1, 100, 2), [](RowSpec& s) { s.exchangeOrderId = "1"; })})
                  .size(),
              2u);
    // Rows without an exchange order id are never merged with one another, even when they differ
    // only in client id.
    EXPECT_EQ(merged({open("BUY", 1, 100, 1), open("BUY", 1, 100, 1)}).size(), 2u);
    const auto times = merged({with(open("BUY", 1, 100, 50), [](RowSpec& s) { s.exchangeOrderId = "9"; }),
                               with(open("BUY", 0, 0, 20), [](RowSpec& s) { s.exchangeOrderId = "9"; s.status = ""; }),
                               with(open("BUY", 1, 100, 90), [](RowSpec& s) { s.exchangeOrderId = "9"; })});
    ASSERT_EQ(times.size(), 1u);
    // The merged row keeps the earliest creation, 20, and the latest update, 90, whatever the
    // order of the rows. The row at 20 counts for its time although its status is blank and its
    // quantity 0.
    EXPECT_EQ(times[0].createdAtMs, 20);
    EXPECT_EQ(times[0].updatedAtMs, 90);
}

// The controller against the real database file, on the manual clock.
class OrderRecordReloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_program.isValid() && m_appData.isValid());
        // The folders are set before the database service is created, so that paths taken from
        // these variables lead into the temporary ones.
        qputenv("MORVI_PROGRAM_DIR", m_program.path().toUtf8());
        qputenv("APPDATA", m_appData.path().toUtf8());
        Translation::ensureRegistered();
        // The manual clock has to be in place before a controller starts counting towards its
        // first reload.
        Clock::setInstance(&clock);
        // The registry owns the service and db only borrows it, so the pointer is no good once the
        // service is removed.
        db = &ServiceRegistry::instance().put(std::make_unique<DatabaseService>());
        await(db->init());
    }
    void TearDown() override
    {
        // The controller goes first, so that no reload can start while the database under it is
        // being taken away.
        ServiceRegistry::instance().remove<Controller>(tag, true);
        ServiceRegistry::instance().remove<DatabaseService>({}, true);
        // The clock is a member of this fixture, so the global pointer must let go of it before
        // the fixture is destroyed.
        Clock::setInstance(nullptr);
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
    }
    // Writes one filled live order of quantity 1 and waits until it is stored, so a reload started
    // afterwards can see it.
    void store(const QString& clientId, const QString& side, const QString& type, qint64 timeMs, double price = 100)
    {
        BlueprintLiveOrderRecord r;
        r.clientOrderId = clientId;
        r.mountId = QStringLiteral("m1");
        r.accountKey = QStringLiteral("binance:acc");
        r.platform = QStringLiteral("Binance");
        r.marketType = QStringLiteral("futures");
        r.runtimeMode = QStringLiteral("live");
        r.symbol = QStringLiteral("BTCUSDT");
        r.side = side;
        r.orderType = type;
        r.quantity = 1;
        r.price = price;
        r.status = QStringLiteral("FILLED");
        r.timeMs = timeMs;
        await(db->upsertBlueprintLiveOrder(r));
    }
    Controller& makeController()
    {
        // The id has blanks around it while the rows are stored under "m1"; the tests find them,
        // so the controller has to trim it. It starts loading without being asked, which is why
        // tests store their first rows beforehand.
        Controller& c = ServiceRegistry::instance().put(std::make_unique<Controller>(QStringLiteral(" m1 ")), false, tag);
        return c;
    }

    QTemporaryDir m_program, m_appData;
    ManualClock clock;
    DatabaseService* db = nullptr;
    // makeController and TearDown must use the same tag, or the controller would outlive its test.
    const QString tag = QStringLiteral("blueprints_order_test");
};

TEST_F(OrderRecordReloadTest, ReloadsEveryThreeSecondsAndDropsTicksWhileOneRuns)
{
    store("a", "BUY", "market", 1000);
    Controller& c = makeController();
    // Waits for the end of loading as well as for the record, because a reload asked for while one
    // runs is dropped.
    ASSERT_TRUE(spinUntil([&] { return c.records.size() == 1 && !c.loading.value(); }));
    EXPECT_EQ(c.displayTitle(), "Order Records");
    store("b", "SELL", "close_position", 2000, 110);
    // One millisecond short of the interval. The pumping after it gives a reload that came too
    // early the time to show itself.
    clock.advance(2999);
    pumpFor(50);
    EXPECT_FALSE(c.records[0].isClosed());
    clock.advance(1);
    // The close joins the open record instead of adding one, so the count stays at 1.
    ASSERT_TRUE(spinUntil([&] { return c.records.size() == 1 && c.records[0].isClosed(); }));
    EXPECT_NEAR(c.summary().totalProfit, 10, 1e-9);
    EXPECT_FALSE(c.loading.value());

    // A tick that comes while a reload runs is dropped, not queued.
    store("c", "BUY", "market", 3000);
    // Started but not waited for, so it is still running when the second call comes in on the same
    // thread.
    auto first = startVoid(c.reload(false));
    auto second = startVoid(c.reload(false));
    // Done at once, with no event loop turn in between: the second call neither waited nor read
    // anything.
    EXPECT_TRUE(second->done);
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    // The closed pair of a and b, and the open trade of c.
    EXPECT_EQ(c.records.size(), 2u);
}

TEST_F(OrderRecordReloadTest, ReadsTheNewestThousandRows)
{
    // The times run from 1000 to 2004. Each row is a buy that nothing closes, so records and rows
    // match one to one.
    for (int i = 0; i < 1005; ++i)
        store(QStringLiteral("o%1").arg(i), "BUY", "market", 1000 + i);
    Controller& c = makeController();
    ASSERT_TRUE(spinUntil([&] { return !c.records.isEmpty(); }));
    ASSERT_EQ(c.records.size(), 1000u);
    // The five oldest rows are the ones left out.
    EXPECT_EQ(c.records[0].openTimeMs, 2004);
    // The oldest row still read: 1005 rows less the newest 1000 leaves out 1000 to 1004.
    EXPECT_EQ(c.records[999].openTimeMs, 1005);
}

// A stored row that changes between two reloads is read again: a partial fill that grows, nothing else changed.
TEST_F(OrderRecordReloadTest, ARowThatChangesBetweenReloadsIsReadAgain)
{
    BlueprintLiveOrderRecord r;
    r.clientOrderId = QStringLiteral("p");
    r.mountId = QStringLiteral("m1");
    r.runtimeMode = QStringLiteral("live");
    r.symbol = QStringLiteral("BTCUSDT");
    r.side = QStringLiteral("BUY");
    r.orderType = QStringLiteral("market");
    r.quantity = 2;
    r.price = 100;
    r.status = QStringLiteral("PARTIALLY_FILLED");
    // The filled part is 0.5 of the ordered 2, and the record must show the filled part.
    r.rawJson = QStringLiteral(R"({"executedQty":"0.5"})");
    r.timeMs = 1000;
    await(db->upsertBlueprintLiveOrder(r));
    Controller& c = makeController();
    ASSERT_TRUE(spinUntil([&] { return c.records.size() == 1 && !c.loading.value(); }));
    EXPECT_NEAR(c.records[0].quantity, 0.5, 1e-12);
    // Only the payload changes. The time stays 1000, so a reload that looked for newer times alone
    // would miss it.
    r.rawJson = QStringLiteral(R"({"executedQty":"1.5"})");
    await(db->upsertBlueprintLiveOrder(r));
    // Exactly one interval, so the change has to arrive with a single tick.
    clock.advance(Controller::kReloadMs);
    ASSERT_TRUE(spinUntil([&] { return c.records.size() == 1 && std::abs(c.records[0].quantity - 1.5) < 1e-12; }))
        << c.records[0].quantity;
}

// An open row that changes without a newer time (an exchange's event time) is seen by the next reload, as a
// new row is: every reload reads the newest rows.
TEST_F(OrderRecordReloadTest, AnOlderOpenRowThatChangesIsSeenByTheNextReload)
{
    BlueprintLiveOrderRecord r;
    r.clientOrderId = QStringLiteral("p");
    r.mountId = QStringLiteral("m1");
    r.runtimeMode = QStringLiteral("live");
    r.symbol = QStringLiteral("BTCUSDT");
    r.side = QStringLiteral("BUY");
    r.orderType = QStringLiteral("market");
    r.quantity = 2;
    r.price = 100;
    r.status = QStringLiteral("PARTIALLY_FILLED");
    r.rawJson = QStringLiteral(R"({"executedQty":"0.5"})");
    r.timeMs = 1000;
    await(db->upsertBlueprintLiveOrder(r));
    // Two minutes later than p. A plain market sell opens a short of its own here rather than
    // closing the buy, which makes two records with p as the older one.
    store("later", "SELL", "market", 121000);
    Controller& c = makeController();
    ASSERT_TRUE(spinUntil([&] { return c.records.size() == 2 && !c.loading.value(); }));
    EXPECT_NEAR(c.records[1].quantity, 0.5, 1e-12);
    r.rawJson = QStringLiteral(R"({"executedQty":"1.5"})");
    await(db->upsertBlueprintLiveOrder(r));
    // A newer row moves p down to index 2, so the reload has to handle a new row and a changed old
    // one together.
    store("new", "BUY", "market", 122000);
    // Called directly and awaited, so the clock stands still through this whole test.
    await(c.reload(false));
    ASSERT_EQ(c.records.size(), 3u);
    EXPECT_NEAR(c.records[2].quantity, 1.5, 1e-12);

    // Filled now, still at its old time: the next reload shows it filled and reads it no more after that.
    r.status = QStringLiteral("FILLED");
    r.rawJson = QStringLiteral(R"({"executedQty":"2"})");
    await(db->upsertBlueprintLiveOrder(r));
    await(c.reload(false));
    EXPECT_NEAR(c.records[2].quantity, 2, 1e-12);
    // Settled and old: a change is still seen by the next reload.
    r.price = 99;
    // The payload still says 2 filled; only the stored price differs now, and the open price has
    // to follow it.
    await(db->upsertBlueprintLiveOrder(r));
    await(c.reload(false));
    EXPECT_NEAR(c.records[2].openPrice, 99, 1e-12);
}

TEST_F(OrderRecordReloadTest, WithoutDatabaseSaysSoAndListsNothing)
{
    // Taken out before the controller exists, so its very first load meets the missing service.
    // The helper store can't be used after this.
    ServiceRegistry::instance().remove<DatabaseService>({}, true);
    Controller& c = makeController();
    ASSERT_TRUE(spinUntil([&] { return !c.errorText.value().isEmpty(); }));
    EXPECT_EQ(c.errorText.value(), "The database service is not registered");
    EXPECT_TRUE(c.records.isEmpty());
    // The failing path must end the loading state too.
    EXPECT_FALSE(c.loading.value());
}

TEST(OrderRecordView, GridColumnsFollowTheWidth)
{
    // The widths stand on both sides of each step: 520 is the first with three columns and 519 the
    // last below it, 260 the first with two and 259 the last with one.
    for (const auto& [w, cols] : std::vector<std::pair<double, int>>{{600, 3}, {520, 3}, {519, 2}, {300, 2}, {260, 2},
                                                                      {259, 1}, {200, 1}})
        EXPECT_EQ(BluePrintsOrderInfoGrid::columnsFor(w), cols) << w;
}

TEST(OrderRecordView, CardsAndSummaryRender)
{
    Translation::ensureRegistered();
    const QString tag = QStringLiteral("blueprints_order_view");
    // Registered before the page is made, under the tag the page is given, so the page shows this
    // controller's records.
    Controller& c = ServiceRegistry::instance().put(std::make_unique<Controller>(QString()), false, tag);
    std::vector<Json> rows;
    // The live sum is 0.5 * 76.5 = 38.25 less 1.5 * 123.5 = 185.25, which is -147. The paper trade
    // earns 100. Two closed parts, an open short and the paper trade make the four cards.
    for (const RowSpec& s : {open("BUY", 2, 27123.5, 1'700'000'000'000), close("SELL", 0.5, 27200, 1'700'000'060'000),
                             close("SELL", 1.5, 27000, 1'700'000'120'000), open("SELL", 1, 27100, 1'700'000'180'000),
                             with(open("BUY", 1, 27000, 1'700'000'200'000), [](RowSpec& r) { r.mode = "paper"; }),
                             with(close("SELL", 1, 27100, 1'700'000'260'000), [](RowSpec& r) { r.mode = "paper"; })})
        rows.insert(rows.begin(), row(s));
    c.records.assignAll(Controller::buildTradeRecords(rows));
    {
        // The page lives in a block of its own, so its destruction can be checked from outside.
        // After the block c refers to nothing.
        BluePrintsOrderPage page(QString(), tag);
        page.resize(640, 620);
        page.show();
        pumpFor(20);
        EXPECT_EQ(page.cardCount(), 4);
        EXPECT_EQ(page.titleLabel()->property("fullText").toString(), "Order Records");
        const auto profits = page.findChildren<QLabel*>(QStringLiteral("summary_profit"));
        // Live stands first and paper second, and the two checks below rely on that order.
        ASSERT_EQ(profits.size(), 2);
        EXPECT_EQ(profits[0]->property("fullText").toString(), "-147");
        EXPECT_EQ(profits[1]->property("fullText").toString(), "100");
        saveWidgetPng(&page, QStringLiteral("blueprint_order_record"), QStringLiteral("order_record_window"));
        // Only the page holds the controller; the test's own registration added no hold.
        EXPECT_EQ(ServiceRegistry::instance().refCount<Controller>(tag), 1);
    }
    // The page gave its hold back: the controller is gone with it.
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<Controller>(tag));
}

// The card in view whose top row names `symbol`, and its profit text.
QString profitOfCard(const QWidget* card)
{
    // Looks the label up by its object name. A null card gives a placeholder text, so a comparison
    // fails with something readable instead of crashing.
    const QLabel* profit = card ? card->findChild<QLabel*>(QStringLiteral("card_profit")) : nullptr;
    return profit ? profit->text() : QStringLiteral("(no card)");
}

TEST(OrderRecordView, AThousandTradesMakeCardsOnlyForThoseInView)
{
    Translation::ensureRegistered();
    const QString tag = QStringLiteral("blueprints_order_long");
    Controller& c = ServiceRegistry::instance().put(std::make_unique<Controller>(QString()), false, tag);
    std::vector<BluePrintsOrderTradeRecord> records;
    // Trade i has profit i, so the profit text on a card tells which record it shows. The records
    // skip the pairing and are already in list order.
    for (int i = 0; i < 1000; ++i) {
        BluePrintsOrderTradeRecord r;
        r.symbol = QStringLiteral("S%1USDT").arg(i);
        r.direction = i % 2 ? QStringLiteral("SELL") : QStringLiteral("BUY");
        r.runtimeMode = QStringLiteral("live");
        r.openTimeMs = 1'700'000'000'000 + i;
        r.openPrice = 100;
        r.quantity = 1;
        r.openAmount = 100;
        r.closeTimeMs = r.openTimeMs + 1000;
        r.closePrice = 100 + i;
        r.profit = i;
        records.push_back(r);
    }
    c.records.assignAll(records);
    BluePrintsOrderPage page(QString(), tag);
    page.resize(640, 620);
    page.show();
    pumpFor(20);
    // Counts the trades in the list, not the widgets that exist for them.
    EXPECT_EQ(page.cardCount(), 1000);
    const std::vector<QWidget*> first = page.cards()->cardsInView();
    ASSERT_GE(first.size(), 2u);
    // At most one card widget more than the view shows, however long the list is.
    EXPECT_LE(page.findChildren<QWidget*>(QStringLiteral("order_record_card")).size(), qsizetype(first.size()) + 1);
    EXPECT_EQ(profitOfCard(first[0]), "0");
    EXPECT_EQ(profitOfCard(first[1]), "1");
    // The distance between two card tops. The checks at the end of the list rely on it being the
    // same for all cards.
    const int step = first[1]->y() - first[0]->y();
    EXPECT_EQ(step, first[0]->height() + BluePrintsOrderCardList::kGap);

    // The end of the list: the last trade's card ends the content, at its place in the order.
    QScrollBar* bar = page.list()->verticalScrollBar();
    bar->setValue(bar->maximum());
    pumpFor(10);
    const std::vector<QWidget*> last = page.cards()->cardsInView();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(profitOfCard(last.back()), "999");
    // The last card stands where it would if all 999 before it had been made.
    EXPECT_EQ(last.back()->y(), 999 * step);
    // QRect's bottom is one less than top plus height, so 1 is added. The content ends with the
    // card, with no gap after it.
    EXPECT_EQ(last.back()->geometry().bottom() + 1, page.cards()->height());
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(profitOfCard(last[last.size() - 2]), "998");
    saveWidgetPng(&page, QStringLiteral("blueprint_order_record"), QStringLiteral("order_record_list_end"));

    // A reload that changes a trade in view shows it there, and the list stays where it was scrolled.
    const int scrolled = bar->value();
    // The whole list is assigned again with one profit changed, as a reload would do while the
    // user is scrolled to the end.
    records[999].profit = -5;
    c.records.assignAll(records);
    pumpFor(10);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(profitOfCard(page.cards()->cardsInView().back()), "-5");

    // Fewer trades than the view holds: one card each.
    records.resize(2);
    c.records.assignAll(records);
    pumpFor(10);
    // The list was scrolled far down, so the view has to come back to the content that is left.
    ASSERT_EQ(page.cards()->cardsInView().size(), 2u);
    EXPECT_EQ(page.cards()->cardsInView()[0]->y(), 0);
    EXPECT_EQ(profitOfCard(page.cards()->cardsInView()[1]), "1");
}

TEST(OrderRecordView, EmptyWindowInEveryLanguage)
{
    Translation::ensureRegistered();
    TranslationHost& host = TranslationHost::current();
    // The host is shared by the whole test program, so its locale is kept here and put back after
    // the loop.
    const std::optional<AppLocale> before = host.locale();
    for (const QString& id : Translation::localeIds()) {
        SCOPED_TRACE(id.toStdString());
        // An id such as zh_CN splits into language and country. value() gives an empty string
        // where an id has no second part.
        const QStringList parts = id.split(u'_');
        host.setLocale(AppLocale{parts.value(0), parts.value(1)});
        const LanguageTable* table = Translation::table(id);
        ASSERT_NE(table, nullptr);
        // A tag for each language keeps the pages apart. No controller is registered beforehand
        // here, unlike in the tests above.
        const QString tag = QStringLiteral("blueprints_order_lang_") + id;
        BluePrintsOrderPage page(QString(), tag);
        page.resize(480, 420);
        page.show();
        pumpFor(10);
        // The expected text is read from the language's own table, so a changed translation needs
        // no change here.
        EXPECT_EQ(page.titleLabel()->property("fullText").toString(), table->value(QStringLiteral("blueprint_order_records")));
        const auto* empty = page.findChild<QLabel*>(QStringLiteral("order_record_empty"));
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->text(), table->value(QStringLiteral("no_trade_records")));
        if (id == u"zh_CN")
            saveWidgetPng(&page, QStringLiteral("blueprint_order_record"), QStringLiteral("order_record_empty_zh_CN"));
    }
    host.setLocale(before);
}

} // namespace
} // namespace morvi::test
