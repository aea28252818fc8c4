#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "support/blueprint_live_harness.h"

namespace morvi::test {

// Trade mounts run by the real live runtime manager on the manual clock: the engine, the runtime gateway, the
// order service and the Binance adapters against the fake Binance, the mounts in a real "mounts.json", the logs in
// real JSON-lines files and the live-order records in a real database. After settling, checks what the mounts did
// against the fake's ledger.
class BlueprintManagerHarness
{
public:
    BlueprintManagerHarness();
    ~BlueprintManagerHarness();
    bool ready() const { return m_ready; }

    BlueprintLiveHarness& live() { return *m_live; }
    FakeBinance& fake() { return m_live->fake(); }
    BinanceOrderHarness& binance() { return m_live->binance(); }
    BlueprintLiveRuntimeManager& manager() { return *m_manager; }
    BlueprintTradeMountService& store() { return *m_store; }
    const QString& blueprintFolder() const { return m_folderPath; }

    // A one-second timer that places a long limit order 5 % below the market on every pass.
    BlueprintDocument entryDocument() const { return m_entry; }
    // A live futures mount of the entry document on the harness account.
    BlueprintTradeMount liveMount(const QString& id) const;
    BlueprintTradeMount paperMount(const QString& id, BlueprintTradeMountMarketType market) const;

    bool start(const BlueprintTradeMount& mount, bool executeImmediately = true);
    bool start(const BlueprintDocument& document, const BlueprintTradeMount& mount, bool executeImmediately = true);
    void stop(const QString& mountId);
    // Runs a task of the manager to its end, letting time pass only while it waits.
    void run(QCoro::Task<void> task) { binance().run(std::move(task)); }
    // Moves the clock on in steps of at most one second, letting every pass that starts finish.
    void advance(qint64 ms);
    // Moves the clock on by ms and lets the app work in real time (bounded) until `until` holds, without
    // moving the clock further: a pass can be caught in the middle of an awaited call.
    bool advanceUntil(qint64 ms, const std::function<bool()>& until);
    // Lets the manager's work in flight finish (time passes only while it waits).
    void settle();
    // A new manager over the same store and log folder, as after an application restart; restores the mounts.
    void restartManager(std::vector<BlueprintDocument> documents);
    // The manager closed and destroyed at once, whatever its passes are waiting for.
    void dropManager();
    // The current account of the app (none: logged out).
    void setLoggedIn(bool loggedIn);

    // Client ids of the mount's orders at the exchange ("mrb_<mount key>_...").
    QStringList exchangeOrdersOf(const QString& mountId) const;
    // The order events of the mount's client ids as the order service published them, in order.
    QList<JsonObject> publishedOrderEventsOf(const QString& mountId) const;
    QList<JsonObject> queuedOrderEventsOf(const QString& mountId) const;
    QStringList logTypes(const QString& mountId) const;

    // After settle(): no client id sent twice; every record agrees with the ledger; every published order event of
    // a running mount queued once and in order with a growing "_seq"; "mounts.json" and the logs parse whole.
    QStringList violations();

private:
    bool m_ready = false;
    std::unique_ptr<BlueprintLiveHarness> m_live;
    QTemporaryDir m_folder;
    QString m_folderPath;
    std::unique_ptr<BlueprintTradeMountService> m_store;
    std::unique_ptr<BlueprintLiveRuntimeManager> m_manager;
    BlueprintDocument m_entry;
    bool m_loggedIn = true;
    QList<OrderServiceRuntimeEvent> m_published;
    // Where each mount's current run began in m_published.
    QHash<QString, qsizetype> m_runStart;
    QMetaObject::Connection m_events;
};

// The mount key of a mount id: its last eight letters and digits, lower case.
QString blueprintMountKey(const QString& mountId);

} // namespace morvi::test
