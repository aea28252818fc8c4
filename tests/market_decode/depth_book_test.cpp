/*
 * Exercises the order book model: reading a REST answer, applying a socket update, and merging
 * updates that wait for a book. Small helpers build payloads and books and turn levels into price
 * and quantity pairs that can be compared whole. applyDelta returns a new book, so several tests
 * apply different updates to the same starting book. A payload is either a delta, which changes
 * single prices, or a snapshot, which replaces what came before.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/services/market_data/depth_book_model.h"

using namespace morvi;

namespace {

using Levels = std::vector<std::pair<double, double>>;

Levels levels(const std::vector<DepthLevelModel>& v)
{
    Levels out;
    for (const auto& l : v)
        out.emplace_back(l.price, l.qty);
    return out;
}

std::vector<DepthLevel> dl(const Levels& v)
{
    std::vector<DepthLevel> out;
    for (const auto& [p, q] : v)
        out.push_back({p, q});
    return out;
}

DepthPayload delta(qint64 id, const Levels& bids, const Levels& asks = {})
{
    DepthPayload p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.updateId = id;
    p.bids = dl(bids);
    p.asks = dl(asks);
    return p;
}

TEST(DepthBookModel, ReadsRestBooksAndDropsUnusableLevels)
{
    QString error;
    // The id may be text, and levels may be arrays or objects with p/q or price/qty. A level with
    // an unreadable, NaN or negative number is skipped, and null asks count as an empty side.
    const auto book = DepthBookModel::fromJson(
        boost::json::parse(R"({"ts":"1700","bids":[["1.5","2"],{"p":"x","q":3},["NaN","1"],["2","-1"],{"price":3,"qty":"4"}],"asks":null})"),
        QStringLiteral("ETHUSDT"), "ts", &error);
    ASSERT_TRUE(book) << error.toStdString();
    EXPECT_EQ(book->symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(book->lastUpdateId, 1700);
    EXPECT_EQ(levels(book->bids), (Levels{{1.5, 2}, {3, 4}}));
    EXPECT_TRUE(book->asks.empty());

    // An unreadable id does not fail the book; the id is just left unset.
    const auto noId = DepthBookModel::fromJson(boost::json::parse(R"({"ts":"abc"})"), {}, "ts", &error);
    ASSERT_TRUE(noId);
    EXPECT_FALSE(noId->lastUpdateId);

    // A level without a quantity is a broken shape rather than a bad number, so the whole book is
    // refused and the error quotes the level.
    const auto badLevel = DepthBookModel::fromJson(boost::json::parse(R"({"bids":[["1"]]})"), {}, "ts", &error);
    EXPECT_FALSE(badLevel);
    EXPECT_EQ(error, QStringLiteral("Invalid depth level: [\"1\"]"));

    const auto binance = depthBookFromBinanceResponse(
        R"({"lastUpdateId":1027024,"bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"]]})",
        QStringLiteral("BNBBTC"), &error);
    ASSERT_TRUE(binance);
    EXPECT_EQ(binance->lastUpdateId, 1027024);
    EXPECT_EQ(levels(binance->asks), (Levels{{4.000002, 12}}));
    EXPECT_FALSE(depthBookFromBinanceResponse("[1]", QStringLiteral("BNBBTC"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Unsupported response type: ")));
}

TEST(DepthBookModel, ApplyDeltaKeysByEightDecimalsAndCaps)
{
    DepthBookModel book;
    book.symbol = QStringLiteral("BTCUSDT");
    for (int i = 0; i < 400; ++i) {
        book.bids.push_back({1000.0 - i, 1});
        book.asks.push_back({2000.0 + i, 1});
    }
    // Even an empty delta applies the cap of 300 levels a side. Bids 1000 to 601 end at 701, and
    // asks 2000 to 2399 end at 2299.
    const DepthBookModel capped = book.applyDelta(delta(5, {}));
    ASSERT_EQ(capped.bids.size(), 300u);
    EXPECT_EQ(capped.bids.front().price, 1000.0);
    EXPECT_EQ(capped.bids.back().price, 701.0);
    EXPECT_EQ(capped.asks.back().price, 2299.0);
    EXPECT_EQ(capped.lastUpdateId, 5);

    DepthBookModel small;
    // The lower-case symbol still matches the delta's BTCUSDT, so the comparison ignores case.
    small.symbol = QStringLiteral("btcusdt");
    small.bids = {{1.000000001, 1}, {1.000000002, 2}};
    // Prices that agree to 8 decimals share one level, priced by the key: the later one wins.
    EXPECT_EQ(levels(small.applyDelta(delta(6, {{0.9, 3}})).bids), (Levels{{1.0, 2}, {0.9, 3}}));
    // 1.000000004 has the key 1.00000000, so its zero quantity removes both stored levels.
    // Removing 0.5, which the book lacks, does nothing.
    const auto merged = small.applyDelta(delta(6, {{1.000000004, 0}, {0.5, 0}, {0.9, 3}}));
    EXPECT_EQ(levels(merged.bids), (Levels{{0.9, 3}}));

    // A delta for another symbol leaves the book as it was, including the two levels that share a
    // key.
    auto other = delta(7, {{5, 5}});
    other.symbol = QStringLiteral("ETHUSDT");
    EXPECT_EQ(levels(small.applyDelta(other).bids), levels(small.bids));
}

DepthPayload snapshot(qint64 id, const Levels& bids)
{
    auto p = delta(id, bids);
    p.isSnapshot = true;
    return p;
}

DepthBookModel restBook(qint64 id, const Levels& bids)
{
    DepthBookModel b;
    b.symbol = QStringLiteral("BTCUSDT");
    b.lastUpdateId = id;
    for (const auto& [p, q] : bids)
        b.bids.push_back({p, q});
    return b;
}

TEST(DepthPayloadMerge, BufferedDeltasKeepEveryLevel)
{
    // The zero quantity for 100 must survive the merge. If it were dropped here, the book would
    // never learn that the level is gone.
    const auto merged = mergeDepthPayloads(delta(1, {{100, 1}, {99, 1}}), delta(2, {{100, 0}, {98, 1}}));
    EXPECT_EQ(merged.updateId, 2);
    ASSERT_EQ(merged.bids.size(), 3u);
    EXPECT_EQ(merged.bids[0].qty, 0);

    // Merged deltas apply on a book like the two one by one; a snapshot after them replaces them.
    const DepthBookModel book = restBook(10, {{50, 1}, {49, 2}});
    // Both routes end with 51 at 1 and 49 at 3: the first delta adds 51 and changes 49, the second
    // removes 50.
    const auto a = delta(11, {{51, 1}, {49, 3}});
    const auto b = delta(12, {{50, 0}});
    EXPECT_EQ(levels(book.applyDelta(a).applyDelta(b).bids), levels(book.applyDelta(mergeDepthPayloads(a, b)).bids));
    // The merged payload must remain a snapshot; applied as a delta it would leave 50 and 49 in
    // the book.
    EXPECT_EQ(levels(book.applyDelta(mergeDepthPayloads(a, snapshot(13, {{7, 1}}))).bids), (Levels{{7, 1}}));
}

TEST(DepthBookModel, SnapshotPayloadReplacesOnApplyDelta)
{
    DepthBookModel book = restBook(1, {{5, 1}, {4, 1}});
    const auto out = book.applyDelta(snapshot(2, {{3, 1}}));
    EXPECT_EQ(levels(out.bids), (Levels{{3, 1}}));
}

} // namespace
