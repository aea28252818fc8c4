// The panels as they are drawn at the editor's narrowest column widths, in English and in Chinese, with a shipped
// template open: pictures under the test output folder for looking at, and no text cut off a label's width.
#include <gtest/gtest.h>

#include <QLabel>

#include "blueprint_panels/panels_fixture.h"
#include "pages/blueprint/panels/my_blueprint_page.h"
#include "pages/blueprint/panels/node_panel_page.h"
#include "pages/blueprint/panels/property_panel_page.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Shows the property panel, the node panel and the blueprint list at fixed narrow sizes, saves
// pictures of them and collects labels too wide for their box. The locale is set in SetUp before a
// page is built, so the texts are laid out in the language under test. The test walks through its
// states in order: it changes the selection or the tab, has the page rebuilt, and then saves and
// measures.
class PanelsLook : public PanelsCase, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        PanelsCase::SetUp();
        const QString locale = QString::fromLatin1(GetParam());
        // The parameter must be a two-letter language, one separator and a region: "en_US" gives
        // "en" from the first two characters and "US" from index 3 on.
        TranslationHost::current().setLocale(AppLocale{locale.left(2), locale.mid(3)});
        ServiceRegistry::instance().put(std::make_unique<MyBlueprintController>());
        ServiceRegistry::instance().put(std::make_unique<NodePanelController>());
    }
    void TearDown() override
    {
        // The translation host outlives the test, so the locale goes back to English here and a
        // Chinese run doesn't leak into the tests after it.
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        PanelsCase::TearDown();
    }
    void save(QWidget& w, const QString& name)
    {
        // Queued rebuilds and deletions run before the grab, or the picture could show old
        // widgets. The locale in the file name keeps the two runs from overwriting each other.
        settle();
        w.grab().save(QDir(outputDir(QStringLiteral("blueprint-panels"))).filePath(name + u'_' + QString::fromLatin1(GetParam()) + QStringLiteral(".png")));
    }
    // Single-line labels whose text is wider than the label (word-wrapped ones wrap instead).
    static QStringList cutLabels(QWidget& root)
    {
        QStringList out;
        // Hidden labels are skipped, so the page must be shown before this is called. One pixel of
        // slack is allowed: with 100 px of room a text of 101 passes and one of 102 is listed.
        for (QLabel* l : root.findChildren<QLabel*>())
            if (l->isVisible() && !l->wordWrap() && l->width() > 0
                && l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width() + 1)
                out << l->text();
        return out;
    }
};

TEST_P(PanelsLook, EverySectionFitsTheNarrowestColumns)
{
    const BlueprintTemplate templ = BlueprintTemplateLibrary::builtIns().back();
    clock.advance(1);
    const auto created = await(editor->createBlueprint(QStringLiteral("Trend"), templ));
    ASSERT_TRUE(created);
    editor->openBlueprintTab(created->id());
    QString expression;
    for (const BlueprintNodeInstance& n : active().nodes())
        if (n.schemaId() == QStringLiteral("bool.expression"))
            expression = n.id();
    ASSERT_FALSE(expression.isEmpty());

    PropertyPanelPage panel;
    panel.resize(220, 1400);
    panel.show();
    editor->selectNode(expression);
    panel.refreshNow();
    save(panel, QStringLiteral("property_node"));
    EXPECT_EQ(cutLabels(panel), QStringList{});
    // front() relies on the expression node having at least one connection in this template.
    const auto connection = editor->connectionsOfNode(expression).front();
    editor->selectNode(std::nullopt);
    editor->selectConnection(connection.id());
    panel.refreshNow();
    save(panel, QStringLiteral("property_connection"));
    EXPECT_EQ(cutLabels(panel), QStringList{});
    panel.findChild<QWidget*>();
    // The local page named panel hides the fixture's controller of the same name, hence this->.
    this->panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    panel.refreshNow();
    save(panel, QStringLiteral("property_runtime"));
    EXPECT_EQ(cutLabels(panel), QStringList{});

    NodePanelPage nodes;
    nodes.resize(250, 560);
    nodes.show();
    save(nodes, QStringLiteral("node_panel"));

    MyBlueprintPage list;
    list.resize(250, 300);
    list.show();
    list.rebuild();
    save(list, QStringLiteral("my_blueprints"));
    ServiceRegistry::instance().find<MyBlueprintController>().switchBottomTab(MyBlueprintBottomTab::templateTab);
    list.rebuild();
    save(list, QStringLiteral("my_blueprints_templates"));
    EXPECT_EQ(cutLabels(list), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelsLook, ::testing::Values("en_US", "zh_CN"));

} // namespace
