#pragma once

#include <map>
#include <optional>
#include <set>

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"
#include "global/clock.h"
#include "global/json.h"

namespace morvi {

class HtxContractMeta;
class HtxService;

// The TP/SL orders of HTX swap accounts: read every 3 s while the account holds a position, and
// written into the futures open orders, from which the positions take their TP/SL.
class HtxTpSlPoll : public QObject
{
public:
    HtxTpSlPoll(HtxService& service, HtxContractMeta& meta) : m_service(service), m_meta(meta) {}

    // Switches the account's TP/SL polling on (a first read at once) or off (its TP/SL rows cleared).
    void syncTpSlPollingByHasPosition(const QString& accountKey, bool hasPosition);
    bool isTpSlPolling(const QString& accountKey) const;
    // A tick of the account is running (its reads not yet answered).
    bool isTpSlPollTickRunning(const QString& accountKey) const;
    QCoro::Task<void> runTpSlPollTick(QString accountKey);
    // The stored HTX account of a key with its credentials, or of credentials its key.
    QCoro::Task<std::optional<OrderAccount>> resolveOrderAccountByKey(QString accountKey);
    QCoro::Task<std::optional<QString>> findAccountKeyByCredential(QString apiKey, QString apiSecret);
    // The account's TP/SL orders read now: with `replace`, the request's contract's rows of the side
    // filter's leg are replaced by the exchange's; else each row is upserted. Then the positions' TP/SL.
    QCoro::Task<void> pullAndApplyCrossTpSlOpenOrdersNow(OrderAccount account, QString accountKey, bool replace,
                                                         QString sideFilter, OrderRequest request);
    // The request's mode (else its extras' "mode") names USDT/USDC, not COIN; else its symbol does.
    static bool isUsdtContract(const OrderRequest& request);
    // Upper-cased letters and digits only (btc-usdt gives BTCUSDT).
    static QString normalizeSymbolKey(const QString& symbol);
    // Every account's polling ends.
    void stop();

private:
    // The account's TP/SL orders; none when the read failed.
    QCoro::Task<std::optional<QList<Json>>> fetchTpSlOrders(QString apiKey, QString apiSecret, QString accountKey);
    // The account's futures open orders with its TP/SL rows replaced by `rows`.
    void replaceTpSlOpenOrders(const QString& accountKey, const QList<Json>& rows);

    HtxService& m_service;
    HtxContractMeta& m_meta;
    std::map<QString, ScopedTimer> m_tpSlPollTimers;
    std::set<QString> m_tpSlPollInFlight;
    std::map<QString, OrderAccount> m_tpSlPollAccounts;
    std::map<QString, QString> m_accountKeyByCredential;
};

} // namespace morvi
