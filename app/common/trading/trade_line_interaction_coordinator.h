#pragma once

#include <QSet>
#include <QStringList>

#include "common/trading/chart_trade_line_source.h"
#include "common/trading/trade_line_mutation_gateway.h"

namespace morvi {

// Identities of the orders and positions being changed right now, shared by every chart and table:
// one change per order at a time.
class TradeLineOrderLocks final
{
public:
    TradeLineOrderLocks() = delete;
    // The identity texts of a row: account key with each of its ids (order, client, algo, group).
    static QStringList identitiesOf(const TradeLineEntity& row);
    // False (nothing taken) when any identity is already held.
    static bool tryAcquire(const QStringList& identities);
    static void release(const QStringList& identities);
    static bool isHeld(const TradeLineEntity& row);

private:
    static QSet<QString>& held();
};

// Carries out what a user does with a chart's trade lines: a drag commit moves the order or its TP/SL,
// the remove button cancels the order or clears the one leg. Charts reach it as their ChartTradeLineSource.
class TradeLineInteractionCoordinator final : public ChartTradeLineSource
{
public:
    TradeLineInteractionCoordinator() = default;
    // Tests hand in their own use case; by default the registered TradeLineMutationGateway is used.
    explicit TradeLineInteractionCoordinator(TradeLineMutationUseCase* useCase)
        : m_useCase(useCase)
    {
    }

    QList<qix::QixTradeLine> buildLines(const TradeLineQuery& query) override;
    std::optional<TradeLineEntity> resolveOpenOrder(const qix::QixTradeLine& line, const TradeLineQuery& query) override;
    bool shouldSuppressPendingOverride(const qix::QixTradeLine& line, const TradeLineQuery& query) override;
    QCoro::Task<void> commitTradeLine(TradeLineInteractionContext context, QList<qix::QixTradeLine> lines,
                                      qix::QixTradeLineChangeDetails details,
                                      std::optional<qix::QixTradeLine> previousLine,
                                      TradeLineInteractionCallbacks callbacks) override;
    QCoro::Task<void> removeTradeLine(TradeLineInteractionContext context, QList<qix::QixTradeLine> lines,
                                      qix::QixTradeLineRemoveDetails details,
                                      TradeLineInteractionCallbacks callbacks) override;

    static double resolveCommittedTradeLinePrice(const OrderResult& result, double fallback);
    static bool shouldTrackPendingSpotOpenOrderTpSl(bool isFutures, bool isOpenOrderTarget, const QString& platform);
    // An error text as shown: without a leading "Exception: ".
    static QString displayError(const QString& text);

private:
    TradeLineMutationUseCase& useCase();
    QCoro::Task<void> commitLimit(TradeLineInteractionContext context, QList<qix::QixTradeLine> lines,
                                  qix::QixTradeLineChangeDetails details, qix::QixTradeLine lookup,
                                  TradeLineInteractionCallbacks callbacks);
    QCoro::Task<void> commitTpSl(TradeLineInteractionContext context, qix::QixTradeLineChangeDetails details,
                                 qix::QixTradeLine lookup, TradeLineInteractionCallbacks callbacks);
    QCoro::Task<void> clearTpSlTradeLine(TradeLineInteractionContext context, qix::QixTradeLineRemoveDetails details,
                                         TradeLineResolvedTarget target, TradeLineInteractionCallbacks callbacks);

    TradeLineMutationUseCase* m_useCase = nullptr;
    std::optional<TradeLineMutationUseCase> m_registered;
    TradeLineMutationGateway* m_registeredGateway = nullptr;
};

} // namespace morvi
