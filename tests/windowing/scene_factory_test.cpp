/*
 * Checks how scene pages get built, registered and told about their window. The factory tests turn
 * bare open requests into entries and ask the factory for a page, expecting a placeholder where no
 * builder was registered. The start-up test works on the process-wide service registry, so it
 * resets that registry before and after. The last two tests cover listener order on the command
 * bus and how a control finds its entry through the widgets above it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include "common/i18n/translation.h"
#include "pages/main/global.h"
#include "windowing/widgets/app_window_collection_host.h"
#include "windowing/widgets/app_window_placeholder_page.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "pages/main/window_scene_builders.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class ChartPage final : public QLabel
{
public:
    explicit ChartPage(const AppWindowEntry& entry)
        : QLabel(entry.title())
    {
    }
};

AppWindowEntry entryOf(AppWindowSceneType type)
{
    return AppWindowEntry::fromRequest(AppWindowOpenRequest(type));
}

} // namespace

TEST(AppWindowSceneFactory, ScenesWithoutAPageGetThePlaceholderPage)
{
    Translation::ensureRegistered();
    AppWindowCollectionHost::installPlaceholderPage();
    AppWindowSceneFactory factory;
    factory.startLifecycle();
    for (auto type : {AppWindowSceneType::market, AppWindowSceneType::account, AppWindowSceneType::chart}) {
        EXPECT_TRUE(factory.usesPlaceholderBuilder(type));
        // buildScene returns a raw pointer; the unique_ptr takes it over, so each page is deleted
        // before the next type is tried.
        std::unique_ptr<QObject> page(factory.buildScene({}, entryOf(type)));
        EXPECT_TRUE(qobject_cast<AppWindowPlaceholderPage*>(page.get())) << sceneId(type).toStdString();
    }
}

TEST(AppWindowSceneFactory, ALaterBuilderReplacesTheEarlierOne)
{
    AppWindowSceneFactory factory;
    factory.startLifecycle();
    int first = 0;
    // This builder counts its calls and returns null, so if it were still in place both the
    // counter check and the cast below would fail.
    factory.registerSceneBuilder(AppWindowSceneType::chart, [&](const auto&, const auto&) -> QObject* {
        ++first;
        return nullptr;
    });
    registerScenePage<ChartPage>(factory, AppWindowSceneType::chart);
    std::unique_ptr<QObject> page(factory.buildScene({}, entryOf(AppWindowSceneType::chart)));
    EXPECT_EQ(first, 0);
    // ChartPage declares no Q_OBJECT, which qobject_cast needs, hence the dynamic_cast.
    EXPECT_TRUE(dynamic_cast<ChartPage*>(page.get()));
    EXPECT_FALSE(factory.usesPlaceholderBuilder(AppWindowSceneType::chart));
}

TEST(AppWindowSceneFactory, StartUpRegistrarRunsDuringRegistration)
{
    ServiceRegistry::instance().reset();
    Global::registerServices();
    auto& factory = find<AppWindowSceneFactory>();
    EXPECT_FALSE(factory.usesPlaceholderBuilder(AppWindowSceneType::settings));
    EXPECT_TRUE(factory.usesPlaceholderBuilder(AppWindowSceneType::market));
    // A second start-up keeps the window layer's instances.
    AppWindowManagerService* manager = &find<AppWindowManagerService>();
    Global::registerServices();
    // Addresses are compared because equal state would not show that the same instance survived.
    EXPECT_EQ(&find<AppWindowManagerService>(), manager);
    installWindowSceneBuilders();
    ServiceRegistry::instance().reset();
}

TEST(AppWindowCommandBus, ListenersRunInOrderAndAClosedBusDropsCommands)
{
    AppWindowCommandBus bus;
    QStringList order;
    QObject::connect(&bus, &AppWindowCommandBus::commandDispatched, [&](const auto&) { order << "a"; });
    QObject::connect(&bus, &AppWindowCommandBus::commandDispatched, [&](const auto&) { order << "b"; });
    bus.dispatch(AppWindowCommand::make(AppWindowCommand::Kind::focus, "chart_1"));
    EXPECT_EQ(order, (QStringList{"a", "b"}));
    bus.closeLifecycle();
    // Dispatching on a closed bus is silently ignored: it does not throw, and the order list keeps
    // its two entries.
    EXPECT_NO_THROW(bus.dispatch(AppWindowCommand::make(AppWindowCommand::Kind::focus, "chart_1")));
    EXPECT_EQ(order.size(), 2);
}

TEST(AppWindowSceneScope, FindsTheNearestScopeAndNotifiesOnlyOnRealChanges)
{
    QWidget mainPage;
    auto* inMain = new QLabel(&mainPage);
    // No ancestor of this label is a scope, so maybeOf answers null while of throws.
    EXPECT_EQ(AppWindowSceneScope::maybeOf(inMain), nullptr);
    EXPECT_THROW(AppWindowSceneScope::of(inMain), std::logic_error);

    const AppWindowEntry entry = entryOf(AppWindowSceneType::chart);
    AppWindowSceneScope scope(entry);
    auto* page = new QWidget;
    scope.setChild(page);
    // The label sits below page, not directly below the scope, so the lookup has to climb more
    // than one level.
    auto* control = new QLabel(page);
    EXPECT_EQ(AppWindowSceneScope::of(control).id(), entry.id());

    QSignalSpy spy(&scope, &AppWindowSceneScope::entryChanged);
    scope.setEntry(entry);  // the very same entry
    EXPECT_EQ(spy.count(), 0);
    scope.setEntry(entry.copyWith({.viewId = std::optional<qint64>(4)}));  // a new arguments map
    EXPECT_EQ(spy.count(), 1);
    // Copying from the scope's current entry, not the first one, keeps the view id set one step
    // earlier.
    scope.setEntry(scope.entry().copyWith({.title = QStringLiteral("renamed")}));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(AppWindowSceneScope::of(control).title(), QStringLiteral("renamed"));
}
