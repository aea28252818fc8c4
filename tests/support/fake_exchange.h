#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

enum class FakeVenue { Binance, ByBit, OKX, Bitget, HTX };

struct FakeCandle
{
    qint64 openTime = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
    bool closed = false;
};

struct FakeTrade
{
    qint64 id = 0;
    qint64 time = 0;
    double price = 0, quantity = 0;
    bool sell = false;  // the taker sold
};

struct FakeDepth
{
    QList<QPair<double, double>> bids, asks;
    qint64 firstUpdateId = 0, lastUpdateId = 0;
    qint64 time = 0;
    bool snapshot = false;
};

struct FakeTicker
{
    QString symbol;  // "BTCUSDT"
    double last = 0, open = 0, high = 0, low = 0, volume = 0, quoteVolume = 0;
};

// Frames in each exchange's own public market-data shapes. Symbols are given as "BTCUSDT";
// `futures` selects the contract form of the symbol where the exchange writes it differently.
namespace FakeFrames {
QString venueName(FakeVenue v);
// The exchange's name of a symbol ("BTC-USDT-SWAP" at OKX futures, "btcusdt" at HTX spot, ...).
QString venueSymbol(FakeVenue v, const QString& symbol, bool futures);
// The exchange's name of an interval ("60" at Bybit, "1H" at OKX, "60min" at HTX, ...).
QString venueInterval(FakeVenue v, const QString& interval);
// Subscription topic of a stream as the fake records it.
QString klineTopic(FakeVenue v, const QString& symbol, const QString& interval, bool futures);
QString tradeTopic(FakeVenue v, const QString& symbol, bool futures);
QString depthTopic(FakeVenue v, const QString& symbol, bool futures);
QString tickerTopic(FakeVenue v, const QString& symbol, bool futures);
QByteArray kline(FakeVenue v, const QString& symbol, const QString& interval, const FakeCandle& c, bool futures);
// Binance sends one frame per trade, the others one frame per batch.
QList<QByteArray> trades(FakeVenue v, const QString& symbol, const QList<FakeTrade>& batch, bool futures);
QByteArray depth(FakeVenue v, const QString& symbol, const FakeDepth& d, bool futures);
// One frame for the whole list where the exchange batches tickers, else one per ticker.
QList<QByteArray> tickers(FakeVenue v, const QList<FakeTicker>& list, bool futures);
QByteArray gzip(const QByteArray& in);
// A small gzip frame that inflates to `inflatedBytes` of JSON-looking text.
QByteArray gzipBomb(qsizetype inflatedBytes);
} // namespace FakeFrames

// A loopback exchange: an HTTP server and a WebSocket server on 127.0.0.2 that speak one exchange's
// public market-data protocol (subscribe/unsubscribe, its ping/pong forms, HTX gzip frames, Binance
// combined streams), push scripted candles, trades, depth and tickers to the connections subscribed
// to them, log every request, subscription and frame, and play scripted faults per connection.
class FakeExchange : public QObject
{
    Q_OBJECT
public:
    struct Faults
    {
        bool silent = false;        // push nothing to the connection
        bool withholdPong = false;  // do not answer application pings
        int delayMs = 0;            // hold every pushed frame this long (real time)
        bool duplicate = false;     // send every pushed frame twice
        bool outOfOrder = false;    // swap every pair of pushed frames
        bool malformed = false;     // replace pushed frames by text that is not JSON
        bool truncated = false;     // cut pushed frames in half
        int closeAfterMs = -1;      // close the connection this long (real time) after it opened; -1 never
    };
    struct Connection
    {
        int id = 0;
        QString path;  // with the query
        std::set<QString> topics;
        Faults faults;
        QWebSocket* socket = nullptr;
        std::optional<QByteArray> heldFrame;
        bool heldIsText = true;
    };
    struct SubscriptionEvent
    {
        int connection = 0;
        QString path;
        bool subscribe = true;
        QStringList topics;
        QByteArray raw;
    };
    struct Frame
    {
        int connection = 0;
        QByteArray data;
        bool isText = true;
    };

    explicit FakeExchange(FakeVenue venue, QObject* parent = nullptr);
    ~FakeExchange() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")), quint16 wsPort = 0,
               quint16 httpPort = 0);
    FakeVenue venue() const { return m_venue; }
    QString platformName() const { return FakeFrames::venueName(m_venue); }
    QString wsBase() const;    // "ws://127.0.0.2:<port>"
    QString httpBase() const;  // "http://127.0.0.2:<port>"
    FakeHttpServer& http() { return m_http; }
    // Catalogue entries of this exchange pointing at the fake, paths as the exchange publishes them.
    QList<QPair<QString, QString>> endpointOverrides() const;
    // The JSON text of an endpoints file for MORVI_ENDPOINTS_FILE naming every given fake.
    static QByteArray endpointsFile(const QList<const FakeExchange*>& fakes);

    // Refusal: the socket server stops listening (connections are refused) until allowed again.
    void setRefusing(bool refusing);
    void dropConnections();
    // Faults for connections opened from now on, and for one open connection.
    void setDefaultFaults(const Faults& f) { m_defaultFaults = f; }
    void setFaults(int connection, const Faults& f);
    void setAllFaults(const Faults& f);

    // Pushes to every connection subscribed to the stream (Binance ticker paths get tickers unasked).
    void pushKline(const QString& symbol, const QString& interval, const FakeCandle& c, bool futures = false);
    void pushTrades(const QString& symbol, const QList<FakeTrade>& batch, bool futures = false);
    void pushDepth(const QString& symbol, const FakeDepth& d, bool futures = false);
    void pushTickers(const QList<FakeTicker>& list, bool futures = false);
    // HTX asks every client for a pong: {"ping": ts} gzip-compressed.
    void sendServerPing(qint64 ts);
    void sendRaw(const QByteArray& data, bool isText);
    void sendGzipBomb(qsizetype inflatedBytes = 64 * 1024 * 1024);

    // Scripted REST answers (Binance-shaped klines and 24-hour tickers).
    void setRestCandles(const QString& symbol, const QString& interval, const QList<FakeCandle>& candles);
    void setRestTickers(const QList<FakeTicker>& list);
    // Bad values and shapes: these rows (JSON texts of one row each) are answered as they stand, in
    // this order, instead of the scripted candles; the request's limit is ignored as with candles.
    void setRestKlineRows(const QString& symbol, const QString& interval, const QList<QByteArray>& rows);
    // The REST order book of every symbol (Binance "/api/v3/depth" and "/fapi/v1/depth"), all levels
    // whatever the limit asked for.
    void setRestDepth(const FakeDepth& book);

    const std::map<int, Connection>& connections() const { return m_connections; }
    int connectionCount() const { return int(m_connections.size()); }
    int connectionsAccepted() const { return m_nextId - 1; }
    // The path (with query) of every connection accepted so far, in order.
    const QStringList& acceptedPaths() const { return m_acceptedPaths; }
    const QList<SubscriptionEvent>& subscriptions() const { return m_subscriptions; }
    const QList<Frame>& received() const { return m_received; }
    int pongsReceived() const { return m_pongs; }
    // Topics currently subscribed on any connection.
    std::set<QString> activeTopics() const;
    bool isSubscribed(const QString& topic) const { return activeTopics().count(topic) > 0; }
    void clearLogs();

signals:
    void subscribed(const QString& topic);
    void connectionOpened(int id);

private:
    void onNewConnection();
    void onFrame(Connection& c, const QByteArray& data, bool isText);
    void deliver(const QString& topic, const QByteArray& frame);
    void push(Connection& c, QByteArray frame, bool isText);
    void write(QWebSocket* s, const QByteArray& frame, bool isText);
    bool isText() const { return m_venue != FakeVenue::HTX; }

    FakeVenue m_venue;
    QWebSocketServer* m_ws = nullptr;
    QHostAddress m_address;
    quint16 m_wsPort = 0;
    FakeHttpServer m_http;
    Faults m_defaultFaults;
    std::map<int, Connection> m_connections;
    int m_nextId = 1;
    QList<SubscriptionEvent> m_subscriptions;
    QList<Frame> m_received;
    QStringList m_acceptedPaths;
    int m_pongs = 0;
    std::map<QString, QList<FakeCandle>> m_restCandles;
    std::map<QString, QList<QByteArray>> m_restKlineRows;
    std::optional<FakeDepth> m_restDepth;
    QList<FakeTicker> m_restTickers;
};

} // namespace morvi::test
