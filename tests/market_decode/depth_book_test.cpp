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
    const auto book = DepthBookModel::fromJson(
        boost::json::parse(R"({"ts":"1700","bids":[["1.5","2"],{"p":"x","q":3},["NaN","1"],["2","-1"],{"price":3,"qty":"4"}],"asks":null})"),
        QStringLiteral("ETHUSDT"), "ts", &error);
    ASSERT_TRUE(book) << error.toStdString();
    EXPECT_EQ(book->symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(book->lastUpdateId, 1700);
    EXPECT_EQ(levels(book->bids), (Levels{{1.5, 2}, {3, 4}}));
    EXPECT_TRUE(book->asks.empty());

    const auto noId = DepthBookModel::fromJson(boost::json::parse(R"({"ts":"abc"})"), {}, "ts", &error);
    ASSERT_TRUE(noId);
    EXPECT_FALSE(noId->lastUpdateId);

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
    const DepthBookModel capped = book.applyDelta(delta(5, {}));
    ASSERT_EQ(capped.bids.size(), 300u);
    EXPECT_EQ(capped.bids.front().price, 1000.0);
    EXPECT_EQ(capped.bids.back().price, 701.0);
    EXPECT_EQ(capped.asks.back().price, 2299.0);
    EXPECT_EQ(capped.lastUpdateId, 5);

    DepthBookModel small;
    small.symbol = QStringLiteral("btcusdt");
    small.bids = {{1.000000001, 1}, {1.000000002, 2}};
    // Prices that agree to 8 decimals share one level, priced by the key: the later one wins.
    EXPECT_EQ(levels(small.applyDelta(delta(6, {{0.9, 3}})).bids), (Levels{{1.0, 2}, {0.9, 3}}));
    const auto merged = small.applyDelta(delta(6, {{1.000000004, 0}, {0.5, 0}, {0.9, 3}}));
    EXPECT_EQ(levels(merged.bids), (Levels{{0.9, 3}}));

    auto other = delta(7, {{5, 5}});
    other.symbol = QStringLiteral("ETHUSDT");
    EXPECT_EQ(levels(small.applyDelta(other).bids), levels(small.bids));
}

// One step of a book's life: a socket message, or a REST snapshot when `rest` is set.
struct Step
{
    const char* what;
    DepthPayload payload;
    LiveDepthBook::Result result;
    std::optional<DepthBookModel> rest = std::nullopt;
};

DepthPayload snapshot(qint64 id, const Levels& bids)
{
    auto p = delta(id, bids);
    p.isSnapshot = true;
    return p;
}

DepthPayload binance(qint64 first, qint64 last, std::optional<qint64> prev, const Levels& bids)
{
    auto p = delta(last, bids);
    p.firstSequence = first;
    p.prevSequence = prev;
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

struct BookCase
{
    const char* name;
    std::vector<Step> steps;
    Levels bids;
    int snapshotRequests;
};

TEST(LiveDepthBook, SequencesGapsAndSnapshots)
{
    using R = LiveDepthBook::Result;
    const BookCase cases[] = {
        {"socket snapshot then deltas merge, never only the latest",
         {{"snap", snapshot(10, {{100, 1}, {99, 1}}), R::Applied},
          {"d1", delta(11, {{98, 2}}), R::Applied},
          {"d2", delta(12, {{100, 0}}), R::Applied},
          {"older", delta(9, {{97, 1}}), R::Stale}},
         {{99, 1}, {98, 2}},
         0},
        {"a later snapshot replaces the book",
         {{"snap", snapshot(10, {{100, 1}}), R::Applied}, {"snap2", snapshot(20, {{50, 1}}), R::Applied}},
         {{50, 1}},
         0},
        {"binance: delta first asks for REST, queued updates replayed on it",
         {{"early", binance(5, 8, std::nullopt, {{1, 1}}), R::AwaitingSnapshot},
          {"next", binance(9, 12, std::nullopt, {{2, 1}}), R::AwaitingSnapshot},
          {"rest", {}, R::Applied, restBook(10, {{3, 1}})},
          {"after", binance(13, 15, std::nullopt, {{4, 1}}), R::Applied}},
         {{4, 1}, {3, 1}, {2, 1}},
         1},
        {"binance spot gap reloads",
         {{"rest", {}, R::Applied, restBook(10, {{3, 1}})},
          {"bridge", binance(9, 12, std::nullopt, {{2, 1}}), R::Applied},
          {"gap", binance(20, 22, std::nullopt, {{5, 1}}), R::Gap},
          {"rest2", {}, R::Applied, restBook(21, {{6, 1}})}},
         {{6, 1}, {5, 1}},
         1},
        {"binance futures chain by previous id",
         {{"rest", {}, R::Applied, restBook(10, {{3, 1}})},
          {"bridge", binance(8, 12, 7, {{2, 1}}), R::Applied},
          {"chained", binance(13, 14, 12, {{1, 1}}), R::Applied},
          {"broken", binance(16, 18, 15, {{0.5, 1}}), R::Gap}},
         {},
         1},
        {"okx previous sequence id",
         {{"snap", [] { auto p = snapshot(1000, {{10, 1}}); p.sequence = 1; return p; }(), R::Applied},
          {"ok", [] { auto p = delta(1001, {{9, 1}}); p.sequence = 2; p.prevSequence = 1; return p; }(), R::Applied},
          {"dup", [] { auto p = delta(1001, {{8, 1}}); p.sequence = 2; p.prevSequence = 1; return p; }(), R::Stale},
          {"gap", [] { auto p = delta(1003, {{7, 1}}); p.sequence = 4; p.prevSequence = 3; return p; }(), R::Gap}},
         {},
         1},
    };
    for (const BookCase& c : cases) {
        SCOPED_TRACE(c.name);
        int requests = 0;
        LiveDepthBook book(QStringLiteral("BTCUSDT"), [&](const QString& s) {
            EXPECT_EQ(s, QStringLiteral("BTCUSDT"));
            ++requests;
        });
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.what);
            if (s.rest)
                book.applySnapshot(*s.rest);
            else
                EXPECT_EQ(book.apply(s.payload), s.result);
        }
        EXPECT_EQ(levels(book.toModel().bids), c.bids);
        EXPECT_EQ(requests, c.snapshotRequests);
    }
}

// A REST snapshot that is always behind the stream: re-syncs back off, and the book gives up.
TEST(LiveDepthBook, ASnapshotBehindItsStreamIsAskedForOncePerGrowingStepThenNoMore)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    int requests = 0;
    LiveDepthBook book(QStringLiteral("BTCUSDT"), [&](const QString&) { ++requests; });
    qint64 next = 100;
    // The stream runs ahead: every message starts past what the snapshot holds.
    auto flood = [&] {
        for (int i = 0; i < 50; ++i, next += 3)
            book.apply(binance(next, next + 2, std::nullopt, {{1, 1}}));
    };
    book.applySnapshot(restBook(10, {{3, 1}}));
    flood();
    ASSERT_EQ(requests, 1) << "the first gap asks at once";
    std::vector<qint64> waits;
    for (int round = 0; round < 20 && !book.isOutOfStep(); ++round) {
        book.applySnapshot(restBook(10, {{3, 1}}));  // behind again
        flood();
        const int before = requests;
        qint64 waited = 0;
        while (requests == before && waited < 120'000 && !book.isOutOfStep()) {
            clock.advance(100);
            waited += 100;
            flood();  // the stream keeps flooding meanwhile: no extra request
        }
        if (requests > before) {
            EXPECT_EQ(requests, before + 1);
            waits.push_back(waited);
        }
    }
    EXPECT_EQ(waits, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_TRUE(book.isOutOfStep());
    EXPECT_EQ(requests, LiveDepthBook::kMaxResyncs);
    // Out of step: it asks no more, however long the stream runs.
    for (int i = 0; i < 100; ++i) {
        clock.advance(10'000);
        flood();
    }
    EXPECT_EQ(requests, LiveDepthBook::kMaxResyncs);
    // A whole book from the stream brings it in step again; a later gap asks at once.
    EXPECT_EQ(book.apply(snapshot(next, {{5, 1}})), LiveDepthBook::Result::Applied);
    EXPECT_FALSE(book.isOutOfStep());
    book.apply(binance(next + 50, next + 52, std::nullopt, {{1, 1}}));
    EXPECT_EQ(requests, LiveDepthBook::kMaxResyncs + 1);
    // A user's retry starts from the beginning too.
    book.resume();
    EXPECT_FALSE(book.isOutOfStep());
    Clock::setInstance(nullptr);
}

TEST(DepthPayloadMerge, BufferedDeltasKeepEveryLevelAndShowGaps)
{
    const auto merged = mergeDepthPayloads(delta(1, {{100, 1}, {99, 1}}), delta(2, {{100, 0}, {98, 1}}));
    EXPECT_EQ(merged.updateId, 2);
    ASSERT_EQ(merged.bids.size(), 3u);
    EXPECT_EQ(merged.bids[0].qty, 0);

    // Merged contiguous deltas apply on a book like the two one by one.
    LiveDepthBook one(QStringLiteral("BTCUSDT"), {}), two(QStringLiteral("BTCUSDT"), {});
    one.applySnapshot(restBook(10, {{50, 1}}));
    two.applySnapshot(restBook(10, {{50, 1}}));
    const auto a = binance(11, 12, 10, {{51, 1}});
    const auto b = binance(13, 14, 12, {{50, 0}});
    one.apply(a);
    one.apply(b);
    EXPECT_EQ(two.apply(mergeDepthPayloads(a, b)), LiveDepthBook::Result::Applied);
    EXPECT_EQ(levels(one.toModel().bids), levels(two.toModel().bids));

    // A hole between the two stays a hole.
    LiveDepthBook three(QStringLiteral("BTCUSDT"), {});
    three.applySnapshot(restBook(10, {{50, 1}}));
    three.apply(a);
    EXPECT_EQ(three.apply(mergeDepthPayloads(binance(13, 14, 12, {}), binance(16, 17, 15, {}))),
              LiveDepthBook::Result::Gap);
}

TEST(DepthBookModel, SnapshotPayloadReplacesOnApplyDelta)
{
    DepthBookModel book = restBook(1, {{5, 1}, {4, 1}});
    const auto out = book.applyDelta(snapshot(2, {{3, 1}}));
    EXPECT_EQ(levels(out.bids), (Levels{{3, 1}}));
}

} // namespace
