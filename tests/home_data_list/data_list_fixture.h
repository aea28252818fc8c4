/*
 * Feeds the data-list controller from plain members that a test edits, so no exchange or real time
 * is involved. Raw JSON rows pass through the gateway, which turns them into unified orders and
 * positions on each call, so an edited row shows at the next read. The login, the stored accounts
 * and the refresh pass reach the controller through callbacks that read the fixture's current
 * members. Refresh passes run on the manual clock and finish only as a test advances it.
 */
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/trading/trading_snapshot.h"
#include "common/utils/account_key_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {

// Snapshot rows the test sets, as the order service's gateway hands them over.
class ScriptedSnapshotGateway final : public TradingSnapshotGateway
{
public:
    std::vector<JsonObject> positions;
    std::vector<JsonObject> futuresOrders;
    std::vector<JsonObject> spotOrders;

    std::vector<UnifiedOrder> spotOpenOrders() const override { return orders(OrderMarketType::spot, spotOrders); }
    std::vector<UnifiedOrder> futuresOpenOrders() const override
    {
        return orders(OrderMarketType::futures, futuresOrders);
    }
    std::vector<UnifiedPosition> futuresPositions() const override
    {
        std::vector<UnifiedPosition> out;
        for (const JsonObject& r : positions)
            out.push_back(UnifiedPosition::fromRaw(r));
        return out;
    }
    // The account key is ignored: rows of every account come back, so narrowing them to the login
    // account is left to the caller.
    TradingSnapshot buildSnapshot(const QString&) const override
    {
        return {spotOpenOrders(), futuresOpenOrders(), futuresPositions()};
    }
    TradingSnapshot buildCurrentAccountSnapshot() const override { return buildSnapshot({}); }
    std::optional<QString> resolveCurrentAccountKey() const override { return std::nullopt; }
    TradingSnapshotComparison compareSnapshot(const std::optional<QString>&) const override { return {}; }

private:
    static std::vector<UnifiedOrder> orders(OrderMarketType type, const std::vector<JsonObject>& rows)
    {
        std::vector<UnifiedOrder> out;
        for (const JsonObject& r : rows)
            out.push_back(UnifiedOrder::fromRaw(type, r));
        return out;
    }
};

// The controller on a manual clock with a login account the test can change.
class DataListFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Clock::setInstance(&clock);
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        // Set before the controller is built, so each test starts in futures mode.
        config->marketMode().set(QStringLiteral("Futures"));
        controller = std::make_unique<HomeDataListController>();
        controller->setSnapshotGateway(&gateway);
        controller->setAccountSource({
            .currentLoggedIn = [this] { return login; },
            .accounts = [this] { return accounts; },
            .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; },
            .refreshFutures = [this](OrderAccount a) -> QCoro::Task<void> {
                // Recorded before the throw and the wait, so a pass counts as soon as it starts,
                // even one that fails.
                refreshed << a.accountKey;
                if (refreshThrows)
                    throw std::runtime_error("refresh failed");
                co_await sleepFor(passMs);
            },
        });
    }
    void TearDown() override
    {
        // The controller goes first, while the registry's services and the clock it was built with
        // still exist.
        controller.reset();
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
    }

    // Stores "main" on Binance and logs it in; returns its account key.
    QString logIn(const char* name = "main", int id = 1)
    {
        const Json account = JsonObject{{"id", id}, {"platform", "Binance"}, {"name", name}, {"status", 1},
                                        {"message", ""}, {"apiKey", "k"}, {"apiSecret", "s"}};
        // Each call appends, so a second login keeps the earlier account in the list and only
        // replaces the current one.
        accounts.append(account);
        login = account;
        return AccountKeyUtils::resolve(account);
    }
    static JsonObject position(const QString& accountKey, const char* symbol, double qty = 0.3, Json time = Json(0))
    {
        // The side follows the sign while qty keeps it: -1 gives SELL with qty -1, and 0 also
        // gives SELL.
        return JsonObject{{"platform", "Binance"}, {"accountKey", toStd(accountKey)}, {"account", "main"},
                          {"symbol", symbol}, {"side", qty > 0 ? "BUY" : "SELL"}, {"positionSide", "BOTH"},
                          {"qty", qty}, {"time", time}};
    }

    ManualClock clock;
    // Owned by the registry, so it dangles once TearDown resets that.
    ConfigService* config = nullptr;
    ScriptedSnapshotGateway gateway;
    std::unique_ptr<HomeDataListController> controller;
    std::optional<Json> login;
    QList<Json> accounts;
    QStringList refreshed;
    bool refreshThrows = false;
    // Length of one refresh pass in manual-clock milliseconds; advancing by 1000 ends a pass
    // started at the default.
    qint64 passMs = 1000;
};

} // namespace morvi::test
