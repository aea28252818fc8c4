#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

// The exchange account records the sessions work from (the API account list and the logged-in account).
class UserDataAccountStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~UserDataAccountStore() override;

    // Every account record, in list order.
    virtual QList<Json> accounts() const = 0;
    // A copy of the logged-in account's record, or none.
    virtual std::optional<Json> currentLoggedInAccount() const = 0;
    // The logged-in record with its credentials resolved; none when they cannot be loaded.
    virtual QCoro::Task<std::optional<Json>> ensureCurrentLoggedInCredentialsLoaded() = 0;
    // Writes the last-checked time and message of an account (stored row and cached record).
    virtual QCoro::Task<void> updateAccountVerifyInfo(QString checkedAt, QString message, QString name,
                                                      QString platform) = 0;
    // Replaces the record at `index`; listeners of accountsChanged are told.
    virtual void replaceAccount(int index, Json record) = 0;

signals:
    void accountsChanged();
};

// The trading account of a session as the order service knows it.
struct UserOrderAccount
{
    QString platform;
    QString apiKey;
    QString apiSecret;
    QString apiPassphrase;
    QString accountKey;
};

struct OrderRefreshRequest
{
    bool includeHistory = false;
    bool isFutures = false;
    bool skipPositions = false;
    bool allowEmptyOpenOrders = true;
    bool bypassGlobalLimiter = false;
};

// What the sessions hand to the order service.
class UserDataOrderSink
{
public:
    virtual ~UserDataOrderSink();
    virtual void ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                                   const QString& platform) = 0;
    virtual void refreshOrdersForAccount(const UserOrderAccount& account, const OrderRefreshRequest& request) = 0;
    // Opens the exchange's order connection; its key, or none when the exchange has none.
    virtual QCoro::Task<std::optional<QString>> warmupOrderWs(UserOrderAccount account, bool isFutures) = 0;
    // Spot open-order rows of every account.
    virtual QList<Json> spotOpenOrderRows() const = 0;
};

// An exchange service with a second private socket for algorithmic orders (OKX's business socket).
class UserBusinessSocketSupport
{
public:
    virtual ~UserBusinessSocketSupport();
    virtual QString buildUserBusinessWsKey(const QString& accountKey, bool isFutures) = 0;
    virtual QString userBusinessWsUrl(bool isFutures) = 0;
    // Logs in on the business socket and subscribes to algorithmic orders; throws when refused.
    virtual QCoro::Task<void> initUserBusinessWs(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                 bool isFutures, QString wsKey) = 0;
};

// An exchange service whose spot order and trade-clearing events are subscribed per symbol (HTX).
class SpotSymbolSubscriptionSupport
{
public:
    virtual ~SpotSymbolSubscriptionSupport();
    virtual QCoro::Task<void> syncSpotOrderSubscriptions(QStringList symbols, QString wsKey) = 0;
    virtual QCoro::Task<void> syncSpotTradeClearingSubscriptions(QStringList symbols, QString wsKey) = 0;
    // Forgets what was subscribed on a connection that is being closed.
    virtual void clearSpotOrderSubscriptions(const QString& wsKey) = 0;
    virtual void clearSpotTradeClearingSubscriptions(const QString& wsKey) = 0;
};

} // namespace morvi
