#pragma once

#include <map>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

class HtxContractMeta;
class HtxPositionHints;
class HtxService;
class HtxTpSlPoll;
class HtxUserData;

// Account queries of HTX: open orders, histories and positions of spot and swap accounts. They
// throw when a request failed, so a failure never reads as an empty account.
class HtxAccountQueries : public QObject
{
public:
    HtxAccountQueries(HtxService& service, HtxUserData& user, HtxContractMeta& meta, HtxPositionHints& hints,
                      HtxTpSlPoll& tpsl)
        : m_service(service), m_user(user), m_meta(meta), m_hints(hints), m_tpsl(tpsl)
    {
    }

    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret);
    // The leverage of each contract of the cross account (code with and without dashes); empty on failure.
    QCoro::Task<QHash<QString, double>> crossLeverageByContract(QString apiKey, QString apiSecret, QStringList codes);
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase, QString apiSecret);
    QCoro::Task<QList<Json>> fetchFuturesOpenOrderRows(QString apiKey, QString apiSecret, bool forceRelation,
                                                       qint64 relationMissTtlMs);
    // Fills the TP/SL prices of primary orders from the relation query (cached per account and order).
    QCoro::Task<void> attachRelationTpSl(QString apiKey, QString apiSecret, QList<Json>& rows, bool forceRefresh,
                                         qint64 missTtlMs);
    // The relation TP/SL answers kept are forgotten.
    void clearCache();

private:
    // Contracts the trigger and TP/SL histories are asked for: the swap charts', the account rows',
    // the normal history's.
    QStringList historyContractCodes(const QList<Json>& historyRows, bool chartsOnly = false) const;
    // The exchange's USDT and USDC contract codes (swap_contract_info); none when it cannot be read.
    QCoro::Task<QStringList> contractCodesFromApi(QString base);

    HtxService& m_service;
    HtxUserData& m_user;
    HtxContractMeta& m_meta;
    HtxPositionHints& m_hints;
    HtxTpSlPoll& m_tpsl;
    struct RelationTpSl
    {
        double takeProfit = 0;
        double stopLoss = 0;
        qint64 expiresAtMs = 0;
    };
    std::map<QString, RelationTpSl> m_relationTpSlCache;
};

} // namespace morvi
