#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <boost/json/value.hpp>

#include "common/services/market_data/market_payloads.h"
#include "global/clock.h"

namespace morvi {

struct DepthLevelModel
{
    double price = 0;
    double qty = 0;

    static DepthLevelModel fromLevel(const DepthLevel& l) { return {l.price, l.qty}; }
    // A [price, qty, …] list or a {"price"/"p", "qty"/"q"} map. A price no chart can place, or a
    // quantity that is not finite or is negative, leaves the level out. nullopt with `error` set for anything else.
    static std::optional<DepthLevelModel> fromAny(const boost::json::value& v, QString* error);
    boost::json::object toJson() const;
    bool operator==(const DepthLevelModel&) const = default;
};

// The order book of one symbol: bids best (highest) first, asks best (lowest) first once sorted.
struct DepthBookModel
{
    static constexpr int kMaxLevelsPerSide = 300;

    QString symbol;
    std::optional<std::int64_t> lastUpdateId;
    std::vector<DepthLevelModel> bids;
    std::vector<DepthLevelModel> asks;

    // Reads a REST depth answer; the update id under `updateIdKey` ("u" at Bybit, "ts" elsewhere).
    static std::optional<DepthBookModel> fromJson(const boost::json::value& v, const QString& fallbackSymbol,
                                                  std::string_view updateIdKey, QString* error);
    static std::optional<DepthBookModel> fromBinanceJson(const boost::json::value& v, const QString& symbol,
                                                         QString* error);
    boost::json::object toJson(bool includeUpdateId = true) const;
    DepthBookModel normalizedSorted() const;
    // Sorted, at most `maxLevels` best levels per side; what is cut is logged.
    DepthBookModel bestLevels(int maxLevels) const;
    // Merges an update into a copy: levels keyed by exact price, a quantity of 0 removes, the 300 best
    // of each side kept. A payload of another symbol (letter case aside) leaves the book unchanged.
    DepthBookModel applyDelta(const DepthPayload& payload) const;
};

// A Binance REST depth body (JSON text) as a book.
std::optional<DepthBookModel> depthBookFromBinanceResponse(const QByteArray& body, const QString& symbol,
                                                           QString* error);

// Folds a newer order-book message into an older one of the same symbol so that a buffer holding one
// message per symbol loses no level. A break in the sequence between the two is kept visible in the
// result's sequence fields, so the book that applies it still sees the gap.
DepthPayload mergeDepthPayloads(const DepthPayload& older, const DepthPayload& newer);

// A live order book kept current from the socket: snapshots replace it, updates merge into it in
// O(log n) per level, update ids are checked in order, and a gap asks for a new snapshot (the owner
// loads it from REST and hands it to applySnapshot). Updates that arrive while waiting are kept and
// replayed on top of the snapshot. Re-syncs that do not bring the book in step are asked for at most
// once per back-off step (1 s, doubling, at most 30 s); after kMaxResyncs of them the book is out of
// step and asks no more, until a whole book comes from the stream or the owner resumes it.
class LiveDepthBook final
{
public:
    enum class Result
    {
        Applied,
        Stale,           // older than the book, or a duplicate: ignored
        Gap,             // a message is missing: a snapshot was requested
        AwaitingSnapshot,
        OtherSymbol,
    };
    using SnapshotRequest = std::function<void(const QString& symbol)>;

    static constexpr int kMaxLevelsPerSide = 1000;
    static constexpr int kMaxPending = 2000;
    static constexpr qint64 kFirstRetryMs = 1000;
    static constexpr qint64 kMaxRetryMs = 30000;
    static constexpr int kMaxResyncs = 8;

    LiveDepthBook(QString symbol, SnapshotRequest requestSnapshot);

    Result apply(const DepthPayload& payload);
    // A REST snapshot; pending socket updates newer than it are applied on top.
    void applySnapshot(const DepthBookModel& book);

    bool isReady() const { return m_state == State::Ready; }
    // The snapshot and the stream could not be brought in step: no snapshot is asked for any more.
    bool isOutOfStep() const { return m_outOfStep; }
    // Asks again from the start of the back-off (a user's retry).
    void resume();
    const QString& symbol() const { return m_symbol; }
    std::optional<std::int64_t> lastUpdateId() const { return m_lastUpdateId; }
    size_t bidCount() const { return m_bids.size(); }
    size_t askCount() const { return m_asks.size(); }
    // Best levels first, at most `maxLevels` per side.
    DepthBookModel toModel(int maxLevels = DepthBookModel::kMaxLevelsPerSide) const;

private:
    enum class State
    {
        AwaitingSnapshot,
        Bridging,  // a REST snapshot is in; the first socket update must cover it
        Ready,
    };
    void requestSnapshot();
    void inStep();
    Result applyInOrder(const DepthPayload& p);
    void merge(const DepthPayload& p);
    void replacePending();

    QString m_symbol;
    SnapshotRequest m_requestSnapshot;
    State m_state = State::AwaitingSnapshot;
    bool m_snapshotRequested = false;
    std::map<double, double, std::greater<>> m_bids;
    std::map<double, double> m_asks;
    std::optional<std::int64_t> m_lastUpdateId;
    std::optional<std::int64_t> m_lastSequence;  // order key of the last socket message applied
    std::deque<DepthPayload> m_pending;
    int m_resyncs = 0;             // re-syncs asked for since the book was last in step for a while
    qint64 m_inStepSinceMs = -1;   // when the book last came in step
    bool m_outOfStep = false;
    ScopedTimer m_retryTimer;
};

} // namespace morvi
