#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "common/services/database_service.h"
#include "support/binance_order_harness.h"

namespace morvi::test {

// Live passes of a small blueprint through the engine, the runtime gateway, the real order service
// and the Binance adapters against the fake Binance, on the manual clock; the live-order records in
// a real database. After settling, checks the records and the strategy's orders against the ledger.
class BlueprintLiveHarness
{
public:
    static constexpr const char* kMountId = "mount_harness_0001";
    static constexpr const char* kSymbol = "BTCUSDT";

    BlueprintLiveHarness();
    ~BlueprintLiveHarness();
    bool ready() const { return m_ready; }

    BinanceOrderHarness& binance() { return *m_binance; }
    FakeBinance& fake() { return m_binance->fake(); }
    BlueprintRuntimeGatewayService& gateway() { return *m_gateway; }
    DatabaseService& database() { return *m_db; }
    BlueprintRuntimeGatewayContext context() const;

    // A timer-driven long limit entry below the market, and a timer-driven cancel-all.
    std::shared_ptr<const CompiledBlueprint> entryBlueprint() const { return m_entry; }
    std::shared_ptr<const CompiledBlueprint> cancelAllBlueprint() const { return m_cancelAll; }

    // One live pass of the mount at the clock's time plus a second; the state carries over. The
    // intents of the pass, each "status reason clientOrderId".
    QStringList pass(const std::shared_ptr<const CompiledBlueprint>& blueprint);
    void setAutoTrading(bool on);
    // A resting order placed by hand (not by the mount); its client id.
    QString placeManualOrder();

    // The records of the mount, newest first.
    std::vector<Json> records();
    // Violations of the live invariants after settle(); empty when all hold.
    QStringList violations();
    void settle() { m_binance->settle(); }

private:
    void pushCandles();

    bool m_ready = false;
    QTemporaryDir m_program;
    QTemporaryDir m_appData;
    std::unique_ptr<BinanceOrderHarness> m_binance;
    DatabaseService* m_db = nullptr;
    std::shared_ptr<BlueprintRuntimeGatewayService> m_gateway;
    std::unique_ptr<BlueprintRuntimeService> m_engine;
    std::shared_ptr<const CompiledBlueprint> m_entry;
    std::shared_ptr<const CompiledBlueprint> m_cancelAll;
    BlueprintRuntimeState m_state;
    // Every intent the gateway saw, with its outcome.
    struct Seen
    {
        QString intentId;
        QString clientOrderId;
        QString status;
        QString orderType;
        bool autoTradingOff = false;
    };
    QList<Seen> m_seen;
    QStringList m_manual;
    bool m_autoTrading = true;
    int m_manualSeq = 0;
};

} // namespace morvi::test
