#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "global/clock.h"
#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback Binance on the fake exchange base: its market streams and REST server, plus signed REST
// for spot and USDⓈ-M/coin futures, listen keys, the user streams and the trading WebSocket API's
// balance method on a socket server of its own. Signed calls are checked for the API-key header, the
// signature and the timestamp against recvWindow and the server clock (the installed Clock plus an
// adjustable offset). Faults are scripted per path.
class FakeBinance : public QObject
{
    Q_OBJECT
public:
    struct Account
    {
        QString secret;
        QByteArray spotBalances = R"([{"asset":"USDT","free":"100.5","locked":"0"}])";
        QByteArray futuresAssets = R"([{"asset":"USDT","walletBalance":"250.0"}])";
        QByteArray restrictions = R"({"enableReading":true,"enableSpotAndMarginTrading":true,"enableFutures":true,"enableWithdrawals":false})";
    };

    // One private socket the client opened ("/ws-fapi/v1", "/private/ws/<listen key>", ...).
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QList<QByteArray> received;
    };

    enum class WsApiMode { normal, silent, errorReply, drop };

    explicit FakeBinance(QObject* parent = nullptr);
    ~FakeBinance() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // private sockets: "ws://127.0.0.2:<port>"

    // A JSON object of catalogue fields that point every Binance address at this fake.
    QByteArray endpointsJson() const;
    // Writes endpointsJson() to path and points MORVI_ENDPOINTS_FILE at it.
    bool installEndpoints(const QString& path) const;

    void addAccount(const QString& apiKey, Account account) { m_accounts[apiKey] = std::move(account); }
    Account* account(const QString& apiKey);
    void setServerOffsetMs(qint64 offset) { m_serverOffsetMs = offset; }
    qint64 serverTimeMs() const;

    // Scripted faults for the next request to path (first in, first out).
    void failWithCode(const QString& path, int code, const QString& msg, int httpStatus = 400);
    void failWithStatus(const QString& path, int httpStatus, const QByteArray& body = {});
    void answerNonJson(const QString& path);
    void answerEmpty(const QString& path);
    void goSilent(const QString& path);
    void dropAfterRead(const QString& path);
    // Stops answering connections at all (refused).
    void refuse()
    {
        rest.close();
        market.setRefusing(true);
    }

    // Listen keys expire after this long without a keep-alive.
    qint64 listenKeyLifetimeMs = 60 * 60 * 1000;
    QStringList liveListenKeys() const;
    void expireListenKeys();

    WsApiMode wsApiMode = WsApiMode::normal;

    // Private sockets.
    QStringList privatePaths() const;
    // Every frame received on private sockets of that path, also after they closed.
    QList<QByteArray> framesReceivedOn(const QString& path) const;
    void dropPrivateSockets();

    // Market sockets (paths with their queries) and the streams subscribed on them, sorted.
    QStringList marketPaths() const;
    QStringList subscribedStreams() const;
    // How many times startTicking's timer has pushed to the subscribed streams.
    qint64 ticks() const { return m_tickCount; }
    // Pushes a candle for every subscribed kline stream, a trade for every trade stream and the
    // tickers, every ms.
    void startTicking(int ms);

    // ---- orders (fake_binance_orders.cpp) ----
    // One order as the exchange holds it: the truth the app's rows are checked against.
    struct LedgerOrder
    {
        bool futures = false;
        bool algo = false;
        QString apiKey;
        QString symbol;
        QString side;
        QString type;
        QString positionSide;
        QString clientOrderId;
        qint64 orderId = 0;
        double price = 0;
        double qty = 0;
        double stopPrice = 0;
        double executedQty = 0;
        bool reduceOnly = false;
        bool closePosition = false;
        QString status = QStringLiteral("NEW");
        qint64 orderListId = -1;
        QString listClientOrderId;
        qint64 time = 0;
        qint64 updateTime = 0;
        bool live() const { return status == QLatin1String("NEW") || status == QLatin1String("PARTIALLY_FILLED"); }
    };
    struct Position
    {
        QString apiKey;
        QString symbol;
        QString positionSide = QStringLiteral("BOTH");
        double amount = 0;  // signed
        double entryPrice = 0;
        int leverage = 20;
    };
    // Faults of the trading sockets, taken one per order request (first in, first out).
    enum class WsOrderFault {
        closeBeforeAck,    // drop the connection without acting on the request
        closeAfterAck,     // act on it, then drop the connection without a reply
        holdReply,         // act on it and keep the reply until releaseHeldReplies()
        otherIdFirst,      // send a reply for another request id first
        unsupportedMethod, // answer with an unknown-method error, without acting
        rejectWithCode,    // answer with wsFaultCode / wsFaultMsg, without acting
        replyWithoutSuccess, // act, then reply with neither "result" nor status 200
        lateAnswerPlacedLate, // act only after lateAnswerMs (on the clock), then answer
        serverErrorLive,   // act, then answer 503 with -1007 ("execution status unknown")
    };
    qint64 lateAnswerMs = 10'000;
    // Faults of REST order writes (POST order / algoOrder), first in, first out per path.
    enum class RestWriteFault {
        dropPlacedLater,  // read the request, drop the connection, place the order restPlaceLaterMs later
        serverErrorLive,  // place the order, answer 503 with -1007
        placeThenDrop,    // place the order, then drop the connection without an answer
        placeSilent,      // place the order and never answer
        refusePlainText,  // place nothing, answer 403 with a body that is no JSON
    };
    void enqueueRestWriteFault(const QString& path, RestWriteFault f) { m_restWriteFaults[path].push_back(f); }
    qint64 restPlaceLaterMs = 2'000;
    // Cancel requests per client id, and those that came after a cancel of it was answered as done.
    int cancelsOf(const QString& clientOrderId) const { return m_cancels.value(clientOrderId); }
    // Modify requests that named an order, per client id of that order (refused ones too).
    int modifiesOf(const QString& clientOrderId) const { return m_modifies.value(clientOrderId); }
    int modifyRequests() const { return m_modifyRequests; }
    QStringList cancelsAfterConfirmed() const { return m_cancelsAfterConfirmed; }
    // Faults of the user-data events the exchange pushes.
    enum class EventFault { none, duplicate, reorder, loseRemovals };

    // Every order submitted with a client id, counted per id (accepted and refused alike).
    int submissionsOf(const QString& clientOrderId) const { return m_submissions.value(clientOrderId); }
    // A copy; orderByClientId points into the ledger itself, which never moves its orders.
    QList<LedgerOrder> ledger() const { return QList<LedgerOrder>(m_ledger.begin(), m_ledger.end()); }
    QList<LedgerOrder> liveOrders(bool futures) const;
    const LedgerOrder* orderByClientId(const QString& clientOrderId) const;
    // Ends a held order as the exchange would (e.g. "FINISHED" for an algo order that fired).
    void endOrder(const QString& clientOrderId, const QString& status)
    {
        for (auto& o : m_ledger)
            if (o.clientOrderId == clientOrderId)
                o.status = status;
    }
    // Every order placed under the client id, oldest first (an id reused after a cancel has several).
    QList<LedgerOrder> ordersByClientId(const QString& clientOrderId) const;
    QList<Position> positions() const { return m_positions; }
    // The symbol leverage set through "/fapi/v1/leverage" (new positions open at it); 20 when never set.
    int leverageOf(const QString& apiKey, const QString& symbol) const
    {
        return m_leverage.value(apiKey + u'|' + symbol, 20);
    }
    int leverageSets = 0;
    void setPosition(Position p);
    // Puts a resting order into the ledger as if placed earlier (an account that already trades); its id.
    qint64 seedOrder(LedgerOrder o);
    // Fills a live order at its price (or the given price); pushes the events.
    bool fill(const QString& clientOrderId, double price = 0);
    // Cancels on the exchange's side (expiry, a trigger) and pushes the events.
    bool cancelOnExchange(const QString& clientOrderId);
    void enqueueWsFault(WsOrderFault f) { m_wsFaults.push_back(f); }
    void clearWsFaults() { m_wsFaults.clear(); }
    int wsFaultCode = -2010;
    QString wsFaultMsg = QStringLiteral("Account has insufficient balance for requested action.");
    void releaseHeldReplies();
    int heldReplies() const { return int(m_held.size()); }
    EventFault eventFault = EventFault::none;
    // With strictOrders, a cancel of an order the ledger does not hold is refused as unknown.
    bool strictOrders = false;
    // Rejects the next pending (TP/SL) leg of an order list.
    bool rejectNextPendingLeg = false;
    // Answers the next cancel with an empty 2xx reply and leaves the order in place.
    bool cancelWithoutSuccessMark = false;
    // Refuses this many following cancels as unknown orders (a group cancel that partly fails).
    int refuseCancels = 0;
    // The next cancel-replace cancels the old order and refuses the new one.
    bool failNextReplaceNewOrder = false;
    // Refuses this many following conditional (algo) order placements with refuseCode / refuseMsg.
    int refuseAlgoOrders = 0;
    // Conditional order placements whose clientAlgoId ends so are read, not placed, and their connection
    // dropped without an answer (a write cut before the exchange acted); empty: none.
    QString dropAlgoClientIdSuffix;
    // Conditional order placements whose clientAlgoId ends so are refused with refuseCode / refuseMsg; empty: none.
    QString refuseAlgoClientIdSuffix;
    // Refuses this many following plain order placements (socket or REST) the same way.
    int refuseOrderPlacements = 0;
    int refuseCode = -2021;
    QString refuseMsg = QStringLiteral("Order would immediately trigger.");
    // Drops an order from the exchange's memory (as if archived long ago): queries and cancels no longer know it.
    bool forgetOrder(const QString& clientOrderId);
    // While set, the conditional-order queries (by id and the open list) answer 503: an unknown write stays unknown.
    bool failAlgoQueries = false;
    // The next this many open-order and position answers repeat the previous answer of that path.
    int staleAnswers = 0;
    // Number of symbols whose conditional orders exist: openAlgoOrders 400 for the rest.
    QStringList knownSymbols{QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT"),
                             QStringLiteral("XRPUSDT"), QStringLiteral("BNBUSDT")};
    // Pushes a raw user-data frame to every user stream of the account (and to the tap).
    void pushUserEvent(const QString& apiKey, bool futures, const QByteArray& frame);
    std::function<void(const QString& apiKey, bool futures, const QByteArray& frame)> userEventTap;
    // Sends the events a reorder fault still holds.
    void flushPendingEvents();

    // ---- public derivatives data (fake_binance_derivatives.cpp) ----
    // "/futures/data/openInterestHist" answers `limit` samples of the period ending at the server
    // time (open interest 1000 + minutes since the epoch mod 500, plus openInterestOffset) and
    // "/fapi/v1/fundingRate" one rate every 8 h; symbols outside knownSymbols get empty lists.
    double openInterestOffset = 0;

    // The REST candles' base price of the bar `barsBack` bars before the one forming now (0: the forming bar);
    // none keeps the made-up prices. Open is the base, high +2, low -1, close +0.5.
    std::function<double(const QString& symbol, int barsBack)> klineBasePrice;
    // The same by the bar's open time, so a case's candles stay put when a bar closes during it; before klineBasePrice.
    std::function<double(const QString& symbol, qint64 openTime)> klineBasePriceAt;
    // Bars the exchange's history lacks (none: every bar is there), by open time.
    std::function<bool(const QString& symbol, qint64 openTime)> klineBarMissing;
    // By interval, the open times of the first and the last bar there are (none: every bar up to the one forming now).
    std::map<QString, std::pair<qint64, qint64>> klineOpenTimes;
    // REST candle requests answered before the following ones fail with a 503; negative: none fail.
    mutable int klineRequestsBeforeFailure = -1;
    // How long the answer to a page of older candles (a request with an end time) is held back.
    int olderKlinesDelayMs = 0;

    // Requests that reached a path (signature-checked or not).
    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    FakeExchange market{FakeVenue::Binance};
    FakeHttpServer& rest;

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;
    void installRoutes();
    // Checks key, signature and timestamp; on success sets *apiKey and returns no reply.
    std::optional<Reply> checkSigned(const Request& r, QString* apiKey) const;
    std::optional<QByteArray> checkSignedParams(const QMap<QString, QString>& params, const QString& signature,
                                                QString* apiKey) const;
    std::optional<QByteArray> timestampProblem(const QMap<QString, QString>& params) const;
    Reply klines(const Request& r) const;
    Reply depth(const Request& r) const;
    Reply listenKey(const Request& r, bool futures);
    void onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    void tick();
    void installOrderRoutes();
    void installDerivativeRoutes();
    std::optional<RestWriteFault> takeRestWriteFault(const QString& path);
    Reply restWriteFaultReply(RestWriteFault f, const QString& apiKey, bool futures, bool algo,
                              const QMap<QString, QString>& params);
    // One order request of either transport; params without apiKey/signature.
    QByteArray placeOrder(const QString& apiKey, bool futures, bool algo, const QMap<QString, QString>& params,
                          int* status);
    QByteArray cancelOrder(const QString& apiKey, bool futures, bool algo, const QMap<QString, QString>& params,
                           int* status);
    QByteArray queryOrder(const QString& apiKey, bool futures, const QMap<QString, QString>& params, int* status);
    QByteArray modifyOrder(const QString& apiKey, const QMap<QString, QString>& params, int* status);
    QByteArray cancelReplace(const QString& apiKey, const QMap<QString, QString>& params, int* status);
    QByteArray placeOrderList(const QString& apiKey, bool otoco, const QMap<QString, QString>& params, int* status);
    QByteArray cancelOrderList(const QString& apiKey, const QMap<QString, QString>& params, int* status);
    LedgerOrder* findOrder(const QString& apiKey, bool futures, const QMap<QString, QString>& params,
                           const QString& idKey, const QString& clientKey);
    void onOrderWsFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    void orderChanged(const LedgerOrder& o);
    void applyFill(LedgerOrder& o, double price);
    QString userStreamPrefix(const QString& apiKey, bool futures) const;

    std::map<QString, Account> m_accounts;
    std::map<QString, qint64> m_listenKeys;  // key -> expiry (server time)
    qint64 m_serverOffsetMs = 0;
    int m_listenKeySeq = 0;
    QWebSocketServer* m_ws = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<QPair<QString, QByteArray>> m_privateLog;  // every frame received on a private socket
    QTimer m_ticker;
    qint64 m_tickCount = 0;
    // Last order-book update id per market and symbol ("F:BTCUSDT"), shared by REST and the stream.
    std::map<QString, qint64> m_depthSeq;
    std::deque<LedgerOrder> m_ledger;
    QMap<QString, int> m_submissions;
    QList<Position> m_positions;
    QHash<QString, int> m_leverage;
    std::deque<WsOrderFault> m_wsFaults;
    std::map<QString, std::deque<RestWriteFault>> m_restWriteFaults;
    std::vector<TimerHandle> m_lateTimers;
    QMap<QString, int> m_cancels;
    QMap<QString, int> m_modifies;
    int m_modifyRequests = 0;
    QSet<QString> m_cancelConfirmed;
    QStringList m_cancelsAfterConfirmed;
    std::deque<std::pair<std::weak_ptr<Connection>, QByteArray>> m_held;
    QList<QPair<QString, QByteArray>> m_pendingEvents;  // reordered events wait here
    std::map<QString, QString> m_listenKeyOwner;        // listen key -> API key
    qint64 m_nextOrderId = 1000;
    std::map<QString, QByteArray> m_lastAnswer;  // path + API key -> last list answer
};

} // namespace morvi::test
