#pragma once

// The order service over the fake HTX with the real adapters and one stored account, for the cases that
// follow order writes through to what the fake holds and what the trader is shown.
#include "htx_fixture.h"

#include <optional>

#include "common/services/htx/htx_order_adapters.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

namespace morvi::test {

class HtxOrderServiceFixture : public HtxFixture
{
protected:
    void SetUp() override
    {
        HtxFixture::SetUp();
        prepareExchange();
        if (HasFatalFailure())
            return;
        manualClock();
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        m_orders->registerAdapter(std::make_shared<HtxFuturesAdapter>(), OrderMarketType::futures);
        m_orders->registerAdapter(std::make_shared<HtxSpotAdapter>(), OrderMarketType::spot);
        m_records = {Json(JsonObject{{"id", 1},
                                     {"platform", "HTX"},
                                     {"name", "main"},
                                     {"apiKey", key().toStdString()},
                                     {"apiSecret", secret().toStdString()},
                                     {"status", 1}})};
        m_orders->setAccountSource({.records = [this] { return m_records; }, .currentLoggedIn = {}, .withCredentials = {}});
        TradePlatformRouter::bindService<HtxService>(QStringLiteral("HTX"));
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("HTX"));
        HtxFixture::TearDown();
    }
    // Runs before the order service is made: where a case points the exchange elsewhere.
    virtual void prepareExchange() {}

    OrderService& orders() { return *m_orders; }
    static QString accountKey() { return QStringLiteral("HTX:id:1"); }
    OrderAccount account() const { return OrderService::toOrderAccount(m_records.front(), accountKey()); }
    // A submission whose look-ups wait on the clock: time moves only while nothing else is due.
    OrderResult submitStepping(const OrderRequest& r)
    {
        auto s = start(orders().submitOrderByAccountKey(accountKey(), r));
        for (int i = 0; i < 600 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 5))
                manualClock().advance(500);
        // What is left is the app's own work (its look-ups' answers): waited for without moving the
        // clock, however slow a busy machine makes it.
        EXPECT_TRUE(waitUntilDone(*s));
        return s->value.value_or(OrderResult());
    }
    // Waits for a started task on its own end; the bound only stops a task that never ends.
    template <class S>
    static bool waitUntilDone(const S& s)
    {
        return spinUntil([&] { return s.done; }, 600000);
    }
    // The row shown for a write of unknown outcome under its client id.
    std::optional<OrderRow> pendingRow(const QString& clientId, bool futures)
    {
        for (const OrderRow& r : (futures ? orders().futuresOpenOrders() : orders().spotOpenOrders()).accountRows(accountKey()))
            if (OrderRowRules::isTrue(r, "__outcomeUnknown") && OrderRowRules::trimmed(r, "clientOrderId") == clientId)
                return r;
        return std::nullopt;
    }

    QList<Json> m_records;

private:
    OrderService* m_orders = nullptr;
};

} // namespace morvi::test
