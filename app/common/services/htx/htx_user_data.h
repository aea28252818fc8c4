/*
 * Checks HTX keys over signed REST calls, reads balances, and logs in and subscribes the private
 * spot and swap sockets. For a socket the address and key are built first, then initUserWs
 * authenticates and subscribes, and incoming frames go to handleUserWsEvent, which updates the
 * order and position rows in OrderService. The spot state is held in maps by socket key: whether
 * it is authenticated, who waits for that, and which channels were asked for. Spot channels follow
 * the chart symbols and can be synced only after authentication.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/htx/htx_rest.h"
#include "global/json.h"

namespace morvi {

class AsyncCompleter;
class HtxContractMeta;
class HtxPositionHints;
class HtxService;
class HtxSwapOrderPushes;
class HtxTradeSocket;
class OrderService;

// Keys, balances and the private sockets of HTX accounts: no listen key, a signed auth message
// instead; the pushes they carry go into the account's rows.
class HtxUserData : public QObject
{
public:
    // The services are held as references and not owned, so they must outlive this object.
    HtxUserData(HtxService& service, HtxTradeSocket& trade, HtxSwapOrderPushes& events, HtxPositionHints& hints,
                HtxContractMeta& meta)
        : m_service(service), m_trade(trade), m_events(events), m_hints(hints), m_meta(meta)
    {
    }

    QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase = {});
    // The passphrase is second here but last in verifyApiKey. All three are QString, so swapped
    // arguments compile without a warning.
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  bool isFutures);
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText);
    QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey);
    QCoro::Task<std::optional<QString>> fetchSpotAccountId(QString apiKey, QString apiSecret);
    // The same for orders and their lists, kept per trimmed access key once found.
    QCoro::Task<std::optional<QString>> fetchSpotOrderAccountId(QString apiKey, QString apiSecret);
    QCoro::Task<std::optional<QString>> fetchUid(QString apiKey, QString apiSecret);
    QCoro::Task<bool> loginHandle(Json account);

    QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures);
    QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey);
    QString buildUserWsUrl(bool isFutures, const QString& listenKey);
    QString buildUserWsKey(const QString& accountKey, bool isFutures);
    static QString resolveUserWsUrl();
    static QString resolveFuturesUserWsUrl();
    QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                 QString wsKey);
    QCoro::Task<bool> ensureSpotUserWsAuthed(QString apiKey, QString apiSecret, QString wsKey);
    // Frames must come with the market of their socket, as spot and swap pushes are read in
    // different ways.
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures);

    QCoro::Task<void> syncSpotOrderSubscriptions(QStringList symbols, QString wsKey);
    QCoro::Task<void> syncSpotTradeClearingSubscriptions(QStringList symbols, QString wsKey);
    void clearSpotOrderSubscriptions(const QString& wsKey);
    void clearSpotTradeClearingSubscriptions(const QString& wsKey);
    bool isSpotUserWsAuthed(const QString& wsKey) const;
    // Authentications under way are forgotten.
    void close();

private:
    // A swap position push: the positions it names change in place; a volume of 0 closes one.
    void applySwapPositionEvent(OrderService& orders, const QString& accountKey, const htx::bj::object& frame);
    QCoro::Task<void> syncSpotChannels(QStringList symbols, QString wsKey, bool clearing);
    QCoro::Task<void> initFuturesUserWs(QString apiKey, QString apiSecret, QString wsKey);

    HtxService& m_service;
    HtxTradeSocket& m_trade;
    HtxSwapOrderPushes& m_events;
    HtxPositionHints& m_hints;
    HtxContractMeta& m_meta;
    std::map<QString, QString> m_spotOrderAccountIdCache;
    std::map<QString, bool> m_spotUserWsAuthed;
    // Waiters and results are filled and erased in pairs: an entry exists in both while an
    // authentication runs. The value is shared so that waiting calls keep it after the erase.
    std::map<QString, std::shared_ptr<AsyncCompleter>> m_spotUserWsAuthWaiters;
    std::map<QString, std::shared_ptr<bool>> m_spotUserWsAuthResults;
    // These hold the per-symbol channels last asked for; the fixed "accounts.update#2" and
    // "orders.update" are not among them.
    std::map<QString, std::set<QString>> m_subscribedSpotOrderChannels;
    std::map<QString, std::set<QString>> m_subscribedSpotTradeClearingChannels;
};

} // namespace morvi
