#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback Bybit v5 on the fake exchange base: its public market sockets and REST server, plus
// signed REST and the private socket on a socket server of its own. Every signed request is checked
// as Bybit checks it: the X-BAPI-* headers, the signature recomputed over timestamp + key + window +
// the query as sent (GET) or the body as sent (POST), and the timestamp inside
// [server time - recv window, server time + 1000 ms) (10002 otherwise). Faults are scripted per path.
class FakeBybit : public QObject
{
    Q_OBJECT
public:
    struct Account
    {
        QString secret;
        // result of /v5/user/query-api
        QByteArray apiInfo = R"({"readOnly":0,"permissions":{"Spot":["SpotTrade"],"ContractTrade":["Order","Position"],"Wallet":["AccountTransfer"]}})";
        // the coin list of the unified account
        QByteArray coins = R"([{"coin":"USDT","equity":"1250.5","walletBalance":"1250.5"},{"coin":"BTC","equity":"0.25","walletBalance":"0.25"}])";
    };

    // One private or trade socket the client opened ("/v5/private", "/v5/trade").
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QString apiKey;  // set once authenticated
        std::set<QString> topics;
        QList<QByteArray> received;
    };

    // How the next auth message is answered (first in, first out; then normally).
    enum class AuthFault { refuse, paramsError, silent, repeatAuth };

    explicit FakeBybit(QObject* parent = nullptr);
    ~FakeBybit() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // "ws://127.0.0.2:<port>"

    // A JSON object of catalogue fields pointing every Bybit address at this fake.
    QByteArray endpointsJson() const;
    bool installEndpoints(const QString& path) const;

    void addAccount(const QString& apiKey, Account account) { m_accounts[apiKey] = std::move(account); }
    Account* account(const QString& apiKey);
    void setServerOffsetMs(qint64 offset) { m_serverOffsetMs = offset; }
    qint64 serverTimeMs() const;

    // Scripted faults for the next request to a path.
    void failWithCode(const QString& path, int retCode, const QString& retMsg, int httpStatus = 200);
    void failWithStatus(const QString& path, int httpStatus, const QByteArray& body = {});
    void answerNonJson(const QString& path);
    void goSilent(const QString& path);
    void dropAfterRead(const QString& path);

    // REST market data: the tickers of each category, the candles the kline path serves (newest
    // first, as Bybit sends them).
    QList<FakeTicker> spotTickers{{"BTCUSDT", 43000.5, 42000, 44000, 41000, 120, 5160060},
                                  {"ETHUSDT", 2300.25, 2250, 2350, 2200, 900, 2070225}};
    QList<FakeTicker> linearTickers{{"BTCUSDT", 43010, 42010, 44010, 41010, 300, 12903000},
                                    {"ETHUSDT", 2301, 2251, 2351, 2201, 1000, 2301000}};
    QList<FakeTicker> inverseTickers{{"BTCUSD", 43020, 42020, 44020, 41020, 5000000, 116}};
    // When set, candles lie around this price of a symbol (0: made-up prices).
    std::function<double(const QString& symbol)> referencePrice;
    // The open of the candle at `t` (a multiple of `step`) that the kline answers carry; its close is 0.1 % higher.
    double candleOpen(const QString& symbol, qint64 t, qint64 step) const;
    // Requests of the kline path whose candles the fake leaves out (empty list), by symbol.
    QStringList symbolsWithoutCandles;

    void dropPrivateSockets();
    void queueAuthFault(AuthFault f) { m_authFaults.push_back(f); }
    const QList<std::shared_ptr<Connection>>& privateConnections() const { return m_connections; }
    // Every frame received on private sockets of a path, also after they closed.
    QList<QByteArray> framesReceivedOn(const QString& path) const;
    // Pushes {"topic", "data"} to every authenticated private socket of the account subscribed to the topic.
    void pushPrivate(const QString& apiKey, const QString& topic, const QByteArray& dataJson);
    // The wallet message of an account, as the private socket sends it.
    QByteArray walletMessage(const QString& apiKey) const;
    // Whether a wallet subscription sends the current wallet at once (Bybit sends it on change).
    bool walletOnSubscribe = true;

    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    // ---- account ledger (fake_bybit_orders.cpp): the truth the app's rows are checked against ----
    struct LedgerOrder
    {
        QString apiKey;
        QString category = QStringLiteral("linear");
        QString symbol = QStringLiteral("BTCUSDT");
        QString side = QStringLiteral("Buy");
        QString orderType = QStringLiteral("Limit");
        QString status = QStringLiteral("New");
        QString orderLinkId;
        QString orderId;
        QString stopOrderType;
        QString orderFilter;  // spot: the filter it was placed with ("StopOrder", "tpslOrder"; empty: "Order")
        double price = 0;
        double qty = 0;
        double cumExecQty = 0;
        double avgPrice = 0;  // the fills' average price; 0: the order's price
        double triggerPrice = 0;
        // The attached take-profit and stop-loss (0: none).
        double takeProfit = 0;
        double stopLoss = 0;
        int triggerDirection = 0;
        bool reduceOnly = false;
        int positionIdx = 0;
        qint64 createdTime = 0;
        qint64 updatedTime = 0;
        bool live() const;
        QByteArray toJson() const;
    };
    struct LedgerPosition
    {
        qint64 updatedTime = 0;
        QString apiKey;
        QString category = QStringLiteral("linear");
        QString symbol = QStringLiteral("BTCUSDT");
        QString side = QStringLiteral("Buy");
        double size = 0;
        double avgPrice = 0;
        double markPrice = 0;
        double leverage = 10;
        int positionIdx = 0;
        double takeProfit = 0;
        double stopLoss = 0;
        QByteArray toJson() const;
    };
    // Faults of the trade socket, one per order.create or order.cancel (first in, first out).
    enum class TradeFault {
        closeBeforeAck,  // drop the connection without acting on the request
        closeAfterAck,   // act on it, then drop the connection without a reply
        holdReply,       // act on it and never reply (a reply slower than 8 s)
        expectRising,    // refuse a stop order: the trigger must be reached rising
        expectFalling,
    };
    void queueTradeFault(TradeFault f) { m_tradeFaults.push_back(f); }
    // Creates whose orderLinkId ends so are refused (insufficient balance); empty: none.
    QString refuseLinkSuffix;
    // Trade-socket creates whose orderLinkId ends so are read and never acted on nor answered (the
    // write was cut before the exchange placed it); empty: none.
    QString silentLinkSuffix;
    // As a classic account: spot lists show only the orders of the asked order filter ("Order" when none).
    bool classicSpotFilters = false;
    // The next order.create is refused with this code and text (first in, first out).
    void queueTradeRefusal(int retCode, const QString& retMsg) { m_tradeRefusals.push_back({retCode, retMsg}); }

    // Private events of the ledger: with pushOrderEvents every change of an order (placed, amended,
    // filled, cancelled) is pushed as an "order" frame, and every fill as "execution" and "position"
    // frames, to the account's private sockets.
    bool pushOrderEvents = false;
    // Faults of the next pushed event (first in, first out): sent twice; held back and sent after
    // the next one; followed by the order's previous state again.
    enum class EventFault { duplicate, reorder, stale };
    void queueEventFault(EventFault f) { m_eventFaults.push_back(f); }
    // Sends an event held back by a reorder fault, and drops faults not used yet.
    void flushEvents();
    // Fills a live order (its whole rest when qty is 0) at its price, or `price` for a market order,
    // and moves the account's one-way position.
    void fillOrder(const QString& orderLinkId, double qty = 0, double price = 0);
    // The next `times` answers of /v5/order/realtime or /v5/order/history show the orders as they
    // stand now, whatever changes before they are asked (stale answers).
    void answerStale(const QString& path, int times = 1) { m_staleOrders[path] = {orders, times}; }
    // The next answer of a list path is an accepted, empty list.
    void answerEmpty(const QString& path, const QString& category = QStringLiteral("linear"));
    // Every amend received (its JSON body), accepted or not.
    QList<QByteArray> amendsReceived;
    // Every order.create received for an orderLinkId, on the socket and over REST, refused or not.
    int submissionsOf(const QString& orderLinkId) const { return m_submissions.value(orderLinkId); }
    int cancelRequests() const { return m_cancelRequests; }
    const LedgerOrder* orderByLinkId(const QString& orderLinkId) const;
    QList<LedgerOrder> liveOrders(const QString& apiKey) const;
    // Adds an order (an id is given when it has none) and returns its id.
    QString addOrder(LedgerOrder o);
    QList<LedgerOrder> orders;
    QList<LedgerPosition> positions;
    // Raw items of the closed-PnL and execution lists, by API key.
    QMap<QString, QList<QByteArray>> closedPnl;
    QMap<QString, QList<QByteArray>> executions;

    FakeExchange market{FakeVenue::ByBit};
    FakeHttpServer& rest;

signals:
    void privateFrame(const QString& path, const QByteArray& frame);

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;
    void installRoutes();
    // Checks headers, signature and timestamp; on success sets *apiKey and returns no reply.
    std::optional<Reply> checkSigned(const Request& r, QString* apiKey) const;
    Reply klines(const Request& r) const;
    Reply orderbook(const Request& r) const;
    Reply tickers(const Request& r) const;
    void onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    void answerAuth(const std::shared_ptr<Connection>& c, const QStringList& args, const QByteArray& reqId);
    void installAccountRoutes();
    Reply orderList(const Request& r, bool history);
    void emitOrderEvent(const LedgerOrder& o);
    void emitFrame(const QString& apiKey, const QString& topic, const QByteArray& dataJson);
    void applyFill(LedgerOrder& o, double qty, double price);
    void touch(LedgerOrder& o);
    std::deque<std::pair<int, QString>> m_tradeRefusals;
    std::deque<EventFault> m_eventFaults;
    std::optional<std::tuple<QString, QString, QByteArray>> m_heldEvent;
    QMap<QString, QByteArray> m_lastOrderEvent;  // orderId -> last pushed state
    QMap<QString, QPair<QList<LedgerOrder>, int>> m_staleOrders;
    Reply positionList(const Request& r) const;
    Reply rawList(const Request& r, const QMap<QString, QList<QByteArray>>& items) const;
    qint64 m_nextOrderId = 5000;
    // order.create / order.cancel of either channel: the reply body (retCode envelope) of one request.
    QByteArray createOrder(const QString& apiKey, const boost::json::object& args);
    QByteArray cancelOrder(const QString& apiKey, const boost::json::object& args);
    void onTradeFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    std::deque<TradeFault> m_tradeFaults;
    QMap<QString, int> m_submissions;
    int m_cancelRequests = 0;

    std::map<QString, Account> m_accounts;
    qint64 m_serverOffsetMs = 0;
    QWebSocketServer* m_ws = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<QPair<QString, QByteArray>> m_privateLog;
    std::deque<AuthFault> m_authFaults;
    std::map<QString, QString> m_leverage;  // key/symbol -> leverage
};

// The retCode envelope Bybit answers with.
QByteArray bybitEnvelope(int retCode, const QString& retMsg, const QByteArray& resultJson = "{}");

} // namespace morvi::test
