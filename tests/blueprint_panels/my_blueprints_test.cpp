// The my-blueprints panel: quick replay date ranges, the board hierarchy of the tree, the menus and the
// shortcut targets, and the create, rename and delete commands against the workspace.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "blueprint_panels/panels_fixture.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "pages/blueprint/panels/my_blueprint_page.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Runs the panel's page and controller against a live editor and reads the outcome from the
// editor's state or from the menu lists. The class adds nothing to PanelsCase, whose own set-up
// registers just the property panel's controller, so a test that needs MyBlueprintController puts
// it in the service registry first. Creating from a template is driven by the manual clock, which
// those tests must move while events are processed. The tree test stands apart as a plain TEST,
// since buildCompositeTree needs only a list of boards.
class MyBlueprints : public PanelsCase
{
};

TEST_F(MyBlueprints, CreatingFromATemplateMakesItsDocumentUnderTheTypedName)
{
    const BlueprintTemplate templ = BlueprintTemplateLibrary::builtIns().front();
    clock.advance(1);
    // runTimed moves the clock by 5 at each poll until the task is done, so the creation has ended
    // when the next lines read the active blueprint.
    runTimed(editor->createBlueprintWithLoading(QStringLiteral("From template"), templ));
    ASSERT_TRUE(editor->activeBlueprint());
    EXPECT_EQ(editor->blueprintDisplayName(active()), QStringLiteral("From template"));
}

} // namespace

namespace {

TEST_F(MyBlueprints, ATemplateCreationStartedAndLeftRunsToTheEndIntact)
{
    ServiceRegistry::instance().put(std::make_unique<MyBlueprintController>());
    const BlueprintTemplate templ = BlueprintTemplateLibrary::builtIns().front();
    clock.advance(1);
    {
        auto task = ServiceRegistry::instance().find<MyBlueprintController>().createByTemplate(templ, QStringLiteral("Left"));
        Q_UNUSED(task);
        // The wrapper captures nothing and takes the task by value, so the coroutine's own frame
        // holds it; a capture would live in the lambda object, which is gone after this statement.
        // The returned task is dropped at once, as by a caller who walks away, and the coroutine
        // runs on because a QCoro task starts at once and isn't cancelled by dropping it.
        [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task));
    }
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(5);
        return editor->activeBlueprint().has_value();
    }));
    // The blueprint can become active before the coroutine has finished, so ten more turns (50 on
    // the clock) let the remaining steps run before the name is checked.
    for (int i = 0; i < 10; ++i) {
        clock.advance(5);
        settle();
    }
    EXPECT_EQ(editor->blueprintDisplayName(active()), QStringLiteral("Left"));
}

} // namespace

namespace {

QStringList idsOf(const QList<ContextMenuItem>& items)
{
    // The order of the items is kept, so the comparisons below check the order of a menu as well
    // as its content.
    QStringList out;
    for (const ContextMenuItem& i : items)
        out << i.id;
    return out;
}

TEST_F(MyBlueprints, MenusAndShortcutTargetsOfferWhatTheRowAllows)
{
    ServiceRegistry::instance().put(std::make_unique<MyBlueprintController>());
    const BlueprintDocument local = createBlank();
    MyBlueprintPage page;
    EXPECT_EQ(idsOf(page.blueprintMenuItems(local, true)),
              (QStringList{"create", "import", "export", "backtest", "debug", "mount_blueprint", "rename", "delete"}));
    // canExecute is given no row: its answer follows the menu built last. These checks must
    // therefore stay behind the call they belong to; the same row built with false turns export
    // from allowed to refused below.
    EXPECT_TRUE(MyBlueprintShortcutBridge::canExecute(QStringLiteral("my_blueprint.export")));
    EXPECT_EQ(idsOf(page.blueprintMenuItems(local, false)),
              (QStringList{"create", "backtest", "debug", "mount_blueprint", "rename", "delete"}));
    // As in the home tree, only Delete draws its icon in the accent colour, and smaller (10 px, the others 13).
    for (const ContextMenuItem& item : page.blueprintMenuItems(local, false)) {
        EXPECT_EQ(item.iconColor, item.id == "delete" ? std::optional<QRgb>(0xFFFF5714) : std::nullopt) << item.id.toStdString();
        EXPECT_EQ(item.iconSize, item.id == "delete" ? std::optional<qreal>(10) : std::nullopt) << item.id.toStdString();
    }
    EXPECT_FALSE(MyBlueprintShortcutBridge::canExecute(QStringLiteral("my_blueprint.import")));
    EXPECT_FALSE(MyBlueprintShortcutBridge::canExecute(QStringLiteral("my_blueprint.export")));
    EXPECT_TRUE(MyBlueprintShortcutBridge::canExecute(QStringLiteral("my_blueprint.create")));
    const auto panelItems = page.panelMenuItems();
    EXPECT_EQ(idsOf(panelItems), (QStringList{"create", "import"}));
    EXPECT_EQ(panelItems[0].label, QStringLiteral("new_label"));
    // The panel's own menu has no row behind it, so building it allows import again and refuses
    // delete.
    EXPECT_TRUE(MyBlueprintShortcutBridge::canExecute(QStringLiteral("my_blueprint.import")));
    EXPECT_FALSE(MyBlueprintShortcutBridge::canExecute(QStringLiteral("my_blueprint.delete")));

    // A blank or unchanged rename leaves the name; deleting the open strategy closes its tab.
    auto& controller = ServiceRegistry::instance().find<MyBlueprintController>();
    const QString before = editor->blueprintDisplayName(*editor->blueprintById(local.id()));
    controller.renameBlueprint(local.id(), QStringLiteral("   "));
    EXPECT_EQ(editor->blueprintDisplayName(*editor->blueprintById(local.id())), before);
    controller.renameBlueprint(local.id(), QStringLiteral("  Renamed "));
    EXPECT_EQ(editor->blueprintDisplayName(*editor->blueprintById(local.id())), QStringLiteral("Renamed"));
    // The tab is opened first so that the deletion has an open entry and an active id to clear.
    editor->openBlueprintTab(local.id());
    controller.deleteBlueprint(local.id());
    EXPECT_FALSE(editor->blueprintById(local.id()));
    EXPECT_TRUE(editor->state.openedBlueprintIds.isEmpty());
    EXPECT_FALSE(editor->state.activeBlueprintId.value());
    flush();
}

TEST(MyBlueprintTree, CompositeBoardsNestUnderTheSmallestSupersetInBoardOrder)
{
    auto board = [](const char* id, QStringList nodes, bool composite = true) {
        BlueprintCanvasGroup g(QString::fromLatin1(id), QString::fromLatin1(id), QString(), std::move(nodes));
        g.composite = composite;
        return g;
    };
    // Traced: B fits inside C. B2 has 5 and 6, which C lacks, so it stays at the top. A fits in C
    // with four members and in B and B2 with three each; B is listed before B2 and wins. "plain"
    // contains all the others, but it isn't composite, so it is no parent and doesn't appear at
    // the top either.
    const std::vector<BlueprintCanvasGroup> boards{
        board("C", {"1", "2", "3", "4"}), board("B", {"1", "2", "3"}), board("A", {"1"}),
        board("B2", {"1", "5", "6"}), board("plain", {"1", "2", "3", "4", "5", "6", "7"}, false), board("D", {"1"})};
    const auto tree = buildCompositeTree(boards);
    // The tree maps a parent's id to its child boards in order, and value() gives an empty list
    // for an id that has none.
    auto ids = [&](const QString& parent) {
        QStringList out;
        for (const auto& b : tree.value(parent))
            out << b.id;
        return out;
    };
    EXPECT_EQ(ids(QString()), (QStringList{"C", "B2"}));
    EXPECT_EQ(ids(QStringLiteral("C")), QStringList{"B"});
    // A and D have equal member sets: neither nests in the other; both go under B, the first smallest superset.
    EXPECT_EQ(ids(QStringLiteral("B")), (QStringList{"A", "D"}));
    EXPECT_TRUE(ids(QStringLiteral("plain")).isEmpty());
}

} // namespace
