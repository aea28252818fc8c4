/*
 * Gives market list tests a row builder and a fixture with the actual settings, database, stream
 * and command services, kept in temporary folders. SetUp empties the registry and fills it anew,
 * so a test starts without services or handlers left by an earlier one. Database calls and
 * commands are asynchronous, and the helpers wait for them, so tests read as plain sequences.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market/stream_service.h"
#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_service.h"
#include "common/shortcuts/window_shortcuts.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_price_target.h"
#include "support/async_wait.h"

namespace morvi::test {

// Text is stored as given, without trimming or change of case, so tests can pass untidy symbols. A
// missing value stays nullopt and is not turned into 0 or an empty string.
inline SymbolModel marketRow(QString symbol, std::optional<QString> prefix, std::optional<QString> suffix,
                             std::optional<double> price, std::optional<double> change,
                             std::optional<double> quoteVolume = std::nullopt, std::optional<QString> mode = std::nullopt)
{
    SymbolModel m;
    m.symbol = std::move(symbol);
    m.prefix = std::move(prefix);
    m.suffix = std::move(suffix);
    m.latestPrice = price;
    m.priceChangePercent = change;
    m.quoteVolume = quoteVolume;
    m.mode = std::move(mode);
    return m;
}

// Settings, the real database in a temporary folder, the market list and the command layer.
class MarketViewFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        // Both variables are set before any service is built, so a path that a service takes from
        // them lies inside the test's own folders.
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        auto& reg = ServiceRegistry::instance();
        reg.reset();
        reg.put(std::make_unique<CommandService>(), true);
        reg.put(std::make_unique<ShortcutService>(), true);
        registerWindowShortcuts();
        config = &reg.put(std::make_unique<ConfigService>());
        db = &reg.put(std::make_unique<DatabaseService>());
        await(db->init());
        stream = &reg.put(std::make_unique<StreamService>());
        MarketPriceShortcutBridge::setHandlers({});
        MarketRowWindowOpeners::instance() = {};
    }
    void TearDown() override
    {
        // processEvents on its own can leave deleteLater objects waiting, so their deletion is
        // forced here, while the services they may use still exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        MarketRowWindowOpeners::instance() = {};
        MarketPriceShortcutBridge::setHandlers({});
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
    }
    static void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i)
            QApplication::processEvents();
    }
    QStringList storedFavorites(const QString& mode)
    {
        return await(db->getFavoriteSymbols(mode));
    }
    static bool runCommand(const QString& id)
    {
        if (!MarketPriceShortcutBridge::canExecute(id))
            return false;
        await(MarketPriceShortcutBridge::execute(id));
        return true;
    }

    QTemporaryDir program;
    QTemporaryDir appData;
    // The registry owns these; they are valid from SetUp until the reset in TearDown.
    ConfigService* config = nullptr;
    DatabaseService* db = nullptr;
    StreamService* stream = nullptr;
};

} // namespace morvi::test
