// De-duplication of HTX open-order rows: the indexed pass gives what a scan of every kept row gives.
#include <random>

#include <gtest/gtest.h>

#include "common/services/order/order_row_rules.h"
#include "global/json.h"

using namespace morvi;
using namespace morvi::OrderRowRules;

namespace {

// Each row against every kept row, in order: the first that is the same order by identity, else by
// the weak signature, takes it.
Rows scanEveryPair(Rows rows, const ClearProtection& cleared)
{
    if (rows.size() < 2 || std::none_of(rows.begin(), rows.end(), [](const Row& r) { return isPlatform(r, "HTX"); }))
        return rows;
    Rows kept;
    for (Row& row : rows) {
        Row* hit = nullptr;
        for (int pass = 0; pass < 2 && !hit; ++pass)
            for (Row& k : kept)
                if (pass == 0 ? isSameHtxOrderIdentity(k, row) : isSameHtxOrderByWeakSignature(k, row)) {
                    hit = &k;
                    break;
                }
        if (hit)
            *hit = mergeOrderRowsPreferRich(*hit, row, cleared);
        else
            kept.push_back(std::move(row));
    }
    return kept;
}

// Rows drawn from small pools so that ids, symbols, sides and times collide often: ids as text with
// blanks and as numbers, an order id equal to another row's client id, rows without ids, rows of
// another platform, prices within and beyond the near tolerance (relative, and absolute for tiny
// prices), times within and beyond 3 s.
Rows randomTable(std::uint32_t seed, int size)
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % std::uint32_t(n)); };
    Rows rows;
    for (int i = 0; i < size; ++i) {
        Row r;
        const char* platforms[] = {"HTX", "HTX", "HTX", "HTX", " htx ", "OKX"};
        r["platform"] = platforms[pick(6)];
        const char* symbols[] = {"BTC-USDT", "BTC-USDT", " btc-usdt", "ETH-USDT", ""};
        if (const int s = pick(6); s < 5)
            r["symbol"] = symbols[s];
        switch (pick(6)) {
        case 0: break;
        case 1: r["orderId"] = ""; break;
        case 2: r["orderId"] = std::int64_t(pick(8)); break;
        default: r["orderId"] = (pick(4) ? "" : " ") + std::to_string(pick(12)); break;
        }
        switch (pick(4)) {
        case 0: break;
        case 1: r["clientOrderId"] = std::to_string(pick(12)); break;
        default: r["clientOrderId"] = "c" + std::to_string(pick(6)); break;
        }
        if (pick(8) == 0)
            r[pick(2) ? "algoId" : "clientAlgoId"] = std::to_string(pick(12));
        const char* sides[] = {"BUY", "SELL", "buy"};
        if (const int s = pick(4); s < 3)
            r["side"] = sides[s];
        const char* types[] = {"LIMIT", "MARKET"};
        if (const int t = pick(3); t < 2)
            r["type"] = types[t];
        if (const int a = pick(4); a < 2)
            r[a ? "isAlgo" : "isPlan"] = pick(2) == 0;
        const double prices[] = {100, 100.0000001, 100.00009, 99.99991, 100.0002, 101, 0.001, 0.001000008};
        if (const int p = pick(10); p < 8)
            r["price"] = prices[p];
        if (pick(2))
            r["qty"] = double(1 + pick(2));
        if (pick(5) == 0)
            r["stopPrice"] = double(90 + pick(2));
        if (pick(4) == 0)
            r[pick(2) ? "takeProfitPrice" : "stopLossPrice"] = double(110 + pick(3));
        const std::int64_t offsets[] = {0, 1000, 2500, 5000};
        if (const int t = pick(5); t < 4)
            r["time"] = std::int64_t(1767000000000) + offsets[t];
        r["seq"] = i;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::string> texts(const Rows& rows)
{
    std::vector<std::string> out;
    for (const Row& r : rows)
        out.push_back(writeJson(Json(r)));
    return out;
}

} // namespace

TEST(HtxOrderDedup, IndexedPassMatchesAScanOfEveryPair)
{
    // The merge asks whether a leg was cleared a moment ago; some rows say yes.
    const ClearProtection cleared = [](bool isTakeProfit, const Row& row) {
        return isTakeProfit == (trimmed(row, "orderId").size() % 2 == 1);
    };
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Rows table = randomTable(seed, seed % 4 == 0 ? 20 : 300);
        const std::vector<std::string> expected = texts(scanEveryPair(table, cleared));
        const std::vector<std::string> actual = texts(deduplicateHtxOrders(table, cleared));
        ASSERT_LT(expected.size(), table.size()) << "the table holds duplicates";
        ASSERT_EQ(actual, expected);
    }
}
