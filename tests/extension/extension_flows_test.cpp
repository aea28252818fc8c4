#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "accounts/backend_session.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/stored_blueprint_documents.h"
#include "common/i18n/translation.h"
#include "blueprint_core/services/file_codec.h"
#include "common/services/database_service.h"
#include "common/widgets/input_widget.h"
#include "blueprint_app/marketplace/extension_service.h"
#include "pages/extension/extension_controller.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "support/qstring_printer.h"
#include "support/async_wait.h"
#include "support/fake_market.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

// One message shown by the controller, kept so that its title and text can still be compared after
// the action has ended. The members stand in the order of the prompt's arguments, message before
// title, because the recorder fills them by position.
struct Alert
{
    QString message;
    QString title;
    AppAlertType type;
};

// gtest builds a new fixture object for each test, so the folder, the alerts and the confirmations
// start empty. The registry and the environment belong to the process and have to be put back by
// hand in TearDown.
class ExtensionFlows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        // Set before a service is built, so that paths derived from the program folder lead into
        // the temporary directory.
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        blueprintFolder = program.filePath("data/blueprint");
        market = blueprintFolder + "/market";
        // mkpath makes the parent folders too, so blueprintFolder also exists afterwards; the
        // uninstall test writes a file straight into it.
        QDir().mkpath(market);
        session = std::make_unique<BackendSession>();
        // Gives the three entries ext-1 to ext-3 that the tests address by pid. It has to come
        // before loadMarket below, or the first list would lack them.
        session->backend.market.seed(3);
        auto& reg = ServiceRegistry::instance();
        reg.put(std::make_unique<DatabaseService>());
        reg.put(std::make_unique<ExtensionService>());
        // The registry owns the service and put returns a reference to it, so the fixture can keep
        // a plain pointer that stays valid until the registry is reset.
        workspace = &reg.put(std::make_unique<BlueprintWorkspaceService>());
        mounts = &reg.put(std::make_unique<BlueprintTradeMountService>(blueprintFolder));
        // Awaited so that loading the stored mounts is over before a test adds its own.
        await(mounts->load());
        controller = &reg.put(std::make_unique<ExtensionController>());
        controller->setWorkspace(std::make_unique<MarketWorkspace>(blueprintFolder));
        // The first prompt records an alert, the second answers a question at once, so no dialog
        // has to be clicked. Both capture the fixture, which outlives the controller because
        // TearDown resets the registry while the fixture's members still exist.
        controller->setPrompts({[this](const QString& m, const QString& t, AppAlertType type) { alerts.push_back({m, t, type}); },
                                [this](QString message, QString, QString) -> QCoro::Task<bool> {
                                    // Just the message is kept, one entry per question. The size
                                    // of the list therefore tells how often the user was asked,
                                    // and an empty list proves that an action stopped before its
                                    // question.
                                    confirmations << message;
                                    co_return confirmAnswer;
                                }});
        // Awaited here so that item() finds its entries from the first line of a test.
        await(controller->loadMarket(false));
    }
    void TearDown() override
    {
        // The services go first, while the session and its backend are still alive for them. From
        // here on workspace, mounts and controller point to nothing.
        ServiceRegistry::instance().reset();
        session.reset();
        qunsetenv("MORVI_PROGRAM_DIR");
    }
    FakeBackend& backend() { return session->backend; }
    // Returns a copy out of the current list. The tests call it again after an action because an
    // earlier copy keeps its old installed state and version. An unknown pid marks the test as
    // failed but lets it run on with an empty item.
    MarketExtension item(const QString& pid)
    {
        for (const MarketExtension& e : controller->state.marketItems)
            if (e.pid == pid)
                return e;
        ADD_FAILURE() << "no item " << pid.toStdString();
        return {};
    }
    // Hidden files are listed too, so a leftover with a dotted name would spoil a comparison.
    // Sorting by name makes the result comparable with a fixed list.
    QStringList marketFiles() const { return QDir(market).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // Builds the mount from JSON and returns once it is stored. No blueprint version is given
    // here, so a test that depends on one reads it back through mount().
    void addMount(const QString& id, const QString& blueprintId, const char* status)
    {
        JsonObject m;
        m["id"] = toStd(id);
        m["blueprintId"] = toStd(blueprintId);
        m["status"] = status;
        m["symbol"] = "BTCUSDT";
        await(mounts->upsert(BlueprintTradeMount::fromJson(m)));
    }
    // Gives a copy of the mount as it is now, or nothing when the id is gone. The uninstall test
    // uses that empty result as its proof of removal; dereferencing it is right only for a mount
    // the test knows to exist.
    std::optional<BlueprintTradeMount> mount(const QString& id)
    {
        for (const BlueprintTradeMount& m : mounts->mounts)
            if (m.id() == id)
                return m;
        return std::nullopt;
    }
    // Yields an empty string when nothing was shown, so a comparison fails normally instead of
    // reading from an empty vector. It can't tell which action raised the alert, so a test that
    // expects the same title twice clears the list in between.
    QString lastAlertTitle() const { return alerts.empty() ? QString() : alerts.back().title; }

    // Declared first and therefore destroyed last; the folder and its files are deleted with it,
    // after TearDown has run.
    QTemporaryDir program;
    QString blueprintFolder;
    QString market;
    std::unique_ptr<BackendSession> session;
    // These three are borrowed from the registry and must not be deleted here.
    BlueprintWorkspaceService* workspace = nullptr;
    BlueprintTradeMountService* mounts = nullptr;
    ExtensionController* controller = nullptr;
    std::vector<Alert> alerts;
    QStringList confirmations;
    // Read at the moment a question is asked, since the prompt captures the fixture and not the
    // value.
    bool confirmAnswer = true;
};

} // namespace

TEST_F(ExtensionFlows, InstallMarksTheItemAndPutsTheFileInTheWorkspace)
{
    ASSERT_EQ(controller->state.marketItems.size(), 3u);
    await(controller->downloadAndInstallUserExtension(item("ext-1")));
    EXPECT_EQ(lastAlertTitle(), "Install Successful");
    // The file name is made of title, pid and version: "Grid Bot", "ext-1" and "1.0.0" give "Grid
    // Bot-ext-1-v1.0.0.blueprint". Comparing the whole list also shows that no second file was
    // left behind.
    EXPECT_EQ(marketFiles(), QStringList{"Grid Bot-ext-1-v1.0.0.blueprint"});
    EXPECT_TRUE(item("ext-1").installed);
    EXPECT_EQ(item("ext-1").currentVersion, "1.0.0");
    // The installed document's id is the pid with a prefix, so ext-1 becomes market_ext-1, not the
    // id the package came with.
    EXPECT_TRUE(workspace->isMarketBlueprint("market_ext-1"));
    // An empty id means that no list action is running any more. If it stayed set, the next action
    // on this extension would be refused.
    EXPECT_TRUE(controller->state.actionItemId.value().isEmpty());
    // The installed state is the local file's, whatever the server says.
    QFile::remove(market + "/Grid Bot-ext-1-v1.0.0.blueprint");
    // The file was deleted behind the controller's back, so its state can change only if the
    // reload looks at the folder again.
    await(controller->loadMarket(true));
    EXPECT_FALSE(item("ext-1").installed);
}

TEST_F(ExtensionFlows, InstalledFilesAreMarketBlueprintsAtTheNextStart)
{
    await(controller->downloadAndInstallUserExtension(item("ext-1")));
    // What the next start reads: the workspace loader and the mount restore.
    BlueprintWorkspaceService next;
    // This service stands outside the registry and is filled from the folder alone, so nothing the
    // controller left in memory can make the check pass.
    BlueprintWorkspaceLoader::loadInto(next, blueprintFolder);
    EXPECT_TRUE(next.isMarketBlueprint("market_ext-1"));
    // A second reader of the same folder, separate from the workspace loader. Both have to come to
    // the id market_ext-1, or a mount restored at the start would miss its blueprint.
    const std::vector<BlueprintDocument> stored = loadStoredBlueprintDocuments(blueprintFolder);
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const BlueprintDocument& d) { return d.id() == "market_ext-1"; }));
}

TEST_F(ExtensionFlows, OneActionAtATimePerExtension)
{
    const MarketExtension ext = item("ext-2");
    // Started but not awaited, so it is still under way when the next call comes. The returned
    // handle is kept because its done flag is the way to learn that the action has ended.
    auto first = startVoid(controller->downloadAndInstallUserExtension(ext));
    // Puts the extension straight into the state, which makes the detail view's install a second
    // way to reach the same ext-2.
    controller->state.selectedItem.set(ext);
    await(controller->installSelectedExtension());  // refused: the list action on it runs
    // Turns the event loop until the first install ends; counting requests earlier could miss a
    // download still to come. One request and one file then show that the second call added
    // nothing.
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_EQ(backend().requestsTo("/api/user/extend/download/ext-2").size(), 1);
    EXPECT_EQ(marketFiles().size(), 1);
}

TEST_F(ExtensionFlows, TheSelectedItemsActionsRunOnlyWhereTheyApply)
{
    const QString download = QStringLiteral("/api/user/extend/download/ext-1");
    // Takes a fresh copy from the list before each step, so that whether an action applies is
    // judged by the present installed state and not by the one before the last action.
    auto select = [&] { controller->state.selectedItem.set(item("ext-1")); };
    // Not installed: nothing to upgrade or uninstall.
    select();
    await(controller->upgradeSelectedExtension());
    await(controller->uninstallSelectedExtension());
    // Neither a question nor a removal request: both actions ended before they reached the user or
    // the server.
    EXPECT_TRUE(confirmations.isEmpty());
    EXPECT_TRUE(backend().market.removals.isEmpty());
    await(controller->installSelectedExtension());
    EXPECT_EQ(marketFiles(), QStringList{"Grid Bot-ext-1-v1.0.0.blueprint"});
    // The selected item's actions have a busy flag of their own, beside actionItemId. It is
    // checked after each action that did its work, since a flag left on would keep the buttons
    // busy.
    EXPECT_FALSE(controller->state.isActionLoading.value());
    // Installed: installing again downloads nothing.
    select();
    await(controller->installSelectedExtension());
    // The count covers the whole test, so 1 is the request of the first install and the second
    // call made none.
    EXPECT_EQ(backend().requestsTo(download).size(), 1);
    backend().market.publish("ext-1", "1.1.0");
    // Publishing changes just the backend; the controller learns of version 1.1.0 through this
    // reload.
    await(controller->loadMarket(true));
    select();
    await(controller->upgradeSelectedExtension());
    // One name in the list proves two things, that 1.1.0 was written and that the 1.0.0 file was
    // removed.
    EXPECT_EQ(marketFiles(), QStringList{"Grid Bot-ext-1-v1.1.0.blueprint"});
    EXPECT_FALSE(controller->state.isActionLoading.value());
    select();
    await(controller->uninstallSelectedExtension());
    EXPECT_EQ(backend().market.removals, QStringList{"ext-1"});
    EXPECT_TRUE(marketFiles().isEmpty());
    EXPECT_FALSE(controller->state.isActionLoading.value());
    EXPECT_TRUE(controller->state.actionItemId.value().isEmpty());
}

TEST_F(ExtensionFlows, UpgradeRebindsStoppedMountsAndRefusesRunningOnes)
{
    await(controller->downloadAndInstallUserExtension(item("ext-1")));
    addMount("m-stopped", "market_ext-1", "stopped");
    backend().market.publish("ext-1", "1.1.0");
    await(controller->loadMarket(true));
    // The installed version is 1.0.0 and the listed one is now 1.1.0. The stopped mount added
    // above doesn't stand in the way of canUpgradeExtension.
    ASSERT_TRUE(item("ext-1").hasUpdate());
    ASSERT_TRUE(controller->canUpgradeExtension(item("ext-1")));

    // A running mount blocks the upgrade, before any question.
    addMount("m-running", "market_ext-1", "running");
    await(controller->upgradeUserExtension(item("ext-1")));
    EXPECT_EQ(lastAlertTitle(), "Extension In Use");
    EXPECT_TRUE(confirmations.isEmpty());
    EXPECT_EQ(marketFiles(), QStringList{"Grid Bot-ext-1-v1.0.0.blueprint"});

    // Stopped again: the confirmation counts the mounts; the upgrade keeps the id and follows the mounts.
    await(mounts->updateStatus("m-running", BlueprintTradeMountStatus::stopped));
    await(controller->upgradeUserExtension(item("ext-1")));
    ASSERT_EQ(confirmations.size(), 1);
    // m-stopped and m-running are both bound to market_ext-1 and both stopped by now, which makes
    // 2.
    EXPECT_TRUE(confirmations[0].contains("2 stopped mounts")) << confirmations[0].toStdString();
    EXPECT_EQ(lastAlertTitle(), "Upgrade Successful");
    EXPECT_EQ(marketFiles(), QStringList{"Grid Bot-ext-1-v1.1.0.blueprint"});
    EXPECT_TRUE(workspace->isMarketBlueprint("market_ext-1"));
    // Read anew through mount(), because the upgrade changes the service's list and not a copy
    // taken earlier.
    EXPECT_EQ(mount("m-stopped")->blueprintVersion(), "1.1.0");
    EXPECT_EQ(item("ext-1").currentVersion, "1.1.0");
    EXPECT_FALSE(item("ext-1").hasUpdate());
    // Reads the stored file itself, so the new version is shown to be saved and not just held in
    // memory. The quotes in the searched text make it match a whole JSON string.
    QFile stored(blueprintFolder + "/mounts.json");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains("\"1.1.0\""));
}

TEST_F(ExtensionFlows, LoggingInShowsTheListsOfTheLoggedInUser)
{
    ASSERT_TRUE(controller->state.installedItems.isEmpty());
    // Noted as a number before the change, so the test doesn't depend on how many categories the
    // fake market starts with.
    const std::size_t categoriesBefore = controller->state.categoryItems.size();
    // What the backend answers once the user is in.
    backend().market.categories.append(QJsonObject{{"id", "c-mine"}, {"title", "Mine"}});
    // Category and pid are added after the fixture's first load, so they can show up only through
    // a new request.
    backend().market.userPids = {"ext-2"};
    // A login flips the flag (the watcher reloads), then the login dialog asks for both refreshes.
    session->auth->token().set(QStringLiteral("tok"));
    // The token is set before the flag, because flipping the flag starts the reload and its
    // requests should already find the token.
    session->auth->isLoggedIn().set(true);
    auto full = startVoid(ExtensionController::refreshIfAvailable());
    auto panel = startVoid(ExtensionController::refreshInstalledPanelIfAvailable());
    // Both handles and the loading flag are needed: the reload begun by the login watcher has no
    // handle here, and isLoading is the one sign of its end.
    ASSERT_TRUE(spinUntil([&] { return full->done && panel->done && !controller->state.isLoading.value(); }));
    EXPECT_EQ(controller->state.categoryItems.size(), categoriesBefore + 1);
    const auto& installed = controller->state.installedItems;
    EXPECT_TRUE(std::any_of(installed.begin(), installed.end(), [](const MarketExtension& e) { return e.pid == "ext-2"; }));
    // Up to three refreshes overlap here. The count staying at 3 shows that each replaces the list
    // rather than adding to it.
    EXPECT_EQ(controller->state.marketItems.size(), 3u);
}

TEST_F(ExtensionFlows, AMountStartedDuringTheDownloadIsLeftOnItsVersion)
{
    await(controller->downloadAndInstallUserExtension(item("ext-1")));
    addMount("m-1", "market_ext-1", "stopped");
    // Kept from the mount itself, to compare with after the upgrade.
    const QString mountedVersion = mount("m-1")->blueprintVersion();
    backend().market.publish("ext-1", "1.1.0");
    await(controller->loadMarket(true));
    ASSERT_TRUE(controller->canUpgradeExtension(item("ext-1")));
    // The mount starts while the new package is on its way, after both checks around the question: the
    // upgrade goes on, and only stopped mounts are brought onto the new version.
    const FakeMarket::Entry* entry = backend().market.entry("ext-1");
    ASSERT_TRUE(entry);
    // A copy of the package, which the handler below holds by value, so the answer doesn't depend
    // on the fake market's entry.
    const QByteArray bytes = entry->package;
    const QString route = backend().market.packageRoute("ext-1");
    // Takes over the package's address. The handler runs when the download request arrives, which
    // is after the confirmation, and starts the mount before it answers with the unchanged bytes.
    // It must return a reply directly, so the status change is started and not awaited.
    backend().route(route, [this, bytes](const auto&) {
        startVoid(mounts->updateStatus("m-1", BlueprintTradeMountStatus::running));
        return FakeHttpServer::Reply::withStatus(200, bytes);
    });
    // Drops the alert of the first install, so that the last one can come only from the upgrade.
    alerts.clear();
    await(controller->upgradeUserExtension(item("ext-1")));
    EXPECT_EQ(confirmations.size(), 1);
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().title, "Upgrade Successful");
    // Shows that the handler really ran, and so that the mount was started during the download;
    // without this the version check below could pass for the wrong reason.
    EXPECT_EQ(backend().requestsTo(route).size(), 1);
    EXPECT_EQ(mount("m-1")->blueprintVersion(), mountedVersion);
}

TEST_F(ExtensionFlows, UninstallRemovesOnlyItsStoppedMountsAndMarketFiles)
{
    await(controller->downloadAndInstallUserExtension(item("ext-1")));
    // The user's own blueprint, its mount, and one that merely shares the extension's pid.
    QFile own(blueprintFolder + "/mine.qsvb");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write(marketPackageBytes("ext-1", "Mine", "0.1.0"));
    own.close();
    // Path and document are both registered under the id ext-1, equal to the extension's pid. An
    // uninstall that matched by the bare pid would take the user's file and its mount along.
    workspace->setFilePath("ext-1", blueprintFolder + "/mine.qsvb", false);
    workspace->addDocument(*BlueprintFileCodecService().decodeDocumentBytes(marketPackageBytes("ext-1", "Mine", "0.1.0")).document);
    addMount("m-own", "ext-1", "stopped");
    addMount("m-other", "someone_else", "stopped");
    addMount("m-ext", "market_ext-1", "running");

    // Running: refused, nothing touched.
    await(controller->uninstallUserExtension(item("ext-1")));
    EXPECT_EQ(lastAlertTitle(), "Extension In Use");
    ASSERT_FALSE(alerts.empty());
    // The title "Extension In Use" is shared with the refused upgrade, so the message text is what
    // tells the two refusals apart.
    EXPECT_EQ(alerts.back().message, lookUpText("extension_in_use_message")) << "not the upgrade's words";
    EXPECT_TRUE(backend().market.removals.isEmpty());

    // Started while the question is open: refused after it.
    await(mounts->updateStatus("m-ext", BlueprintTradeMountStatus::stopped));
    // setPrompts takes both prompts at once, so the alert recorder is handed over again. The new
    // question starts the mount before it answers yes, which forces a second look at the mounts
    // after the answer.
    controller->setPrompts({[this](const QString& m, const QString& t, AppAlertType type) { alerts.push_back({m, t, type}); },
                            [this](QString, QString, QString) -> QCoro::Task<bool> {
                                const QString id = QStringLiteral("m-ext");
                                co_await mounts->updateStatus(id, BlueprintTradeMountStatus::running);
                                co_return true;
                            }});
    // The refusal before this one had the same title and would satisfy the next check by itself.
    alerts.clear();
    await(controller->uninstallUserExtension(item("ext-1")));
    EXPECT_EQ(lastAlertTitle(), "Extension In Use");
    EXPECT_EQ(marketFiles().size(), 1);

    // The server refuses: nothing local goes.
    await(mounts->updateStatus("m-ext", BlueprintTradeMountStatus::stopped));
    controller->setPrompts({[this](const QString& m, const QString& t, AppAlertType type) { alerts.push_back({m, t, type}); },
                            [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; }});
    // Queued for one request: this uninstall gets the refusal in the body's code, and the next one
    // reaches the fake market's own answer.
    backend().enqueue("/api/user/extend/delete/ext-1", Reply::json(R"({"code":500})"));
    await(controller->uninstallUserExtension(item("ext-1")));
    EXPECT_EQ(lastAlertTitle(), "Uninstall Failed");
    // Mount and file are still there, so the server is asked before local data is removed. The
    // other order would leave the user without the files while the server still lists the
    // extension.
    EXPECT_TRUE(mount("m-ext"));
    EXPECT_EQ(marketFiles().size(), 1);

    await(controller->uninstallUserExtension(item("ext-1")));
    // A single entry also confirms that none of the three earlier attempts was recorded as a
    // removal.
    EXPECT_EQ(backend().market.removals, QStringList{"ext-1"});
    EXPECT_FALSE(mount("m-ext"));
    EXPECT_TRUE(mount("m-own"));
    EXPECT_TRUE(mount("m-other"));
    EXPECT_TRUE(marketFiles().isEmpty());
    EXPECT_TRUE(QFile::exists(blueprintFolder + "/mine.qsvb"));
    EXPECT_FALSE(item("ext-1").installed);
}

TEST_F(ExtensionFlows, HostileDescriptorsAreRefusedWithAClearMessage)
{
    const struct
    {
        const char* url;
    } cases[] = {{"file:///etc/passwd"}, {"http://example.com/p.qsvb"}};
    // The one failure message, the refusal's reason below it.
    auto failedWith = [](const char* reasonKey) {
        // The expected alert is built the way the user sees it: the general failure text, an empty
        // line, then the reason.
        return lookUpText("extension_install_failed_message") + "\n\n" + lookUpText(reasonKey);
    };
    for (const auto& c : cases) {
        // Changed on the fake market's own entry without a reload of the list, as the download
        // address is asked for at install time.
        backend().market.entry("ext-3")->downloadUrl = QString::fromLatin1(c.url);
        alerts.clear();
        await(controller->downloadAndInstallUserExtension(item("ext-3")));
        ASSERT_EQ(alerts.size(), 1u) << c.url;
        EXPECT_EQ(alerts[0].title, "Install Failed");
        EXPECT_EQ(alerts[0].message, failedWith("extension_install_refused_address"));
        EXPECT_TRUE(marketFiles().isEmpty());
    }
    // A package that is not what its extension says.
    backend().market.entry("ext-3")->downloadUrl.clear();
    // The package is offered as ext-3 but its metadata names ext-1.
    backend().market.entry("ext-3")->package = marketPackageBytes("x", "X", "1.0.0", {{"marketExtendPid", "ext-1"}});
    // Publishes the changed entry, so that the served bytes and the listed digest agree again and
    // the install gets as far as the identity check.
    backend().market.put(*backend().market.entry("ext-3"));
    alerts.clear();
    await(controller->downloadAndInstallUserExtension(item("ext-3")));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, failedWith("extension_install_refused_identity"));
    EXPECT_TRUE(marketFiles().isEmpty());
    // Bytes other than those the backend lists for the version (the served package left as it was).
    backend().market.entry("ext-3")->package = marketPackageBytes("strategy_ext-3", "Other", "1.0.0");
    alerts.clear();
    await(controller->downloadAndInstallUserExtension(item("ext-3")));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, failedWith("extension_install_refused_hash"));
    EXPECT_TRUE(marketFiles().isEmpty());
}

TEST_F(ExtensionFlows, FiltersSearchSelectionAndComments)
{
    EXPECT_EQ(controller->categories(), (QStringList{"__all__", "Trend", "Grid", "Risk"}));
    EXPECT_EQ(controller->marketTypes(), (QStringList{"__all__", "Spot", "Futures"}));
    controller->setCategory("Grid");
    ASSERT_EQ(controller->visibleMarketExtensions().size(), 1u);
    EXPECT_EQ(controller->visibleMarketExtensions()[0].pid, "ext-2");
    // An empty category lifts the filter. The Spot check below finds two items, which the Grid
    // filter with its single item could not give.
    controller->setCategory("");
    controller->setMarketType("Spot");
    EXPECT_EQ(controller->visibleMarketExtensions().size(), 2u);  // spot and all
    controller->setMarketType("__all__");
    controller->searchController()->setText("  breakout ");
    EXPECT_EQ(controller->visibleMarketExtensions().size(), 3u);  // typing alone filters nothing
    controller->submitSearch();
    ASSERT_EQ(controller->visibleMarketExtensions().size(), 1u);
    // A text passed directly is used in place of the field's. Blanks are trimmed to nothing, which
    // ends the search and brings all three items back.
    controller->submitSearch(QString("   "));
    EXPECT_EQ(controller->visibleMarketExtensions().size(), 3u);

    // A filter that no longer exists falls back after a reload.
    controller->setCategory("Gone");
    await(controller->loadMarket(true));
    EXPECT_EQ(controller->state.selectedCategory.value(), "__all__");

    await(controller->selectExtension(item("ext-1")));
    // The comments load apart from the detail, under their own flag, so awaiting the selection is
    // not enough to count them.
    ASSERT_TRUE(spinUntil([&] { return !controller->state.isCommentsLoading.value(); }));
    ASSERT_TRUE(controller->selectedExtension());
    EXPECT_TRUE(controller->selectedExtension()->detail.contains("## Grid Bot"));
    EXPECT_EQ(controller->state.comments.size(), 1u);
    // The long description survives a reload of the list.
    await(controller->loadMarket(true));
    EXPECT_TRUE(controller->selectedExtension()->detail.contains("## Grid Bot"));

    // Rating: the backend records it; the user's comment shows at once.
    session->auth->token().set(QStringLiteral("tok"));
    // The comment is trimmed before it is shown: "  Solid  " becomes "Solid". The score of 4
    // reaches the backend unchanged.
    EXPECT_TRUE(await(controller->submitExtensionScore("  Solid  ", item("ext-1"), 4)));
    ASSERT_EQ(backend().market.scores.size(), 1);
    EXPECT_EQ(backend().market.scores[0].score, 4);
    // The user's own comment comes first in the list. With the one loaded before, that makes 2; a
    // local copy added beside the backend's would make 3.
    EXPECT_EQ(controller->state.comments[0].details, "Solid");
    EXPECT_EQ(controller->state.comments.size(), 2u);  // no local duplicate of the listed one

    controller->closeDetail();
    EXPECT_FALSE(controller->selectedExtension());
    // The id is trimmed as well, so " ext-2 " opens ext-2.
    await(controller->openExtensionDetailById(" ext-2 "));
    ASSERT_TRUE(controller->selectedExtension());
    EXPECT_EQ(controller->selectedExtension()->pid, "ext-2");
    alerts.clear();
    await(controller->openExtensionDetailById("nope"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, lookUpText("extension_not_found_title"));
}

TEST(ExtensionQuickBacktest, LookBackRanges)
{
    auto startOf = [](const char* interval, QDate today) {
        // The returned pair holds the end first and the start second, both in milliseconds. They
        // are read back as local time and compared with local dates, so the test is not tied to
        // one time zone.
        return QDateTime::fromMSecsSinceEpoch(ExtensionController::resolveQuickReplayRange(interval, today).second);
    };
    // One month back from 31 March would be 31 February; it is cut to the month's last day, 28
    // February in 2026. The 2h case below gives the same date.
    EXPECT_EQ(startOf("15m", QDate(2026, 3, 31)), QDateTime(QDate(2026, 2, 28), QTime(0, 0)));
    // One-minute bars get three days, 31 minus 3 being 28 March, and daily bars further down get a
    // whole year.
    EXPECT_EQ(startOf("1m", QDate(2026, 3, 31)), QDateTime(QDate(2026, 3, 28), QTime(0, 0)));
    EXPECT_EQ(startOf("2h", QDate(2026, 3, 31)), QDateTime(QDate(2026, 2, 28), QTime(0, 0)));
    EXPECT_EQ(startOf("1d", QDate(2026, 1, 15)), QDateTime(QDate(2025, 1, 15), QTime(0, 0)));
    const auto end = ExtensionController::resolveQuickReplayRange("15m", QDate(2026, 3, 31)).first;
    // The range ends with the last millisecond of the given day, so the day itself is included.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(end), QDateTime(QDate(2026, 3, 31), QTime(23, 59, 59, 999)));
}

namespace {

// The editor's execution entry point as the editor registers it: records what the backtest window is opened with.
class RecordingEditor final : public BlueprintEditorOperations
{
public:
    void ensureBlueprintWorkspaceLoaded() override {}
    std::optional<BlueprintDocument> blueprintById(const QString&) override { return std::nullopt; }
    bool canExportBlueprint(const QString&) override { return false; }
    QString blueprintDisplayName(const BlueprintDocument& d) override { return MarketWorkspace::blueprintDisplayName(d); }
    void renameBlueprint(const QString&, const QString&) override {}
    void deleteBlueprint(const QString&) override {}
    void importBlueprint() override {}
    void exportBlueprint(const QString&) override {}
    // The fixed answers from here on have to reappear in the window's arguments, among them 1h,
    // USDT and the leverage of 3.
    QString executionIntervalForDocument(const BlueprintDocument&) override { return QStringLiteral("1h"); }
    QString executionMarketTypeForDocument(const BlueprintDocument&) override { return QStringLiteral("futures"); }
    QString executionContractModeForDocument(const BlueprintDocument&) override { return QStringLiteral("USDT"); }
    double executionInitialCapitalForDocument(const BlueprintDocument&) override { return 5000; }
    int executionLeverageForDocument(const BlueprintDocument&) override { return 3; }
    // No symbol comes from a chart. The test still expects BTCUSDT, so the controller has to get
    // it elsewhere.
    QString backtestChartSymbolFor(const QString&) override { return QString(); }
    QCoro::Task<bool> validateBacktestLaunchCompileFor(QString id) override
    {
        // Keeps the id and lets the launch go on; an answer of false would stand for a blueprint
        // that doesn't compile.
        validated << id;
        co_return true;
    }
    QCoro::Task<bool> validateBlueprintTradeMountCompile(QString) override { co_return true; }
    QStringList validated;
};

// Keeps the arguments of a backtest window in place of opening one; the other operations end at
// once without an effect.
class RecordingWindows final : public BlueprintResourceWindows
{
public:
    QCoro::Task<void> openBacktestWindow(BlueprintBacktestWindowArgs args) override
    {
        opened.push_back(args);
        co_return;
    }
    QCoro::Task<void> openTradeMountWindow(BlueprintTradeMountWindowArgs) override { co_return; }
    QCoro::Task<void> showTradeMountDialog(QPointer<QWidget>, BlueprintTradeMount, int) override { co_return; }
    QCoro::Task<bool> passTradeMountPermissionGate(QPointer<QWidget>) override { co_return true; }
    QCoro::Task<void> syncChartIntervalForDocument(BlueprintDocument, QString, QString) override { co_return; }
    std::vector<BlueprintBacktestWindowArgs> opened;
};

} // namespace

TEST_F(ExtensionFlows, QuickBacktestGoesThroughTheEditorsEntryPointOnceItIsThere)
{
    controller->state.selectedItem.set(item("ext-2"));
    // Not registered yet: the user is told, nothing opens.
    await(controller->backtestSelectedExtension());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, lookUpText("backtest_window_manager_not_registered"));
    // The early exit has to lower the loading flag too, or the button would stay busy after the
    // alert.
    EXPECT_FALSE(controller->state.isBacktestLoading.value());

    auto& reg = ServiceRegistry::instance();
    // Registered under the interface, the type by which the controller finds it. The casts further
    // down are valid because the test knows which class it put in.
    auto& editor = reg.put<BlueprintEditorOperations>(std::make_unique<RecordingEditor>());
    auto& windows = reg.put<BlueprintResourceWindows>(std::make_unique<RecordingWindows>());
    await(controller->backtestSelectedExtension());
    ASSERT_EQ(static_cast<RecordingWindows&>(windows).opened.size(), 1u);
    const BlueprintBacktestWindowArgs args = static_cast<RecordingWindows&>(windows).opened[0];
    // A preview gets a prefix other than that of an installed copy, so market_preview_ext-2 can't
    // be mistaken for an installed market_ext-2.
    EXPECT_EQ(args.blueprintId, "market_preview_ext-2");
    EXPECT_EQ(static_cast<RecordingEditor&>(editor).validated, QStringList{"market_preview_ext-2"});
    EXPECT_EQ(args.symbol, "BTCUSDT");
    EXPECT_EQ(args.contractMode, "USDT");
    EXPECT_EQ(args.interval, "1h");
    EXPECT_EQ(args.leverage, 3);
    EXPECT_GT(args.endTimeMs, args.startTimeMs);
    // The copy is backtest-only: in the workspace, not installed.
    EXPECT_TRUE(marketFiles().isEmpty());
    // Both conditions must hold for one and the same document: the preview id and the
    // marketPreview mark in its metadata.
    bool preview = false;
    for (const BlueprintDocument& d : workspace->documents)
        preview = preview || (d.id() == "market_preview_ext-2" && JsonRead::boolean(Json(d.metadata()), "marketPreview"));
    EXPECT_TRUE(preview);
    EXPECT_FALSE(item("ext-2").installed);
}
