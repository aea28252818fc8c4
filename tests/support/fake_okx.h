#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback OKX v5 on the fake exchange base: its public market sockets and REST server, plus signed
// REST and the private and business sockets on a socket server of its own. Every signed request is
// checked as OKX checks it: the OK-ACCESS-* headers, the passphrase, the signature recomputed over
// timestamp + method + path with the query as sent (GET) or the body as sent (POST), and the
// timestamp within 30 s of the server's clock. Socket logins are checked the same way.
class FakeOkx : public QObject
{
    Q_OBJECT
public:
    struct Account
    {
        QString secret;
        QString passphrase;
        bool canTrade = true;
        bool canWithdraw = false;
        // the "details" list of /api/v5/account/balance
        QByteArray details = R"([{"ccy":"USDT","eq":"1250.5","cashBal":"1250.5","availBal":"1200"},{"ccy":"BTC","eq":"","cashBal":"0.25"}])";
        QByteArray maxAvail = R"({"instId":"BTC-USDT","availBuy":"1200","availSell":"0.25"})";
        // records of /api/v5/account/positions and positions-history
        QByteArray positions = "[]";
        QByteArray positionsHistory = "[]";
        // records of the order lists; algo lists by ordType, algo history by "ordType|state"
        QByteArray ordersPending = "[]";
        std::map<QString, QByteArray> algoPending;
        QByteArray ordersHistory = "[]";
        std::map<QString, QByteArray> algoHistory;
        QByteArray fills = "[]";
        QString posMode = QStringLiteral("net_mode");
        // With this set, /api/v5/account/positions lists what this account's filled swap orders hold
        // (net: contracts signed, average price), marked at the reference price.
        bool positionsFromFills = false;
        std::map<QString, std::pair<double, double>> netPositions;
    };

    // One order the fake holds, as placed (REST or socket), by clOrdId or algoClOrdId.
    struct LedgerOrder
    {
        QString apiKey;
        QString instId;
        QString instType;  // "SWAP" or "SPOT"
        bool algo = false;
        QString ordId;     // algoId for algo orders
        QString clOrdId;   // algoClOrdId for algo orders
        QString side;
        QString ordType;
        QString px;
        QString sz;
        QString posSide;
        QString reduceOnly;  // "true" as sent, else empty
        QString tdMode;
        QString triggerPx;
        QString tpTriggerPx;
        QString tpOrdKind;     // "limit" for an attached limit take-profit (its price in tpOrdPx), else empty
        QString tpOrdPx;
        QString slTriggerPx;
        QString attachAlgoId;  // the attached TP/SL's id, when placed with attachAlgoOrds
        QString state = QStringLiteral("live");
        QString avgPx;  // the fill price of a filled market order, when the reference price gave one
        QString via;  // "rest" or "ws"
        qint64 cTime = 0;
    };

    // How the next order write (socket "order"/"order-algo" or REST place) is treated; first in, first out.
    enum class OrderFault {
        closeBeforeAck,   // the connection closes before the order is taken: nothing placed, no answer
        closeAfterAck,    // the order is placed, then the connection closes without the answer
        holdReply,        // placed; the answer is held until releaseHeldReplies()
        refuse,           // refused with the given sCode and sMsg
        errorEventFirst,  // an {"event":"error"} without an id arrives before the answer
        otherIdFirst,     // another request's answer (a refusal) arrives before this one's
        serverError,      // REST only: placed, then answered 503 without a verdict
        emptyAnswer,      // REST cancel and amend only: not applied, answered code "0" with an empty data list
        dataNotList,      // socket cancel only: not applied, answered code "0" with "data" an object
    };

    // One private or business socket the client opened.
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QString apiKey;  // set once logged in
        std::set<QString> channels;
        QList<QByteArray> received;
    };

    // How the next login is answered (first in, first out; then normally).
    enum class LoginFault { refuse, refuseCodeOnly, silent };

    explicit FakeOkx(QObject* parent = nullptr);
    ~FakeOkx() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // "ws://127.0.0.2:<port>"

    // A JSON object of catalogue fields pointing every OKX address at this fake.
    QByteArray endpointsJson() const;
    bool installEndpoints(const QString& path) const;

    void addAccount(const QString& apiKey, Account account) { m_accounts[apiKey] = std::move(account); }
    Account* account(const QString& apiKey);
    // The contract value (ctVal) of a swap in swapInstruments; 0 when it is not listed.
    double contractValue(const QString& instId) const;
    void setServerOffsetMs(qint64 offset) { m_serverOffsetMs = offset; }
    qint64 serverTimeMs() const;

    // Scripted answers for the next request to a path.
    void failWithCode(const QString& path, const QString& code, const QString& msg, int httpStatus = 200);
    void failWithStatus(const QString& path, int httpStatus, const QByteArray& body = {});
    void goSilent(const QString& path);

    // REST market data. Candles lie around the reference price of a symbol when one is set.
    QList<FakeTicker> spotTickers{{"BTCUSDT", 43000.5, 42000, 44000, 41000, 120, 5160060},
                                  {"ETHUSDT", 2300.25, 2250, 2350, 2200, 900, 2070225}};
    QList<FakeTicker> swapTickers{{"BTCUSDT", 43010, 42010, 44010, 41010, 300, 12903000},
                                  {"BTCUSD", 43020, 42020, 44020, 41020, 5000, 215000000}};
    std::function<double(const QString& instId)> referencePrice;

    void dropPrivateSockets();
    void queueLoginFault(LoginFault f) { m_loginFaults.push_back(f); }
    const QList<std::shared_ptr<Connection>>& privateConnections() const { return m_connections; }
    // Every frame received on private or business sockets of a path, also after they closed.
    QList<QByteArray> framesReceivedOn(const QString& path) const;
    int loginsReceived() const { return m_logins; }
    // Pushes {"arg": {"channel"}, "data"} to every logged-in socket of the account subscribed to the channel.
    void pushPrivate(const QString& apiKey, const QString& channel, const QByteArray& dataJson);

    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    // Orders -------------------------------------------------------------------------------------
    void queueOrderFault(OrderFault f, const QString& sCode = {}, const QString& sMsg = {});
    int pendingOrderFaults() const { return int(m_orderFaults.size()); }
    // The "expTime" of each plain order write (the socket op's field, the REST header), empty when none.
    QStringList orderExpTimes;
    // How the next socket amend ("amend-order" / "amend-algos") is treated: closeBeforeAck (not
    // applied, no answer), closeAfterAck (applied, no answer), refuse (sCode, sMsg; a REST amend too)
    // or emptyAnswer (a REST amend only).
    void queueAmendFault(OrderFault f, const QString& sCode = {}, const QString& sMsg = {})
    {
        m_amendFaults.push_back({f, {sCode, sMsg}});
    }
    // How the next cancel (socket "cancel-order", REST cancel-order or cancel-algos) is treated:
    // closeBeforeAck (not applied, no answer), closeAfterAck (applied, no answer) or refuse (sCode, sMsg).
    void queueCancelFault(OrderFault f, const QString& sCode = {}, const QString& sMsg = {})
    {
        m_cancelFaults.push_back({f, {sCode, sMsg}});
    }
    // Cancels received (socket and REST), applied or not.
    int cancelsReceived() const { return m_cancels; }
    // A deque: pointers handed out by orderByClientId stay valid while orders are added.
    const std::deque<LedgerOrder>& ledger() const { return m_ledger; }
    const LedgerOrder* orderByClientId(const QString& clOrdId) const;
    // A live order the account holds from before (not counted as a submission); its ordId is given.
    QString seedOrder(LedgerOrder order);
    // Place writes that carried the client id (socket and REST), accepted or not.
    int submissionsOf(const QString& clOrdId) const;
    // Operations received on trade sockets ("order", "cancel-order", ...) with their ids.
    QList<QPair<QString, QString>> tradeOps() const { return m_tradeOps; }
    void releaseHeldReplies();
    // Sets an order's state as the exchange would (a fill, an expiry) and pushes it on "orders".
    void setOrderState(const QString& clOrdId, const QString& state);
    // How order pushes ("orders", "orders-algo") go out: each twice, each held until the next one
    // and sent after it (an older state arriving after a newer one), or normally.
    enum class PushFault { none, duplicate, reorder };
    PushFault pushFault = PushFault::none;
    // The order's attached TP/SL gets a new id (as after a partial fill); amends naming the old one are refused 51527.
    void renewAttachedAlgoId(const QString& clOrdId);
    // Every amend that names an attached order is refused 51527 (only one without a name is taken).
    bool refuseNamedAttachedOrders = false;
    // Instruments of /api/v5/public/instruments.
    QByteArray swapInstruments = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","instIdCode":"10459","ctVal":"0.01","ctValCcy":"BTC","settleCcy":"USDT","lotSz":"1","minSz":"1","tickSz":"0.1"},{"instType":"SWAP","instId":"ETH-USDT-SWAP","instIdCode":"10461","ctVal":"0.1","ctValCcy":"ETH","settleCcy":"USDT","lotSz":"1","minSz":"1","tickSz":"0.01"}])";
    QByteArray spotInstruments = R"([{"instType":"SPOT","instId":"BTC-USDT","lotSz":"0.00000001","minSz":"0.00001","tickSz":"0.1"},{"instType":"SPOT","instId":"ETH-USDT","lotSz":"0.000001","minSz":"0.001","tickSz":"0.01"}])";
    QList<QByteArray> leverageBodies;

    FakeExchange market{FakeVenue::OKX};
    FakeHttpServer& rest;

signals:
    void privateFrame(const QString& path, const QByteArray& frame);

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;
    void installRoutes();
    // Checks headers, passphrase, timestamp and signature; on success sets *apiKey and returns no reply.
    std::optional<Reply> checkSigned(const Request& r, QString* apiKey) const;
    Reply candles(const Request& r) const;
    Reply books(const Request& r) const;
    Reply tickers(const Request& r) const;
    void onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    void answerLogin(const std::shared_ptr<Connection>& c, const QByteArray& argJson);
    QByteArray accountFrame(const QString& apiKey) const;
    void installOrderRoutes();
    void onTradeOp(const std::shared_ptr<Connection>& c, const QString& op, const QString& id, const QByteArray& argJson);
    struct Placed
    {
        QString sCode;
        QString sMsg;
        const LedgerOrder* order = nullptr;
    };
    Placed place(const QString& apiKey, const QByteArray& argJson, bool algo, const QString& via);
    QByteArray entryJson(const Placed& p, bool algo) const;
    QByteArray recordJson(const LedgerOrder& o) const;
    void pushOrder(const LedgerOrder& o);
    LedgerOrder* findOrder(const QString& apiKey, const QString& instId, const QString& ordId, const QString& clOrdId,
                           bool algo);
    std::optional<std::pair<OrderFault, std::pair<QString, QString>>> takeOrderFault();
    static bool carriesClientId(const QByteArray& body, bool algo);

    std::deque<LedgerOrder> m_ledger;
    struct HeldPush
    {
        QString apiKey, channel;
        QByteArray data;
    };
    std::optional<HeldPush> m_heldPush;  // a push held back until the next one
    std::map<QString, int> m_submissions;
    std::deque<std::pair<OrderFault, std::pair<QString, QString>>> m_orderFaults;
    std::deque<std::pair<OrderFault, std::pair<QString, QString>>> m_amendFaults;
    std::deque<std::pair<OrderFault, std::pair<QString, QString>>> m_cancelFaults;
    int m_cancels = 0;
    std::optional<std::pair<OrderFault, std::pair<QString, QString>>> takeCancelFault();
    QList<QPair<QString, QString>> m_tradeOps;
    QList<QPair<QPointer<QWebSocket>, QString>> m_heldReplies;
    quint64 m_nextOrdId = 700000001;

    std::map<QString, Account> m_accounts;
    qint64 m_serverOffsetMs = 0;
    QWebSocketServer* m_ws = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<QPair<QString, QByteArray>> m_privateLog;
    std::deque<LoginFault> m_loginFaults;
    int m_logins = 0;
};

// The {"code","msg","data"} envelope OKX answers with.
QByteArray okxEnvelope(const QString& code, const QString& msg, const QByteArray& dataJson = "[]");

} // namespace morvi::test
