#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <boost/json/object.hpp>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback HTX on the fake exchange base: its gzip market sockets and public REST, plus signed
// REST and the private sockets on a socket server of its own. Every signed request is checked as
// HTX checks it: AccessKeyId, SignatureMethod, SignatureVersion 2 and Timestamp, the signature
// recomputed over METHOD, host, path and the sorted, re-encoded parameters as received (the POST
// body never signed), and the timestamp within 60 s of the server's clock. The spot private socket
// (/ws/v2, text, version 2.1 auth) and the swap notification socket (/linear-swap-notification,
// gzip frames, version 2 auth) check their auth messages the same way.
class FakeHtx : public QObject
{
    Q_OBJECT
public:
    struct Account
    {
        QString secret;
        QString uid = QStringLiteral("77001");
        QString spotAccountId = QStringLiteral("10001");
        // "permissions" of /v2/user/api-key
        QStringList permissions{QStringLiteral("readOnly"), QStringLiteral("trade")};
        // "list" of /v1/account/accounts/<id>/balance; another account's list is never asked for
        QByteArray spotBalances = R"([{"currency":"usdt","type":"trade","balance":"1250.5"},{"currency":"usdt","type":"frozen","balance":"49.5"},{"currency":"btc","type":"trade","balance":"0.25"},{"currency":"eth","type":"trade","balance":"0"}])";
        // accounts listed before the spot one
        QByteArray otherAccounts = R"({"id":20002,"type":"margin","subtype":"btcusdt","state":"working"})";
        // "data" of swap_balance_valuation
        QByteArray swapValuation = R"([{"valuation_asset":"USDT","balance":"3400.75"}])";
        // "data" of the spot lists: /v1/order/openOrders, /v1/order/history, /v1/order/matchresults per symbol
        QByteArray spotOpenOrders = "[]";
        QByteArray spotHistory = "[]";
        std::map<QString, QByteArray> spotMatches;
    };

    // One private socket the client opened.
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QString apiKey;  // set once authenticated
        std::set<QString> channels;
        QList<QByteArray> received;  // as text (inflated)
        int pongs = 0;
    };

    // How the next socket auth is answered (first in, first out; then normally).
    enum class AuthFault { refuse, silent, alreadyAuthenticated };

    // One swap order as the fake holds it.
    struct Order
    {
        QString apiKey;
        QString orderId;
        QString clientOrderId;
        QString contractCode;
        QString direction;
        QString offset;
        QString priceType;
        double price = 0;
        qint64 volume = 0;
        int leverage = 0;
        int status = 3;  // 3 submitted, 6 filled, 7 cancelled
        qint64 createdAt = 0;
        QString via;  // "ws" or "rest"
        bool trigger = false;  // a trigger order: status 1 while waiting, 6 cancelled... as HTX writes them
        QString tpslLeg;       // a TP/SL order's leg ("tp" or "sl"; also a trigger), waiting as status 2
        QString triggerType;
        double triggerPrice = 0;
        bool reduceOnly = false;
        // The TP/SL a normal order was placed with (its relation TP/SL orders).
        double attachedTp = 0;
        double attachedSl = 0;
        bool isolated = false;  // placed on the isolated-margin paths
    };
    // One spot order as the fake holds it.
    struct SpotOrder
    {
        QString apiKey;
        QString orderId;
        QString clientOrderId;
        QString symbol;
        QString type;  // "buy-limit", "sell-market", ...
        QString amount;
        QString price;
        QString stopPrice;  // stop-limit orders: "stop-price" and "operator"
        QString op;
        QString state = QStringLiteral("submitted");
        QString via;  // "ws" (the trade socket) or "rest"
    };
    const QList<SpotOrder>& spotLedger() const { return m_spotLedger; }
    // A resting spot order the account holds (placed elsewhere); its order id.
    QString addSpotOrder(SpotOrder o);
    // The spot open-order list also shows the ledger's resting orders (after the scripted rows).
    bool listSpotLedger = false;
    // Placements of a client id on either path, refused ones included.
    int spotSubmissionsOf(const QString& clientOrderId) const;
    // "create-order" requests the spot trade socket (/ws/trade, text frames, version 2.1 auth) received.
    int spotSocketCreates() const { return m_spotSocketCreates; }
    // How the next spot trade-socket create is answered (first in, first out; then normally).
    enum class SpotTradeFault {
        closeBeforeAck,  // placed, then the socket closes without an answer
        closeAfterAck,   // placed and answered, then the socket closes
        dropUnplaced,    // the socket closes, nothing placed
        slow,            // placed; the answer is held until releaseSpotReplies()
        noCid,           // placed, answered without "cid"
        slowNoCid,       // placed; held like slow, then answered without "cid"
        refuse,          // refused (insufficient balance), nothing placed
        amountScale,     // refused as "order amount precision error, scale: `2`", nothing placed
    };
    void queueSpotTradeFault(SpotTradeFault f) { m_spotTradeFaults.push_back(f); }
    // The next spot trade-socket cancel is applied, then its socket closed without an answer.
    bool dropNextSpotCancelAfterCancelling = false;
    // Sends the held (slow) spot answers on the sockets that are still open.
    void releaseSpotReplies();
    // /v2/algo-orders/specific: false answers 404 (not served), garbage a reply that is no record.
    bool algoOrdersServed = true;
    bool algoOrdersGarbage = false;
    // Spot stop orders are known only to the algo endpoints (the client-order query does not find them).
    bool spotStopsOnlyAsAlgo = false;
    // /v2/algo-orders/specific also answers "data" null for a held stop order (it sees none by client id).
    bool algoSpecificBlind = false;
    // The next spot placement is recorded and then its connection closed without an answer.
    bool dropNextSpotPlaceAfterPlacing = false;
    // The trade socket knows "create_cross_trigger_order"; when false it refuses it as invalid.op/ch.
    bool crossTriggerOpOnSocket = true;
    bool crossTpSlOpOnSocket = true;  // false: "create_cross_tpsl_order" is refused as an invalid op
    // How the next trade-socket order request is answered (first in, first out; then normally).
    enum class TradeFault {
        closeBeforeAck,  // the order is placed, then the socket closes without an answer
        dropUnplaced,    // the socket closes, nothing placed
        silent,          // the order is placed and never answered (beyond 8 s)
        noCid,           // answered without "cid"
        invalidOp,       // 2001 invalid.op/ch, nothing placed
        refuse,          // 1047 insufficient margin, nothing placed
    };
    void queueTradeFault(TradeFault f) { m_tradeFaults.push_back(f); }
    // Market orders fill at once (and open a position); limit orders rest.
    const QList<Order>& ledger() const { return m_ledger; }
    // A resting limit order the account holds (placed elsewhere); its order id.
    QString addLimitOrder(const QString& apiKey, const QString& contractCode, const QString& direction,
                          const QString& offset, double price, qint64 volume);
    // A TP/SL order the account holds (placed elsewhere, e.g. on HTX's own site); its order id.
    QString addTpSlOrder(const QString& apiKey, const QString& contractCode, const QString& leg, double triggerPrice,
                         qint64 volume, const QString& direction = QStringLiteral("sell"));
    // A trigger order the account holds (placed elsewhere), waiting; its order id.
    QString addTriggerOrder(const QString& apiKey, const QString& contractCode, const QString& direction,
                            double triggerPrice, qint64 volume);
    Order* order(const QString& orderId);
    int submissionsOf(const QString& clientOrderId) const;
    // Positions held per account and contract: "<key>|BTC-USDT|buy" -> contracts; cross and isolated.
    std::map<QString, qint64> positions;
    std::map<QString, qint64> isolatedPositions;
    // Open prices of cross positions by contract (the price of the position list otherwise): the list's
    // last price is then the reference price and its unrealised profit that of the held size.
    std::map<QString, double> crossOpenPrices;
    // The "data" of swap_cross_account_info (the leverage of each contract of the cross account).
    QByteArray crossAccountInfo =
        R"([{"margin_mode":"cross","margin_asset":"USDT","contract_detail":[{"contract_code":"BTC-USDT","lever_rate":20},{"contract_code":"ETH-USDT","lever_rate":5}]}])";
    // Contract sizes the fake lists in swap_contract_info.
    std::map<QString, double> contractSizes{{QStringLiteral("BTC-USDT"), 0.001}, {QStringLiteral("ETH-USDT"), 0.01}};

    explicit FakeHtx(QObject* parent = nullptr);
    ~FakeHtx() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // "ws://127.0.0.2:<port>"

    // A JSON object of catalogue fields pointing every HTX address at this fake.
    QByteArray endpointsJson() const;
    bool installEndpoints(const QString& path) const;

    void addAccount(const QString& apiKey, Account account);
    Account* account(const QString& apiKey);
    void setServerOffsetMs(qint64 offset) { m_serverOffsetMs = offset; }
    qint64 serverTimeMs() const;

    // Scripted answers for the next request to a path.
    // Raw rows of /linear-swap-api/v1/swap_cross_tpsl_hisorders (each names its "contract_code").
    QList<QByteArray> tpslHistory;
    // Raw rows of the isolated-margin open lists (swap_openorders, swap_trigger_openorders,
    // swap_tpsl_openorders; the first and last also list the isolated orders placed on the fake).
    QList<QByteArray> isolatedOpen;
    QList<QByteArray> isolatedTriggerOpen;
    QList<QByteArray> isolatedTpSlOpen;
    // The next request to a path is served as usual (an order placed, a cancel applied), then answered
    // 200 with this body instead: empty, an HTML page, or JSON that names neither an order nor an error.
    void garbleNextAnswer(const QString& path, const QByteArray& body) { m_garbled[path].push_back(body); }
    // When set (the "ws://host:port" of a port that refuses), the trade sockets point there, so every
    // order goes by REST.
    QString tradeSocketsAt;
    void failWithErrCode(const QString& path, const QString& errCode, const QString& errMsg, int httpStatus = 200);
    void failWithStatus(const QString& path, int httpStatus, const QByteArray& body = {});
    void goSilent(const QString& path);

    // REST market data. Candles lie around the reference price of a symbol when one is set.
    QList<FakeTicker> spotTickers{{"BTCUSDT", 43000.5, 42000, 44000, 41000, 120, 5160060},
                                  {"ETHUSDT", 2300.25, 2250, 2350, 2200, 900, 2070225}};
    QList<FakeTicker> swapTickers{{"BTCUSDT", 43010, 42010, 44010, 41010, 300, 12903000},
                                  {"ETHUSDT", 2301, 2251, 2351, 2201, 700, 1610700}};
    QList<FakeTicker> coinTickers{{"BTCUSD", 43020, 42020, 44020, 41020, 5000, 215000000}};
    std::function<double(const QString& symbol)> referencePrice;

    void dropPrivateSockets();
    void queueAuthFault(AuthFault f) { m_authFaults.push_back(f); }
    const QList<std::shared_ptr<Connection>>& privateConnections() const { return m_connections; }
    // Every frame received on private sockets of a path, inflated, also after they closed.
    QList<QByteArray> framesReceivedOn(const QString& path) const;
    int authsReceived() const { return m_auths; }
    // Pushes a frame to every authenticated socket of the account subscribed to the channel/topic.
    void pushPrivate(const QString& apiKey, const QString& channel, const QByteArray& frameJson);
    // Sends a server ping on every private socket ({"action":"ping"} on /ws/v2, {"op":"ping"} gzip on swaps).
    void pingPrivate(qint64 ts);

    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    FakeExchange market{FakeVenue::HTX};
    FakeHttpServer& rest;

signals:
    void privateFrame(const QString& path, const QByteArray& frame);

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;
    void installRoutes();
    void routeSigned(const QString& path, std::function<Reply(const Request&, const QString& apiKey)> handler,
                     bool swap = false);
    // Checks the signed parameters; on success sets *apiKey and returns no reply.
    std::optional<Reply> checkSigned(const Request& r, QString* apiKey, bool swap) const;
    Reply candles(const Request& r, bool swap) const;
    Reply depth(const Request& r, bool swap) const;
    Reply tickers(bool swap, bool linear) const;
    void onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data, bool isText);
    void sendTo(const std::shared_ptr<Connection>& c, const QByteArray& json);
    void answerSpotAuth(const std::shared_ptr<Connection>& c, const QByteArray& paramsJson);
    void answerSwapAuth(const std::shared_ptr<Connection>& c, const QByteArray& messageJson);
    // The signature check of a socket auth; an error text when it fails.
    QString checkSocketSignature(const QString& apiKey, const QString& host, const QString& path,
                                 const QMap<QString, QString>& params, const QString& signature,
                                 const QString& timestamp) const;
    std::optional<AuthFault> nextAuthFault();
    // Places an order from socket or REST fields; an error reply (JSON) when refused.
    QByteArray placeOrder(const QString& apiKey, const QByteArray& dataJson, const QString& via, Order* placed,
                          bool isolated = false);
    QByteArray cancelOrder(const QString& apiKey, const QByteArray& dataJson, bool trigger = false, bool tpsl = false,
                           bool isolated = false);
    QByteArray placeTrigger(const QString& apiKey, const QByteArray& dataJson, const QString& via, bool isolated = false);
    QByteArray placeTpSl(const QString& apiKey, const QByteArray& dataJson, const QString& via, bool isolated = false);
    QByteArray orderJson(const Order& o) const;
    void answerTrade(const std::shared_ptr<Connection>& c, const QByteArray& messageJson);
    void answerSpotTrade(const std::shared_ptr<Connection>& c, const boost::json::object& message);
    // Places a spot order from its fields; the refusal's err-code and err-msg, none when placed.
    std::optional<std::pair<QString, QString>> placeSpot(const QString& apiKey, const boost::json::object& fields,
                                                          const QString& via, QString* orderId);
    void addSpotCancelRoute(const QString& orderId);

    std::map<QString, Account> m_accounts;
    qint64 m_serverOffsetMs = 0;
    QWebSocketServer* m_ws = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<QPair<QString, QByteArray>> m_privateLog;
    std::deque<AuthFault> m_authFaults;
    std::deque<TradeFault> m_tradeFaults;
    std::deque<SpotTradeFault> m_spotTradeFaults;
    QList<QPair<std::weak_ptr<Connection>, QByteArray>> m_heldSpotReplies;
    int m_spotSocketCreates = 0;
    QList<Order> m_ledger;
    QList<SpotOrder> m_spotLedger;
    std::map<QString, int> m_spotSubmissions;
    std::map<QString, int> m_submissions;
    std::map<QString, std::deque<QByteArray>> m_garbled;
    qint64 m_nextOrderId = 900000000001;
    int m_auths = 0;
};

// HTX's spot error envelope {"status":"error","err-code","err-msg","data":null}.
QByteArray htxError(const QString& errCode, const QString& errMsg);
// HTX's signature text: METHOD \n host \n path \n sorted encoded parameters.
QByteArray htxSignatureText(const QByteArray& method, const QString& host, const QString& path,
                            const QMap<QString, QString>& params);

} // namespace morvi::test
