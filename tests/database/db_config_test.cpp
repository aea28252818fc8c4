/*
 * Checks how text stored in the database becomes typed settings. The parser tests feed list texts
 * straight to DbConfigService; the others run on a real database in a temporary program folder,
 * with the services held in the ServiceRegistry. Rows have to be written before a service's init,
 * because init is what reads them. A restart is played by registering a new OrderConfigService
 * while the database service stays open.
 */
#include "db_test_support.h"

#include "common/services/config_service.h"
#include "common/services/db_config_service.h"
#include "common/services/order_config_service.h"
#include "global/service_registry.h"

namespace morvi::test {
namespace {

using MapList = QList<QMap<QString, QString>>;

// Single-quoted lists are accepted as well as JSON ones, and a number becomes its text, so 42
// gives "42". Blank text, an object or an unclosed list gives an empty list instead of an error.
TEST(DbConfigParse, StringLists)
{
    const struct
    {
        const char* value;
        QStringList expected;
    } cases[] = {
        {"['BTCUSDT', 'ETHUSDT']", {"BTCUSDT", "ETHUSDT"}},
        {"[\"BTCUSDT\", 42]", {"BTCUSDT", "42"}},
        {"", {}},
        {"   ", {}},
        {"{'a': 1}", {}},
        {"[unclosed", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DbConfigService::parseStringList(QString::fromUtf8(c.value)), c.expected) << c.value;
}

// An entry counts only with a non-empty symbol and a mode, and other keys are dropped. In the
// second case three entries go in and one comes out: the first has no mode, the last is no object,
// and ETHUSDT loses its x.
TEST(DbConfigParse, MapLists)
{
    const struct
    {
        const char* value;
        MapList expected;
    } cases[] = {
        {"[{'symbol':'BTCUSDT','mode':'USDT'}]", {{{"symbol", "BTCUSDT"}, {"mode", "USDT"}}}},
        {"[{'symbol':'BTCUSDT'},{'symbol':'ETHUSDT','mode':'COIN','x':1}, 'text']",
         {{{"symbol", "ETHUSDT"}, {"mode", "COIN"}}}},
        {"[{'symbol':'','mode':'USDT'}]", {}},
        {"not json", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DbConfigService::parseMapList(QString::fromUtf8(c.value)), c.expected) << c.value;
}

// Registers the services and opens the database, but leaves the init of both config services to
// the tests, so that they can change rows and settings first. The service used here is the
// registered one; the m_service of the base class stays empty.
class DbConfigTest : public DbTestBase
{
protected:
    void SetUp() override
    {
        // The base class sets the folder variables, which must be in place before the database is
        // opened below.
        DbTestBase::SetUp();
        auto& registry = ServiceRegistry::instance();
        registry.put<ConfigService>(std::make_unique<ConfigService>());
        registry.put<DatabaseService>(std::make_unique<DatabaseService>());
        registry.put<DbConfigService>(std::make_unique<DbConfigService>());
        registry.put<OrderConfigService>(std::make_unique<OrderConfigService>());
        await(DatabaseService::to().init());
    }
    void TearDown() override
    {
        // The registry is reset while the temporary folders and their variables still stand; the
        // base class clears the variables afterwards.
        ServiceRegistry::instance().reset();
        DbTestBase::TearDown();
    }
    // Inserts the row or overwrites the one with the same key, so it also works on the default
    // rows. The conflict clause relies on key being unique in the table.
    void setConfig(const QString& key, const QString& value)
    {
        const QVariantList binds{key, value};
        await(DatabaseService::to().execute(
            "INSERT INTO configs (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            binds));
    }
    void setOrderConfig(const QString& name, const QString& value)
    {
        await(DatabaseService::to().upsertOrderConfig(name, value));
    }
    // A fresh OrderConfigService over the same file, as after a restart.
    OrderConfigService& reloadedOrderConfig()
    {
        auto& registry = ServiceRegistry::instance();
        registry.put<OrderConfigService>(std::make_unique<OrderConfigService>());
        await(OrderConfigService::to().init());
        return OrderConfigService::to();
    }
};

TEST_F(DbConfigTest, DefaultRowsAreCopiedIntoTheSettings)
{
    ConfigService& config = find<ConfigService>();
    // Both values differ from the default rows, so the checks below can pass only if init
    // overwrote them.
    config.marketMode().set("Spot");
    config.defaultDataSource().set("OKX");
    DbConfigService* self = await(DbConfigService::to().init());
    EXPECT_EQ(self, &DbConfigService::to());
    EXPECT_EQ(config.marketMode().value(), "Futures");
    EXPECT_EQ(config.defaultDataSource().value(), "Binance");
    EXPECT_EQ(config.chartSymbols().value(), (QStringList{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"}));
    ASSERT_EQ(config.futuresChartSymbols().value().size(), 4);
    EXPECT_EQ(config.futuresChartSymbols().value()[3], (QMap<QString, QString>{{"symbol", "XRPUSDT"}, {"mode", "USDT"}}));
}

// An empty table leaves the settings alone, but once it holds a row, a missing key gets its
// default. A list that cannot be parsed keeps the old value and is not taken as an empty list.
TEST_F(DbConfigTest, EmptyTableAppliesNothingAndMalformedListsKeepTheirValues)
{
    ConfigService& config = find<ConfigService>();
    config.marketMode().set("Spot");
    config.chartSymbols().set({"KEEP"});
    await(DatabaseService::to().execute("DELETE FROM configs"));
    await(DbConfigService::to().init());
    EXPECT_EQ(config.marketMode().value(), "Spot");

    setConfig("marketMode", "Spot");
    setConfig("chartSymbols", "[broken");
    await(DbConfigService::to().init());
    EXPECT_EQ(config.chartSymbols().value(), QStringList{"KEEP"});
    EXPECT_EQ(config.defaultDataSource().value(), "Binance") << "a missing row gives the default";
}

// Text that is no number falls back to 0 for the account model and 10 for the lever. A negative
// number is still a number, so "-5" arrives as -5 without being limited.
TEST_F(DbConfigTest, OrderConfigValuesAndFallbacks)
{
    const struct
    {
        const char* accountModel;
        const char* lever;
        int expectedModel;
        int expectedLever;
    } cases[] = {
        {"1", "20", 1, 20},
        {"x", "abc", 0, 10},
        {"0", "-5", 0, -5},
    };
    for (const auto& c : cases) {
        // The key has three c's, and the service reads the row under exactly this name: with
        // another spelling the first case would give the fallback 0, not 1.
        setOrderConfig("acccount_model", c.accountModel);
        setOrderConfig("lever", c.lever);
        OrderConfigService& s = reloadedOrderConfig();
        EXPECT_EQ(s.accountModel().value(), c.expectedModel) << c.accountModel;
        EXPECT_EQ(s.lever().value(), c.expectedLever) << c.lever;
        // The map keeps the stored text, so it holds "abc" while the lever reads 10.
        EXPECT_EQ(s.orderConfigMap().value().value("lever"), QString::fromUtf8(c.lever));
    }
}

TEST_F(DbConfigTest, UpdatesAreWrittenThroughAndSurviveARestart)
{
    OrderConfigService& s = reloadedOrderConfig();
    EXPECT_EQ(s.lever().value(), 10);
    EXPECT_EQ(s.accountModel().value(), 0);
    await(s.updateLever(20));
    await(s.updateAccountModel(1));
    EXPECT_EQ(s.orderConfigMap().value().value("lever"), "20");

    // The new instance knows nothing of the updates made through s, so 20 and 1 can only have come
    // from the database.
    OrderConfigService& again = reloadedOrderConfig();
    EXPECT_EQ(again.lever().value(), 20);
    EXPECT_EQ(again.accountModel().value(), 1);
}

} // namespace
} // namespace morvi::test
