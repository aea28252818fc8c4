// The my-blueprints panel: quick replay date ranges, the board hierarchy of the tree, the menus and the
// shortcut targets, and the create, rename and delete commands against the workspace.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "blueprint_panels/panels_fixture.h"
#include "pages/blueprint/panels/my_blueprint_page.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class MyBlueprints : public PanelsCase
{
};

TEST_F(MyBlueprints, CreatingFromATemplateMakesItsDocumentUnderTheTypedName)
{
    const BlueprintTemplate templ = BlueprintTemplateLibrary::builtIns().front();
    clock.advance(1);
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
        [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task));
    }
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(5);
        return editor->activeBlueprint().has_value();
    }));
    for (int i = 0; i < 10; ++i) {
        clock.advance(5);
        settle();
    }
    EXPECT_EQ(editor->blueprintDisplayName(active()), QStringLiteral("Left"));
}

} // namespace
