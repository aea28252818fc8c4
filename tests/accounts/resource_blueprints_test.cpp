// The blueprint folders and the trade mounts of the resource tree: what they list, their menus and keyboard
// targets, and the commands they hand to the editor and the live runtime.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>

#include "accounts/account_fixture.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "common/i18n/translation.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/utils/account_key_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/collapsible_tree.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/text_widget.h"
#include "global/clock.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "pages/home/resources/resource_management_page.h"

using namespace morvi;
using namespace morvi::test;

namespace {

BlueprintDocument document(const char* id, const char* name, const char* metadata = "{}")
{
    return BlueprintDocument(QString::fromLatin1(id), QString::fromLatin1(name), "1.0.0", 1, {}, {},
                             parseJson(metadata)->get_object());
}

BlueprintTradeMount mount(const char* id, BlueprintTradeMountStatus status, qint64 updatedAtMs = 0,
                          const char* accountKey = "", BlueprintTradeMountRuntimeMode mode = BlueprintTradeMountRuntimeMode::paper)
{
    BlueprintTradeMount::Fields f;
    f.id = QString::fromLatin1(id);
    f.accountKey = QString::fromLatin1(accountKey);
    f.accountPlatform = QStringLiteral("Binance");
    f.blueprintId = QStringLiteral("bp");
    f.blueprintName = QStringLiteral("Grid");
    f.symbol = QStringLiteral("BTCUSDT");
    f.status = status;
    f.runtimeMode = mode;
    f.updatedAtMs = updatedAtMs;
    return BlueprintTradeMount(f);
}

// The live runtime's commands, recorded.
class RecordingMountCommands final : public BlueprintMountCommands
{
public:
    QStringList calls;
    std::vector<BlueprintTradeMount> saved;
    bool startResult = true;

    QCoro::Task<bool> startTradeMount(QString id) override
    {
        calls << QStringLiteral("start:") + id;
        co_return startResult;
    }
    QCoro::Task<void> stopTradeMount(QString id) override
    {
        calls << QStringLiteral("stop:") + id;
        co_return;
    }
    QCoro::Task<void> saveTradeMount(BlueprintTradeMount m) override
    {
        calls << QStringLiteral("save:") + m.id();
        saved.push_back(m);
        co_return;
    }
    QCoro::Task<void> reloadTradeMountBlueprint(QString id) override
    {
        calls << QStringLiteral("reload:") + id;
        co_return;
    }
    QCoro::Task<void> deleteTradeMount(QString id) override
    {
        calls << QStringLiteral("delete:") + id;
        co_return;
    }
};

// The editor controller's operations, with a document list of its own.
class FakeEditor final : public BlueprintEditorOperations
{
public:
    std::vector<BlueprintDocument> documents;
    QStringList exportable;
    int loads = 0;

    void ensureBlueprintWorkspaceLoaded() override { ++loads; }
    std::optional<BlueprintDocument> blueprintById(const QString& id) override
    {
        for (const auto& d : documents)
            if (d.id() == id)
                return d;
        return std::nullopt;
    }
    bool canExportBlueprint(const QString& id) override { return exportable.contains(id); }
    QString blueprintDisplayName(const BlueprintDocument& d) override { return QStringLiteral("Shown ") + d.name(); }
    QStringList edits;
    void renameBlueprint(const QString& id, const QString& text) override { edits << "rename:" + id + ":" + text; }
    void deleteBlueprint(const QString& id) override { edits << "delete:" + id; }
    void importBlueprint() override {}
    void exportBlueprint(const QString&) override {}
    QString executionIntervalForDocument(const BlueprintDocument&) override { return QStringLiteral("15m"); }
    QString executionMarketTypeForDocument(const BlueprintDocument&) override { return QStringLiteral("futures"); }
    QString executionContractModeForDocument(const BlueprintDocument&) override { return QStringLiteral("USDT"); }
    double executionInitialCapitalForDocument(const BlueprintDocument&) override { return 1000; }
    int executionLeverageForDocument(const BlueprintDocument&) override { return 5; }
    QString backtestChartSymbolFor(const QString&) override { return {}; }
    QCoro::Task<bool> validateBacktestLaunchCompileFor(QString) override { co_return true; }
    QCoro::Task<bool> validateBlueprintTradeMountCompile(QString) override { co_return true; }
};

// The windows the tree opens, recorded.
class RecordingWindows final : public BlueprintResourceWindows
{
public:
    std::vector<BlueprintBacktestWindowArgs> backtests;
    std::vector<BlueprintTradeMountWindowArgs> mountWindows;
    std::vector<std::pair<QString, int>> dialogs;
    bool gate = true;

    QCoro::Task<void> openBacktestWindow(BlueprintBacktestWindowArgs args) override
    {
        backtests.push_back(args);
        co_return;
    }
    QCoro::Task<void> openTradeMountWindow(BlueprintTradeMountWindowArgs args) override
    {
        mountWindows.push_back(args);
        co_return;
    }
    QCoro::Task<void> showTradeMountDialog(QPointer<QWidget>, BlueprintTradeMount mount, int tab) override
    {
        dialogs.emplace_back(mount.id(), tab);
        co_return;
    }
    QCoro::Task<bool> passTradeMountPermissionGate(QPointer<QWidget>) override { co_return gate; }
    QCoro::Task<void> syncChartIntervalForDocument(BlueprintDocument, QString, QString) override { co_return; }
};

class ResourceBlueprintsTest : public AccountStoreFixture
{
protected:
    void SetUp() override
    {
        AccountStoreFixture::SetUp();
        Translation::ensureRegistered();
        auto& reg = ServiceRegistry::instance();
        workspace = &reg.put(std::make_unique<BlueprintWorkspaceService>());
        store = &reg.put(std::make_unique<BlueprintTradeMountService>(mountsDir.path()));
        await(store->load());
    }
    void TearDown() override
    {
        ResourceManagementShortcutBridge::setHandlers({});
        AccountStoreFixture::TearDown();
    }
    QString accountKey()
    {
        await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
        return AccountKeyUtils::resolve(service->accounts().front());
    }
    static QStringList idsOf(const QList<ContextMenuItem>& items)
    {
        QStringList out;
        for (const auto& i : items)
            out << i.id;
        return out;
    }

    QTemporaryDir mountsDir;
    BlueprintWorkspaceService* workspace = nullptr;
    BlueprintTradeMountService* store = nullptr;
};

} // namespace

TEST(ResourceBlueprintRules, QuickReplayRangeGoesBackByTheInterval)
{
    const QTimeZone zone("Europe/Berlin");
    struct Case
    {
        const char* interval;
        QDate today;
        QDate start;
    };
    const std::vector<Case> cases{
        {"1m", {2024, 5, 10}, {2024, 5, 7}},   {"5m", {2024, 5, 20}, {2024, 5, 5}},
        {"15m", {2024, 3, 31}, {2024, 2, 29}}, {"15m", {2023, 3, 31}, {2023, 2, 28}},
        {"30m", {2024, 5, 31}, {2024, 2, 29}}, {"1h", {2024, 1, 15}, {2023, 7, 15}},
        {"4h", {2024, 2, 29}, {2023, 2, 28}},  {"1d", {2024, 6, 1}, {2023, 6, 1}},
        {"1M", {2024, 6, 1}, {2024, 5, 1}},    {" 2h ", {2024, 6, 1}, {2024, 5, 1}},
        // days across the spring clock change still land on local midnight
        {"5m", {2024, 4, 5}, {2024, 3, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + " " + c.today.toString(Qt::ISODate).toStdString());
        const QDateTime now(c.today, QTime(14, 30), zone);
        const auto [end, start] = ResourceManagementPage::resolveQuickReplayRange(QString::fromLatin1(c.interval), now);
        EXPECT_EQ(end, QDateTime(c.today, QTime(23, 59, 59, 999), zone).toMSecsSinceEpoch());
        EXPECT_EQ(start, QDateTime(c.start, QTime(0, 0), zone).toMSecsSinceEpoch());
    }
}

TEST(ResourceBlueprintRules, MarketScopeDecidesWhichMarketsAMountMayUse)
{
    const std::vector<std::tuple<const char*, bool, bool>> cases{
        {R"({"projectMarketScope":" SPOT "})", true, false},
        {R"({"projectMarketScope":"futures"})", false, true},
        {R"({"marketScope":"contract"})", false, true},
        {R"({"projectMarketScope":"all","marketScope":"spot"})", true, true},
        {R"({"projectMarketScope":null,"marketScope":"spot"})", true, false},
        {R"({})", true, true},
    };
    for (const auto& [meta, spot, futures] : cases) {
        const BlueprintDocument d = document("d", "d", meta);
        EXPECT_EQ(ResourceManagementPage::blueprintSupportsMountMarket(d, QStringLiteral("spot")), spot) << meta;
        EXPECT_EQ(ResourceManagementPage::blueprintSupportsMountMarket(d, QStringLiteral("Futures")), futures) << meta;
    }
}

TEST(ResourceBlueprintRules, AnAccountListsItsMountsByStatusThenNewestFirst)
{
    Translation::ensureRegistered();
    const Json account = *parseJson(R"({"id":7,"platform":"Binance","name":"main"})");
    const QString key = AccountKeyUtils::resolve(account);
    const QList<BlueprintTradeMount> mounts{
        mount("stopped-old", BlueprintTradeMountStatus::stopped, 1, "Binance:id:7"),
        mount("running", BlueprintTradeMountStatus::running, 1, "Binance:id:7"),
        mount("stopped-new", BlueprintTradeMountStatus::stopped, 9, "Binance:id:7"),
        mount("error", BlueprintTradeMountStatus::error, 1, "Binance:id:7"),
        mount("paused", BlueprintTradeMountStatus::paused, 1, "Binance:id:7"),
        mount("other-account", BlueprintTradeMountStatus::running, 1, "Binance:id:8"),
        mount("no-account", BlueprintTradeMountStatus::stopped, 0),
    };
    QStringList ids;
    for (const auto& m : ResourceManagementPage::mountedBlueprintsForAccount(account, mounts, key))
        ids << m.id();
    EXPECT_EQ(ids, (QStringList{"running", "paused", "error", "stopped-new", "stopped-old", "no-account"}))
        << "a mount without an account belongs to the current account";
    ids.clear();
    for (const auto& m : ResourceManagementPage::mountedBlueprintsForAccount(account, mounts, QString()))
        ids << m.id();
    EXPECT_FALSE(ids.contains("no-account")) << "and to none without a current account";

    BlueprintTradeMount::Fields bare = mount("x", BlueprintTradeMountStatus::stopped).fields();
    bare.blueprintName = QStringLiteral("  ");
    bare.symbol = QString();
    bare.marketType = BlueprintTradeMountMarketType::spot;
    EXPECT_EQ(ResourceManagementPage::mountTitle(BlueprintTradeMount(bare)),
              lookUpText("blueprint") + "  -- / " + lookUpText("spot_label"));
    EXPECT_EQ(ResourceManagementPage::mountTitle(mount("y", BlueprintTradeMountStatus::running)),
              "Grid  BTCUSDT / " + lookUpText("futures_label"));
}

TEST_F(ResourceBlueprintsTest, TheTreeShowsBothFoldersAndTheMountsUnderTheirAccount)
{
    ResourceManagementPage page;
    EXPECT_EQ(page.tree()->shownIds().mid(2),
              (QStringList{"resource_blueprints_root", "resource_blueprints_local", "resource_blueprints_local_empty",
                           "resource_blueprints_market", "resource_blueprints_market_empty"}));

    workspace->setMarketDirectory(QStringLiteral("/data/blueprint/market"));
    workspace->replaceAll({document("a", "Alpha"), document("m", "Market one")},
                          {{"a", "/data/blueprint/a.qsvb"}, {"m", "/data/blueprint/market/m.qsvb"}});
    const QString key = accountKey();
    await(store->upsert(mount("run", BlueprintTradeMountStatus::running, 1, key.toUtf8().constData())));
    await(store->upsert(mount("bad", BlueprintTradeMountStatus::error, 1, key.toUtf8().constData())));
    const QStringList ids = page.tree()->shownIds();
    const qsizetype accountAt = ids.indexOf("resource_account_" + key);
    ASSERT_GE(accountAt, 0) << ids.join(' ').toStdString();
    EXPECT_EQ(ids.mid(accountAt + 1, 2), (QStringList{"resource_account_mount_run", "resource_account_mount_bad"}));
    EXPECT_EQ(ids.mid(accountAt + 3),
              (QStringList{"resource_blueprints_root", "resource_blueprints_local", "resource_blueprint_a",
                           "resource_blueprints_market", "resource_blueprint_m"}));

    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        page.resize(300, 360);
        page.setStyleSheet(QStringLiteral("background:#1E1E1E;"));
        page.show();
        page.grab().save(QDir(out).filePath(QStringLiteral("resource_blueprints.png")));
    }
}

TEST_F(ResourceBlueprintsTest, MenusAndKeyboardTargetsFollowTheNodeKind)
{
    auto& editor = ServiceRegistry::instance().put<BlueprintEditorOperations>(std::make_unique<FakeEditor>());
    static_cast<FakeEditor&>(editor).exportable = {"a"};
    ResourceManagementPage page;
    const BlueprintDocument local = document("a", "Alpha");
    const BlueprintDocument market = document("m", "Market");
    EXPECT_EQ(ResourceManagementPage::blueprintDisplayName(local), "Shown Alpha");
    EXPECT_EQ(idsOf(page.blueprintMenuItems(local, true)),
              (QStringList{"backtest", "mount_blueprint", "rename", "export", "import", "delete"}));
    EXPECT_EQ(idsOf(page.blueprintMenuItems(document("b", "Beta"), true)),
              (QStringList{"backtest", "mount_blueprint", "rename", "import", "delete"}));
    EXPECT_EQ(idsOf(page.blueprintMenuItems(market, false)), (QStringList{"backtest", "mount_blueprint", "rename", "delete"}));
    EXPECT_EQ(idsOf(page.blueprintFolderMenuItems()), QStringList{"import"});
    // Only Delete draws its icon in the accent colour.
    for (const ContextMenuItem& item : page.blueprintMenuItems(local, true))
        EXPECT_EQ(item.iconColor, item.id == "delete" ? std::optional<QRgb>(0xFFFF5714) : std::nullopt) << item.id.toStdString();

    const QStringList commands{"resource.blueprint.import",     "resource.blueprint.backtest",     "resource.blueprint.mount",
                               "resource.blueprint.rename",     "resource.blueprint.export",       "resource.delete",
                               "resource.blueprint_mount.toggle", "resource.blueprint_mount.reload", "resource.blueprint_mount.edit"};
    auto held = [&] {
        QStringList out;
        for (const QString& c : commands)
            if (ResourceManagementShortcutBridge::canExecute(c))
                out << c;
        return out;
    };
    page.setBlueprintFolderShortcutTarget();
    EXPECT_EQ(held(), QStringList{"resource.blueprint.import"});
    page.setBlueprintShortcutTarget(local, true);
    EXPECT_EQ(held(), (QStringList{"resource.blueprint.import", "resource.blueprint.backtest", "resource.blueprint.mount",
                                   "resource.blueprint.rename", "resource.blueprint.export", "resource.delete"}));
    page.setBlueprintShortcutTarget(market, false);
    EXPECT_EQ(held(), (QStringList{"resource.blueprint.backtest", "resource.blueprint.mount", "resource.blueprint.rename",
                                   "resource.delete"}));
    page.setMountedBlueprintShortcutTarget(mount("m1", BlueprintTradeMountStatus::stopped));
    EXPECT_EQ(held(), (QStringList{"resource.delete", "resource.blueprint_mount.toggle", "resource.blueprint_mount.reload",
                                   "resource.blueprint_mount.edit"}));

    EXPECT_EQ(idsOf(page.mountMenuItems(mount("m1", BlueprintTradeMountStatus::running))),
              (QStringList{"stop_mount", "reload_mount", "edit_mount", "mount_order_records", "delete_mount"}));
    EXPECT_EQ(idsOf(page.mountMenuItems(mount("m1", BlueprintTradeMountStatus::error))),
              (QStringList{"start_mount", "reload_mount", "edit_mount", "mount_order_records", "delete_mount"}));
}

TEST_F(ResourceBlueprintsTest, MountCommandsGoToTheRuntimeAndDoNothingWithoutIt)
{
    ResourceManagementPage page;
    // Nothing registered: the commands do nothing.
    await(page.handleToggleMountedBlueprint(mount("m1", BlueprintTradeMountStatus::stopped)));
    await(page.handleDeleteMountedBlueprint(mount("m1", BlueprintTradeMountStatus::stopped)));

    auto& commands = static_cast<RecordingMountCommands&>(
        ServiceRegistry::instance().put<BlueprintMountCommands>(std::make_unique<RecordingMountCommands>()));
    struct Case
    {
        const char* name;
        BlueprintTradeMount mount;
        QStringList calls;
    };
    BlueprintTradeMount confirmed = mount("live-ok", BlueprintTradeMountStatus::stopped, 5, "", BlueprintTradeMountRuntimeMode::live);
    confirmed = confirmed.copyWith({.riskConfig = JsonObject{{"liveConfirmed", true}}});
    const std::vector<Case> cases{
        {"a running mount is stopped", mount("run", BlueprintTradeMountStatus::running), {"stop:run"}},
        {"a paper mount starts without a confirmation", mount("paper", BlueprintTradeMountStatus::stopped), {"start:paper"}},
        {"a confirmed live mount starts", confirmed, {"start:live-ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands.calls.clear();
        await(page.handleToggleMountedBlueprint(c.mount));
        EXPECT_EQ(commands.calls, c.calls);
    }
    EXPECT_TRUE(commands.saved.empty());

    // A live mount not yet confirmed is stored confirmed, then started, without a question.
    page.resize(400, 400);
    page.show();
    const BlueprintTradeMount unconfirmed =
        mount("live", BlueprintTradeMountStatus::error, 5, "", BlueprintTradeMountRuntimeMode::live);
    commands.calls.clear();
    await(page.handleToggleMountedBlueprint(unconfirmed));
    EXPECT_EQ(commands.calls, (QStringList{"save:live", "start:live"}));
    EXPECT_TRUE(page.window()->findChildren<AppAlertDialog*>().isEmpty());
    ASSERT_EQ(commands.saved.size(), 1u);
    EXPECT_TRUE(commands.saved[0].liveConfirmationStored());
    EXPECT_GT(commands.saved[0].updatedAtMs(), 5);
    EXPECT_TRUE(commands.saved[0].lastError().isEmpty());

    // A start that fails without a reason says to try again later, titled with the mount.
    commands.startResult = false;
    QCoro::Task<void> failing = page.handleToggleMountedBlueprint(mount("fails", BlueprintTradeMountStatus::stopped));
    QStringList texts;
    const bool shown = spinUntil([&] {
        texts.clear();
        for (auto* alert : page.findChildren<AppAlertDialog*>())
        {
            for (auto* label : alert->findChildren<QLabel*>())
                texts << label->text();
            for (auto* label : alert->findChildren<TextWidget*>())
                texts << label->text();
        }
        return !texts.isEmpty();
    });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(texts.join('|').contains(lookUpText("please_retry_later"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.join('|').contains("Grid")) << texts.join('|').toStdString();
    for (auto* alert : page.findChildren<AppAlertDialog*>())
        for (QWidget* w = alert; w; w = w->parentWidget())
            if (auto* route = qobject_cast<OverlayDialogRoute*>(w)) {
                route->pop();
                break;
            }
    await(std::move(failing));
    commands.startResult = true;

    // The Delete key on a mount target deletes at once; the reload key reloads.
    commands.calls.clear();
    page.setMountedBlueprintShortcutTarget(mount("m2", BlueprintTradeMountStatus::running));
    await(ResourceManagementShortcutBridge::execute("resource.delete"));
    await(ResourceManagementShortcutBridge::execute("resource.blueprint_mount.reload"));
    await(ResourceManagementShortcutBridge::execute("resource.blueprint_mount.toggle"));
    EXPECT_EQ(commands.calls, (QStringList{"delete:m2", "reload:m2", "stop:m2"}));
}

TEST_F(ResourceBlueprintsTest, TheLoaderPutsThePackagesOnDiskInTheWorkspace)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkpath("template");
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(QDir(folder.path()).filePath("template")));
    QDir(folder.path()).mkpath("market");
    QFile broken(QDir(folder.path()).filePath("broken.qsvb"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a package");
    broken.close();
    const QString shipped = QDir(folder.path()).filePath("template/" + BundledBlueprintTemplates::fileNameFromPath(
                                                                          BundledBlueprintTemplates::assetPaths().front()));
    QFile::copy(shipped, QDir(folder.path()).filePath("market/copy.qsvb"));
    QFile::copy(shipped, QDir(folder.path()).filePath("mine.qsvb"));

    BlueprintWorkspaceLoader loader(folder.path());
    loader.ensureLoaded();
    // The templates are loaded (mounts made of them run) but listed in neither folder.
    ASSERT_EQ(workspace->localBlueprints().size(), 1u) << "the trader's own file only";
    EXPECT_EQ(workspace->filePathFor(workspace->localBlueprints().front().id()), QDir(folder.path()).filePath("mine.qsvb"));
    EXPECT_EQ(workspace->marketBlueprints().size(), 1u);
    QSet<QString> ids;
    int templates = 0;
    for (const BlueprintDocument& d : workspace->documents) {
        ids.insert(d.id());
        templates += workspace->isTemplateBlueprint(d.id()) ? 1 : 0;
    }
    EXPECT_EQ(templates, 5);
    EXPECT_EQ(ids.size(), 7) << "packages sharing an id are told apart";
}

// A tree built for the window's first frame leaves the editor's workspace load (it decodes every
// package) to the turn after that frame; built for later, it asks at once.
TEST_F(ResourceBlueprintsTest, TheEditorsWorkspaceLoadWaitsForTheFirstFrameWhenAsked)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    auto& editor = static_cast<FakeEditor&>(
        ServiceRegistry::instance().put<BlueprintEditorOperations>(std::make_unique<FakeEditor>()));
    {
        ResourceManagementPage page(nullptr, ResourceManagementPage::WorkspaceLoad::afterFirstFrame);
        EXPECT_EQ(editor.loads, 0);
        EXPECT_TRUE(page.tree()->shownIds().contains("resource_blueprints_local"));
        clock.runFrame();
        EXPECT_GT(editor.loads, 0);
    }
    editor.loads = 0;
    {
        ResourceManagementPage page(nullptr, ResourceManagementPage::WorkspaceLoad::now);
        EXPECT_GT(editor.loads, 0);
    }
    // A tree closed before the frame asks for nothing afterwards.
    editor.loads = 0;
    {
        auto page = std::make_unique<ResourceManagementPage>(nullptr, ResourceManagementPage::WorkspaceLoad::afterFirstFrame);
        page.reset();
        clock.runFrame();
        EXPECT_EQ(editor.loads, 0);
    }
    ServiceRegistry::instance().remove<BlueprintEditorOperations>();
    Clock::setInstance(nullptr);
}

namespace {

class FakeChart final : public ChartWindowPresentationModel
{
public:
    FakeChart(QString symbol, QString market)
        : m_symbol(std::move(symbol))
        , m_market(std::move(market))
    {
    }
    QString symbol() const override { return m_symbol; }
    QString marketType() const override { return m_market; }
    QString mode() const override { return QStringLiteral("home"); }

private:
    QString m_symbol;
    QString m_market;
};

} // namespace

TEST_F(ResourceBlueprintsTest, TheFocusedChartIsATargetOnlyForAMarketTheBlueprintSupports)
{
    auto& bridge = ServiceRegistry::instance().put(std::make_unique<HomePresentationBridgeService>());
    struct Case
    {
        const char* name;
        const char* symbol;
        const char* market;
        const char* active;
        const char* scope;
        std::optional<FocusedChartMountTarget> target;
    };
    const std::vector<Case> cases{
        {"the active chart's symbol, normalised", "btc-usdt", "Spot", "k1", "{}",
         FocusedChartMountTarget{"k1", QString(), "spot", "BTCUSDT"}},
        {"a contract blueprint on a spot chart has none", "BTCUSDT", "Spot", "k1", R"({"marketScope":"contract"})",
         std::nullopt},
        {"a contract blueprint on a futures chart", "eth_usdt", "Futures", "k1", R"({"marketScope":"contract"})",
         FocusedChartMountTarget{"k1", QString(), "futures", "ETHUSDT"}},
        {"a blank symbol has none", "  ", "Futures", "k1", "{}", std::nullopt},
        {"no active chart has none", "BTCUSDT", "Futures", " ", "{}", std::nullopt},
        {"an active key no chart has", "BTCUSDT", "Futures", "k9", "{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChart chart(QString::fromLatin1(c.symbol), QString::fromLatin1(c.market));
        HomeChartPresentation p;
        p.chartWindowsSnapshot = [&] { return std::vector<ChartWindowModelRef>{&chart}; };
        p.activeChartWindowKey = [&] { return QString::fromLatin1(c.active); };
        p.chartWindowKey = [](ChartWindowModelRef) { return QStringLiteral("k1"); };
        bridge.registerChartPresentation(p);
        EXPECT_EQ(ResourceManagementPage::focusedChartMountTarget(document("d", "d", c.scope)), c.target);
        bridge.unregisterChartPresentation();
    }
}

TEST_F(ResourceBlueprintsTest, TheBacktestAndMountWindowsOpenWithTheBlueprintsSettings)
{
    ResourceManagementPage page;
    auto& windows = static_cast<RecordingWindows&>(
        ServiceRegistry::instance().put<BlueprintResourceWindows>(std::make_unique<RecordingWindows>()));
    const BlueprintDocument futuresOnly = document("f", "Fut", R"({"projectMarketScope":"futures"})");
    // Without the editor nothing opens.
    await(page.openBlueprintBacktest(futuresOnly));
    await(page.openBlueprintTradeMount(futuresOnly, true));
    EXPECT_TRUE(windows.backtests.empty());
    EXPECT_TRUE(windows.mountWindows.empty());

    ServiceRegistry::instance().put<BlueprintEditorOperations>(std::make_unique<FakeEditor>());
    await(page.openBlueprintBacktest(futuresOnly));
    ASSERT_EQ(windows.backtests.size(), 1u);
    const BlueprintBacktestWindowArgs& b = windows.backtests[0];
    EXPECT_EQ(b.blueprintId, "f");
    EXPECT_EQ(b.blueprintName, "Shown Fut");
    EXPECT_EQ(b.symbol, "BTCUSDT") << "a blueprint never replayed";
    EXPECT_EQ(b.interval, "15m");
    EXPECT_EQ(b.marketType, "futures");
    EXPECT_EQ(b.contractMode, "USDT");
    EXPECT_EQ(b.leverage, 5);
    const auto [end, start] = ResourceManagementPage::resolveQuickReplayRange("15m");
    EXPECT_EQ(b.endTimeMs, end);
    EXPECT_EQ(b.startTimeMs, start);

    // The focused chart presets the mount window only for a market the blueprint supports.
    auto& bridge = ServiceRegistry::instance().put(std::make_unique<HomePresentationBridgeService>());
    FakeChart spot(QStringLiteral("BTC-USDT"), QStringLiteral("Spot"));
    HomeChartPresentation p;
    p.chartWindowsSnapshot = [&] { return std::vector<ChartWindowModelRef>{&spot}; };
    p.activeChartWindowKey = [] { return QStringLiteral("k1"); };
    p.chartWindowKey = [](ChartWindowModelRef) { return QStringLiteral("k1"); };
    bridge.registerChartPresentation(p);
    await(page.openBlueprintTradeMount(futuresOnly, true));
    await(page.openBlueprintTradeMount(document("a", "All"), true));
    await(page.openBlueprintTradeMount(document("a", "All"), false));
    windows.gate = false;
    await(page.openBlueprintTradeMount(document("a", "All"), true));
    bridge.unregisterChartPresentation();
    ASSERT_EQ(windows.mountWindows.size(), 3u) << "a closed gate opens nothing";
    EXPECT_FALSE(windows.mountWindows[0].symbol) << "a futures blueprint on a spot chart";
    EXPECT_EQ(windows.mountWindows[1].symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(windows.mountWindows[1].marketType, QStringLiteral("spot"));
    EXPECT_EQ(windows.mountWindows[1].sourceChartWindowKey, QStringLiteral("k1"));
    EXPECT_FALSE(windows.mountWindows[2].symbol) << "the menu's mount does not use the focused chart";

    // Editing a mount opens its editor on the second tab.
    await(page.handleEditMountedBlueprint(mount("m1", BlueprintTradeMountStatus::running)));
    ASSERT_EQ(windows.dialogs.size(), 1u);
    EXPECT_EQ(windows.dialogs[0], (std::pair<QString, int>{"m1", 1}));
}

TEST_F(ResourceBlueprintsTest, RenameAndDeleteGoThroughTheirDialogs)
{
    ResourceManagementPage page;
    page.resize(400, 400);
    page.show();
    auto& editor = static_cast<FakeEditor&>(
        ServiceRegistry::instance().put<BlueprintEditorOperations>(std::make_unique<FakeEditor>()));
    const BlueprintDocument doc = document("a", "Alpha");
    auto dialog = [&]() -> AppAlertDialog* {
        AppAlertDialog* found = nullptr;
        spinUntil([&] {
            const auto all = page.findChildren<AppAlertDialog*>();
            found = all.isEmpty() ? nullptr : all.last();
            return found != nullptr;
        });
        return found;
    };
    auto closed = [&] {
        return spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page.findChildren<AppAlertDialog*>().isEmpty();
        });
    };

    // Rename: the input holds the display name; Save hands the typed text to the editor.
    QCoro::Task<void> rename = page.showRenameBlueprintDialog(doc);
    AppAlertDialog* renameDialog = dialog();
    ASSERT_TRUE(renameDialog);
    auto* input = renameDialog->findChild<QLineEdit*>("rename_blueprint_input");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->text(), "Shown Alpha");
    input->setText("Beta");
    QTest::mouseClick(renameDialog->confirmButton(), Qt::LeftButton);
    await(std::move(rename));
    ASSERT_TRUE(closed());

    // Delete: cancelled, nothing; confirmed, the editor deletes.
    QCoro::Task<void> kept = page.showDeleteBlueprintConfirmDialog(doc);
    AppAlertDialog* first = dialog();
    ASSERT_TRUE(first && first->cancelButton());
    QTest::mouseClick(first->cancelButton(), Qt::LeftButton);
    await(std::move(kept));
    ASSERT_TRUE(closed());
    QCoro::Task<void> gone = page.showDeleteBlueprintConfirmDialog(doc);
    AppAlertDialog* second = dialog();
    ASSERT_TRUE(second);
    QTest::mouseClick(second->confirmButton(), Qt::LeftButton);
    await(std::move(gone));
    EXPECT_EQ(editor.edits, (QStringList{"rename:a:Beta", "delete:a"}));
}
