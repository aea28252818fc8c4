#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_platform_adapter.h"
#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "global/async_completer.h"
#include "global/json.h"

namespace morvi {

class OrderService;
class TradePlatformService;

// Writes whose outcome is unknown: looked up by client id with back-off, never sent again, kept
// across a quit, shown as pending rows until a row of the exchange resolves them.
class OrderOutcomes final
{
public:
    explicit OrderOutcomes(OrderService& service) : svc(service) {}

    // A write whose outcome is unknown, by client order id; never sent again while it is held.
    struct PendingOutcome
    {
        QString accountKey;
        OrderAccount account;
        OrderRequest request;
        qint64 sinceMs = 0;
        bool windowEnded = false;
        // Epoch ms from which the exchange no longer takes the write (its expiry passed); 0 when the
        // write carries no expiry the exchange enforces.
        qint64 expiresAtMs = 0;
    };
    // Margin past a write's expiry before a look-up that misses it proves it was not placed.
    static constexpr qint64 kExpiryMarginMs = 5'000;
    const QHash<QString, PendingOutcome>& pendingOutcomes() const { return m_pendingOutcomes; }
    // Writes sent and not yet answered, by client id.
    const QHash<QString, PendingOutcome>& awaitingAnswers() const { return m_awaitingAnswers; }
    // The write of a client id leaves: it is noted (and stored) until endAwaitingAnswer.
    void beginAwaitingAnswer(const QString& clientOrderId, PendingOutcome write);
    // The adapter returned (`answer`) or threw (none): the write is no longer awaited, and submissions
    // of the same client id that waited for it go on.
    void endAwaitingAnswer(const QString& clientOrderId, std::optional<OrderResult> answer);
    // A submission of a client id whose write is still awaited: waits for that write's end and gives
    // the adapter's answer, none when it threw.
    QCoro::Task<std::optional<OrderResult>> waitForAnswerOf(QString clientOrderId);
    // A submission of a client id whose earlier write is still unknown: one look-up, nothing sent.
    QCoro::Task<OrderResult> answerPendingOutcome(OrderPlatformAdapter* adapter, OrderAccount account,
                                                  OrderRequest request);
    // The cancel of a row shown for an unknown outcome: by its client id, then its look-up says what
    // happened (cancelled, filled, live, never placed, or still unknown).
    QCoro::Task<OrderResult> cancelPendingOutcomeRow(QString accountKey, OrderRow row);
    void dropPendingOutcome(const QString& clientOrderId, bool removeRow);
    // Pending rows the replaced rows do not resolve are kept; rows of the same client id resolve them.
    OrderRows keepPendingOutcomeRows(const QString& accountKey, OrderRows rows, bool spot);
    void notePendingOutcome(const OrderAccount& account, const OrderRequest& request, bool windowEnded);
    OrderResult outcomeUnknownResult(const OrderRequest& request, const std::optional<Json>& raw) const;
    // A row of the exchange (event or snapshot) with a pending client id resolves it.
    void resolvePendingOutcomeByRow(const OrderRow& row);
    // Looks the order of an unknown write up by its client id, with back-off, for the look-up
    // window; never sends it again. Unresolved: the "outcome unknown" result and a pending row.
    QCoro::Task<OrderResult> resolveUnknownOutcome(OrderPlatformAdapter* adapter, OrderAccount account,
                                                   OrderRequest request, OrderResult result);
    // Where writes still unknown are kept across a quit (client id, account key and the request,
    // never a credential); empty keeps nothing. Setting it restores what the file holds: those are
    // shown as unknown and looked up with the account's next refresh, before its lists are trusted.
    void setPendingOutcomeStorePath(const QString& path);
    // After a refresh: pending outcomes past their window are looked up once more.
    QCoro::Task<void> settlePendingOutcomes(OrderAccount account, bool isFutures);
    // False when the store could not be written: the previous file is kept, and the trader told.
    bool storePendingOutcomes() const;

private:
    // Not placed, proven: the write's expiry had passed when the look-up that missed it began.
    static bool provedNotPlaced(const PendingOutcome& p, qint64 lookupStartedAtMs);
    // Drops an outcome proven not placed and tells the trader which order it was.
    void settleNotPlaced(const QString& clientOrderId);
    QHash<QString, PendingOutcome> m_pendingOutcomes;
    QString m_pendingOutcomeStorePath;
    bool m_restoring = false;
    // Stored too, so a quit leaves them known as unknown.
    QHash<QString, PendingOutcome> m_awaitingAnswers;
    struct AnswerWait
    {
        std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
        std::optional<OrderResult> answer;
    };
    QHash<QString, std::shared_ptr<AnswerWait>> m_answerWaits;
    OrderService& svc;
};

} // namespace morvi
