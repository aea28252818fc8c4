/*
 * Holds the state of a single latency probe: the pending id, its mode and start time, and the
 * timers that repeat it and bound it. Readings come on a schedule once init() has run and stop
 * with onClose(). The static ping and decoding helpers work on their arguments alone and touch
 * none of this state.
 */
#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class WebSocketMessageStream;

enum class PingMode { binanceList, bitgetText, okxText, bybitJson };

// Round-trip time to the active exchange, measured every 3 s, for the footer.
class KlinePingService final : public Controller
{
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 3000;
    // Longer than kIntervalMs, so a ping without an answer spans one tick before it is given up.
    static constexpr qint64 kTimeoutMs = 5000;

    KlinePingService();
    ~KlinePingService() override;

    static KlinePingService& to();

    QCoro::Task<void> init();

    // Empty means no reading: none yet, a failed ping or a reset. Zero is a real measurement.
    Rx<std::optional<qint64>> latencyMs;

    static PingMode resolvePingMode(const QString& exchange);
    static QString pingModeName(PingMode mode);
    static std::optional<QString> resolveKlineWsKey(const QString& exchange, const QString& marketMode);
    static Json buildPingPayload(PingMode mode, const QString& id);
    // Whether a message answers the pending ping.
    static bool matchPong(PingMode mode, const QString& pendingId, const QByteArray& data, bool isText);
    static std::optional<Json> decodeToMap(const QByteArray& data, bool isText);

    // Ping once now (the timer does this every 3 s).
    void sendPing();

protected:
    void onClose() override;

private:
    void startTimer();
    void reset();
    void clearPending();
    void disposeStream();
    bool ensureStreamSubscribed(const QString& key, const QString& marketMode);
    void handleWsMessage(const QByteArray& data, bool isText);
    QCoro::Task<void> sendHtxHttpPing();
    QString activeExchange() const;
    QString activeMarketMode() const;

    qint64 m_nextPingId = 1;
    // Set exactly while a ping waits for its answer; sendPing() starts no other until it is empty.
    std::optional<QString> m_pendingId;
    quint64 m_pendingSeq = 0;  // bumped whenever the pending ping is cleared
    PingMode m_pendingMode = PingMode::binanceList;
    // Only meaningful while m_pendingId is set.
    qint64 m_pendingStartedMs = 0;
    ScopedTimer m_timeout;
    ScopedTimer m_periodic;
    // Reads as null once the stream is destroyed, so a dead stream never compares equal to a new
    // one.
    QPointer<WebSocketMessageStream> m_stream;
    QString m_streamKey;
    QString m_streamMarketMode;
    QList<QMetaObject::Connection> m_streamConnections;
    QList<QMetaObject::Connection> m_watchers;
};

} // namespace morvi
