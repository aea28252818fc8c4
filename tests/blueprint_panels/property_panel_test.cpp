// The property panel against the document that comes out of it: typed values through each control (stored as
// parsed, the typed text kept while focused, bad numbers changing nothing), the rounded display that is
// never written back, the note and the runtime rows that commit after a 400 ms pause and land on the document
// and node they were typed for, and the focus rule.
#include <cmath>

#include <gtest/gtest.h>

#include <QLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QTest>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_core/models/json_text.h"
#include "blueprint_panels/panels_fixture.h"
#include "common/widgets/input_widget.h"
#include "pages/blueprint/panels/blueprint_value_controls.h"
#include "pages/blueprint/panels/property_panel_page.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::blueprint_panels;

namespace {

// Types into the real page and reads the result back from the editor's document. SetUp makes one
// blank document with an EMA node and a plot node, and one shown page; a test then picks a node or
// a tab, refreshes, finds a control by key or label, edits it and compares what was stored.
// Parameter values are stored as the text changes, while notes and runtime text rows wait on the
// manual clock, which the tests move by hand. Widgets may be replaced by a refresh, so some are
// looked up again after it.
class PropertyPanel : public PanelsCase
{
protected:
    void SetUp() override
    {
        PanelsCase::SetUp();
        document = createBlank().id();
        ema = addNode(QStringLiteral("indicator.ema"), {100, 100});
        plot = addNode(QStringLiteral("chart.plots"), {400, 100});
        page = std::make_unique<PropertyPanelPage>();
        page->resize(320, 900);
        page->show();
        // Qt gives keyboard focus only inside the active window. The rules tested here depend on
        // which field has focus, so the page is made the active window before a test starts.
        page->activateWindow();
        QApplication::setActiveWindow(page.get());
        settle();
    }
    void TearDown() override
    {
        // The page goes before the base tears down the editor and controllers it works with; left
        // alone it would live until the fixture is destroyed, which is after TearDown.
        page.reset();
        PanelsCase::TearDown();
    }

    // Gives a copy of the stored value, or a null Json when the node or the key is missing, so a
    // comparison fails in the test instead of reading through a null pointer.
    Json paramOf(const QString& nodeId, const char* key)
    {
        const auto node = editor->nodeById(nodeId);
        const Json* v = node ? node->params().if_contains(key) : nullptr;
        return v ? *v : Json();
    }
    // The text field of the first parameter tile showing `key`.
    InputWidget* paramField(const char* label)
    {
        // The refresh comes first so that the tiles belong to the node just selected. Tiles are
        // keyed param_0, param_1 and so on without gaps, so the first missing key ends the search;
        // the result is null when no tile has the label.
        page->refreshNow();
        for (int i = 0; i < 20; ++i) {
            QWidget* tile = page->keyedWidget(QStringLiteral("param_%1").arg(i));
            if (!tile)
                break;
            // The argument is a message key, and it is looked up before comparing because the tile
            // shows the translated text.
            for (auto* l : tile->findChildren<QLabel*>())
                if (l->text() == lookUpText(QString::fromLatin1(label)))
                    return tile->findChild<InputWidget*>(QStringLiteral("param_input"));
        }
        return nullptr;
    }
    static void retype(InputWidget* field, const QString& text)
    {
        QLineEdit* line = field->lineEdit();
        line->setFocus();
        line->selectAll();
        // One edit, as a paste is: the whole text is judged at once.
        if (text.isEmpty()) {
            // An empty text can't be pasted over the selection, so Backspace deletes it instead.
            QTest::keyClick(line, Qt::Key_Backspace);
        } else {
            // Typing key by key would store the valid beginnings: "2.5" would pass through "2" and
            // "1e400" through "1", and the rows that expect the old value to stay would fail.
            QApplication::clipboard()->setText(text);
            QTest::keySequence(line, QKeySequence::Paste);
        }
    }
    void leave(InputWidget* field)
    {
        // Focus goes first because a focused field keeps its typed text through a refresh. The
        // field may be replaced by that refresh, so look it up again before using it afterwards.
        field->lineEdit()->clearFocus();
        settle();
        page->refreshNow();
    }

    QString document;
    QString ema;
    QString plot;
    std::unique_ptr<PropertyPanelPage> page;
};

TEST_F(PropertyPanel, TypedNumbersAreStoredAsParsedAndTheFieldKeepsTheTypedText)
{
    struct Row
    {
        const char* node;
        const char* label;
        const char* key;
        QString typed;
        std::optional<double> stored;  // none: the value before stays
    };
    // Ten thousand nines are far beyond the largest double, about 1.8e308, as is 1e400, so neither
    // has a finite value to store.
    const QString longDigits(10000, u'9');
    // The rows run in order on the same two nodes, so a row without a stored value expects what
    // the row before it left: after 55, "2.5" leaves 55, since period takes whole numbers only.
    // There is no clamping to a range: a line width of -5 or 99 is stored as typed.
    const std::vector<Row> rows{
        {"ema", "node_period_label", "period", QStringLiteral("34"), 34},
        {"ema", "node_period_label", "period", QStringLiteral("1"), 1},
        {"ema", "node_period_label", "period", QStringLiteral("100000"), 100000},
        {"ema", "node_period_label", "period", QStringLiteral("55"), 55},
        {"ema", "node_period_label", "period", QStringLiteral("2.5"), std::nullopt},
        {"ema", "node_period_label", "period", QStringLiteral("abc"), std::nullopt},
        {"ema", "node_period_label", "period", QString(), std::nullopt},
        {"ema", "node_period_label", "period", QStringLiteral("1e400"), std::nullopt},
        {"ema", "node_period_label", "period", QStringLiteral("nan"), std::nullopt},
        {"ema", "node_period_label", "period", longDigits, std::nullopt},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("1.50"), 1.5},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("-"), std::nullopt},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("-5"), -5},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("99"), 99},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("3.25"), 3.25},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("1e400"), std::nullopt},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("NaN"), std::nullopt},
        {"plot", "node_line_width_label", "lineWidth", QStringLiteral("inf"), std::nullopt},
        {"plot", "node_line_width_label", "lineWidth", QString(), std::nullopt},
        {"plot", "node_line_width_label", "lineWidth", longDigits, std::nullopt},
    };
    for (const Row& r : rows) {
        const QString nodeId = QString::fromLatin1(r.node) == QStringLiteral("ema") ? ema : plot;
        editor->selectNode(nodeId);
        InputWidget* field = paramField(r.label);
        ASSERT_TRUE(field) << r.label;
        const Json before = paramOf(nodeId, r.key);
        retype(field, r.typed);
        const Json after = paramOf(nodeId, r.key);
        const std::string what = r.key + std::string(" typed ") + r.typed.left(20).toStdString();
        // Asserted, not just expected, because the lines below dereference the result.
        ASSERT_TRUE(blueprintJsonDoubleOrNull(after)) << what;
        EXPECT_TRUE(std::isfinite(*blueprintJsonDoubleOrNull(after))) << what;
        if (r.stored)
            EXPECT_DOUBLE_EQ(*blueprintJsonDoubleOrNull(after), *r.stored) << what;
        else
            EXPECT_EQ(after, before) << what;
        // While focused the typed text stays.
        EXPECT_EQ(field->text(), r.typed) << what;
        // Enter sends the text once more and changes nothing else: the typed text stays while focused, and no
        // message is shown for a text that is no number.
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        settle();
        page->refreshNow();
        EXPECT_EQ(field->text(), r.typed) << what;
        EXPECT_TRUE(field->lineEdit()->toolTip().isEmpty()) << what;
        EXPECT_EQ(paramOf(nodeId, r.key), after) << what << ": Enter stores nothing more";
        // Once left, the next rebuild shows the stored value.
        leave(field);
        // The refresh may have built a new field, so the old pointer isn't used. The expected text
        // is made from the stored value, not the typed one: for "1.50" it is formatted from 1.5.
        field = paramField(r.label);
        EXPECT_EQ(field->text(), formatBlueprintParamDisplayText(BlueprintParamSchema{.type = BlueprintParamType::number}, after))
            << what;
    }
    // The integer kept an integer.
    EXPECT_TRUE(paramOf(ema, "period").is_int64());
}

TEST_F(PropertyPanel, AValueRoundedForDisplayIsNeverWrittenBackWhenLeft)
{
    // In doubles this sum is 0.30000000000000004, not 0.3, so writing back a rounded text would
    // change the stored value.
    const double awkward = 0.1 + 0.2;
    ASSERT_TRUE(editor->updateNodeParamValue(QStringLiteral("lineWidth"), plot, Json(awkward)));
    editor->selectNode(plot);
    InputWidget* field = paramField("node_line_width_label");
    ASSERT_TRUE(field);
    // Read after the update above, so that only changes made through the field count from here.
    const quint64 revision = editor->documentRevision.value();
    field->lineEdit()->setFocus();
    // End and Enter touch the field without editing its text, and leaving it must not count as an
    // edit either.
    QTest::keyClick(field->lineEdit(), Qt::Key_End);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    leave(field);
    EXPECT_EQ(editor->documentRevision.value(), revision);
    // Compared exactly on purpose; a tolerance would let a rounded 0.3 pass.
    EXPECT_EQ(paramOf(plot, "lineWidth").get_double(), awkward);
}

TEST_F(PropertyPanel, ANoteCommitsAfterAPauseAndLandsOnTheNodeAndDocumentItWasTypedFor)
{
    editor->selectNode(ema);
    page->refreshNow();
    auto* note = qobject_cast<NodeNoteEditor*>(page->keyedWidget(QStringLiteral("node_note")));
    ASSERT_TRUE(note);
    QLineEdit* line = note->input()->lineEdit();
    line->setFocus();
    QTest::keyClicks(line, QStringLiteral("fast  "));
    // 399 and then 1 check the edge of the 400 ms pause: nothing is stored just before it, and the
    // trimmed note is stored on it.
    clock.advance(399);
    EXPECT_EQ(editor->nodeNoteOf(ema), QString());
    clock.advance(1);
    EXPECT_EQ(editor->nodeNoteOf(ema), QStringLiteral("fast"));
    page->refreshNow();
    // The stored note comes back trimmed and the field drops the blanks, focused or not.
    EXPECT_EQ(note->input()->text(), QStringLiteral("fast"));

    // Another node picked within the pause: the note goes to the first one.
    QTest::keyClicks(line, QStringLiteral("er"));
    // The clock doesn't move between the typing and the check, so it is the change of node that
    // commits the pending text, not the timer. "er" follows "fast" because the caret was still at
    // the end after the blanks were dropped.
    editor->selectNode(plot);
    page->refreshNow();
    EXPECT_EQ(editor->nodeNoteOf(ema), QStringLiteral("faster"));
    EXPECT_EQ(editor->nodeNoteOf(plot), QString());
    // The same editor widget now serves the plot node and shows that node's empty note; note and
    // line stay in use through the whole test.
    EXPECT_EQ(note->input()->text(), QString());
    // Back on the first node: its note shows with the caret at its end.
    line->clearFocus();
    editor->selectNode(ema);
    page->refreshNow();
    EXPECT_EQ(note->input()->text(), QStringLiteral("faster"));
    // "faster" has six characters, so position 6 is behind the last one.
    EXPECT_EQ(line->cursorPosition(), 6);
    editor->selectNode(plot);
    page->refreshNow();

    // Another document made active within the pause: the note goes to this document's node.
    line->setFocus();
    QTest::keyClicks(line, QStringLiteral("plot note"));
    const QString other = createBlank().id();
    ASSERT_NE(other, document);
    editor->openBlueprintTab(other);
    settle();
    // 500 is past the pause, so a timer still running for the old text would fire now, with the
    // other document active.
    clock.advance(500);
    // The first document is no longer the active one, so it is read by its id.
    const auto first = editor->blueprintById(document);
    ASSERT_TRUE(first);
    const auto plotNode = std::find_if(first->nodes().begin(), first->nodes().end(),
                                       [&](const BlueprintNodeInstance& n) { return n.id() == plot; });
    ASSERT_NE(plotNode, first->nodes().end());
    EXPECT_EQ(plotNode->note(), QStringLiteral("plot note"));
    // Storing the late note must neither bring the first document back to the front nor mark a
    // node of the one now open.
    EXPECT_EQ(editor->state.activeBlueprintId.value(), other);
    for (const BlueprintNodeInstance& n : editor->activeBlueprint()->nodes())
        EXPECT_TRUE(n.note().isEmpty()) << n.id().toStdString();
}

TEST_F(PropertyPanel, RuntimeRowsCommitOnceAfterThePauseOrOnEnterAndKeepTypingWhileFocused)
{
    panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    page->refreshNow();
    auto* name = qobject_cast<ProjectTextRow*>(page->keyedWidget(QStringLiteral("name")));
    auto* version = qobject_cast<ProjectTextRow*>(page->keyedWidget(QStringLiteral("version")));
    ASSERT_TRUE(name && version);
    QLineEdit* line = name->input()->lineEdit();
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("Trend 21"));
    clock.advance(399);
    EXPECT_NE(editor->activeBlueprintName(), QStringLiteral("Trend 21"));
    // Taken while the text is still pending. One step up afterwards means that the eight typed
    // characters made one change to the document, not eight.
    const quint64 before = editor->documentRevision.value();
    clock.advance(1);
    EXPECT_EQ(editor->activeBlueprintName(), QStringLiteral("Trend 21"));
    EXPECT_EQ(editor->documentRevision.value(), before + 1);
    // Blanks at the end change nothing; Enter at once commits once.
    QTest::keyClicks(line, QStringLiteral("  "));
    // The field reads "Trend 21" with two blanks behind it, which trims to the name already
    // stored, so the pause ends without a commit.
    clock.advance(400);
    EXPECT_EQ(editor->documentRevision.value(), before + 1);
    QTest::keyClicks(line, QStringLiteral("b"));
    // Enter commits at once and must also end the pending pause: if the timer committed as well,
    // the revision would be before + 3. The two blanks before "b" are now inside the name and are
    // kept.
    QTest::keyClick(line, Qt::Key_Return);
    clock.advance(400);
    EXPECT_EQ(editor->activeBlueprintName(), QStringLiteral("Trend 21  b").trimmed());
    EXPECT_EQ(editor->documentRevision.value(), before + 2);

    // An invalid version is not stored and stays as typed; a valid one is stored normalised.
    QLineEdit* v = version->input()->lineEdit();
    v->setFocus();
    v->selectAll();
    QTest::keyClicks(v, QStringLiteral("1.2"));
    QTest::keyClick(v, Qt::Key_Return);
    settle();
    // 0.1.0 is the version the blank document started with; "1.2" lacks its third number and is
    // refused even on Enter.
    EXPECT_EQ(editor->activeBlueprintVersion(), QStringLiteral("0.1.0"));
    EXPECT_EQ(version->fieldText(), QStringLiteral("1.2"));
    v->selectAll();
    // Normalising drops the leading "v" and the zero before the 1 but keeps the suffix, which
    // gives 1.2.3-rc.1.
    QTest::keyClicks(v, QStringLiteral("v01.2.3-rc.1"));
    QTest::keyClick(v, Qt::Key_Return);
    v->clearFocus();
    settle();
    page->refreshNow();
    EXPECT_EQ(editor->activeBlueprintVersion(), QStringLiteral("1.2.3-rc.1"));
    EXPECT_EQ(version->fieldText(), QStringLiteral("1.2.3-rc.1"));
}

// A refresh of the runtime tab (here after a rename) keeps an open visibility or market menu open; a change of
// the row's own value builds its field again.
TEST_F(PropertyPanel, AnOpenRuntimeDropdownSurvivesARefresh)
{
    panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    page->refreshNow();
    for (const char* key : {"blueprint_visibility", "market"}) {
        SCOPED_TRACE(key);
        QWidget* row = page->keyedWidget(QString::fromLatin1(key));
        ASSERT_TRUE(row);
        auto* field = row->findChild<RuntimeDropdownField*>();
        ASSERT_TRUE(field);
        field->openMenu();
        ASSERT_TRUE(field->isOpen());
        // The name isn't this row's own value, so the refresh has no reason to rebuild the row.
        // The key is part of the name so that the second pass is a real change too.
        panel->setName(QStringLiteral("Renamed ") + QString::fromLatin1(key));
        settle();
        page->refreshNow();
        // The pointer itself is compared: an equal field built anew would have lost its open menu.
        EXPECT_EQ(row->findChild<RuntimeDropdownField*>(), field);
        EXPECT_TRUE(field->isOpen());
        // On an open field openMenu closes the menu, which also leaves none open for the next
        // pass.
        field->openMenu();
        EXPECT_FALSE(field->isOpen());
    }
    QWidget* row = page->keyedWidget(QStringLiteral("market"));
    const QStringList scopes = panel->projectMarketScopes();
    ASSERT_GE(scopes.size(), 2);
    // Takes the last scope, or the first when the last is already set, so the value really
    // changes; that is why two scopes are needed.
    panel->setProjectMarketScope(scopes.back() == panel->projectMarketScope() ? scopes.front() : scopes.back());
    settle();
    page->refreshNow();
    // Looked up afresh, since the changed value may have replaced the field held before.
    ASSERT_TRUE(row->findChild<RuntimeDropdownField*>());
    EXPECT_EQ(row->findChild<RuntimeDropdownField*>()->value(), panel->projectMarketScope());
}

TEST_F(PropertyPanel, APendingNameLandsOnTheDocumentItWasTypedForWhenAnotherOneOpens)
{
    panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    page->refreshNow();
    auto* name = qobject_cast<ProjectTextRow*>(page->keyedWidget(QStringLiteral("name")));
    ASSERT_TRUE(name);
    QLineEdit* line = name->input()->lineEdit();
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("First"));
    // The clock hasn't moved since the typing, so the name is still pending when the other
    // document is made and opened.
    const QString other = createBlank().id();
    editor->openBlueprintTab(other);
    settle();
    clock.advance(500);
    settle();
    EXPECT_EQ(editor->blueprintById(document)->name(), QStringLiteral("First"));
    EXPECT_NE(editor->blueprintById(other)->name(), QStringLiteral("First"));
    // The row now shows the open document's own name.
    page->refreshNow();
    // The row widget is the same one as before; its text must now follow the open document and not
    // keep "First".
    EXPECT_EQ(name->fieldText(), editor->blueprintById(other)->name());
}

TEST_F(PropertyPanel, AProjectParameterValueIsTypedThroughItsRowIntoEntryAndNode)
{
    // Exposing the parameter is what gives it a row in the runtime tab. The row's key is
    // "project_param:" followed by the entry's id, which is the node id, "::" and the parameter
    // key.
    ASSERT_TRUE(editor->setProjectParameterExposed(ema, QStringLiteral("period"), true));
    panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    page->refreshNow();
    QWidget* row = page->keyedWidget(QStringLiteral("project_param:") + ema + QStringLiteral("::period"));
    ASSERT_TRUE(row);
    auto* field = row->findChild<InputWidget*>(QStringLiteral("param_input"));
    ASSERT_TRUE(field);
    retype(field, QStringLiteral("abc"));
    // 21 is the period the new EMA node came with, so the text "abc" has changed nothing.
    EXPECT_EQ(paramOf(ema, "period"), Json(21));
    EXPECT_EQ(field->text(), QStringLiteral("abc")) << "dropped without a message, the text kept while focused";
    retype(field, QStringLiteral("1"));
    EXPECT_EQ(paramOf(ema, "period"), Json(1)) << "stored as parsed";
    retype(field, QStringLiteral("50"));
    EXPECT_EQ(paramOf(ema, "period"), Json(50));
    // The entry carries a value of its own beside the node's, and an edit must reach both. The
    // size shows that repeated edits update the one entry instead of adding more.
    const auto params = editor->activeProjectParameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].value, Json(50));
    EXPECT_EQ(params[0].id(), ema + QStringLiteral("::period"));
}

// The hint under an expression node's variable rows stands 4 below the last row.
TEST_F(PropertyPanel, TheVariableHintStandsFourBelowTheRows)
{
    const auto schemas = editor->nodeSchemas();
    const auto schema = std::find_if(schemas->begin(), schemas->end(), [](const BlueprintNodeSchema& s) {
        return s.id == QStringLiteral("math.expression");
    });
    ASSERT_NE(schema, schemas->end());
    // The page is refreshed with no selectNode call in between, so the test relies on the added
    // node being selected.
    editor->addNodeFromSchema(*schema, {600, 600});
    page->refreshNow();
    QWidget* content = page->propertyContent();
    QLayout* column = content->layout();
    ASSERT_TRUE(column);
    const QString hintText = lookUpText(QStringLiteral("expression_variable_alias_hint"));
    int at = -1;
    for (int i = 0; i < column->count(); ++i)
        if (auto* l = qobject_cast<QLabel*>(column->itemAt(i)->widget()); l && l->text() == hintText)
            at = i;
    ASSERT_GT(at, 0);
    // Walks upwards past spacers, which have no widget, and past hidden widgets, to the row that
    // is seen above the hint.
    QWidget* above = nullptr;
    for (int i = at - 1; i >= 0 && !above; --i)
        if (QWidget* w = column->itemAt(i)->widget(); w && w->isVisible())
            above = w;
    ASSERT_TRUE(above);
    // At exactly its hinted height the column has no spare room to spread between the rows, which
    // would widen the gap. activate() applies the layout at once, so the geometry below is
    // current.
    content->resize(320, content->sizeHint().height());
    column->activate();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a widget at top 100
    // with height 30 has bottom 129, and a hint at 134 stands 134 - 130 = 4 below it.
    EXPECT_EQ(column->itemAt(at)->widget()->geometry().top() - (above->geometry().bottom() + 1), 4);
}

TEST_F(PropertyPanel, TheSectionShownFollowsTheSelection)
{
    editor->selectNode(std::nullopt);
    page->refreshNow();
    EXPECT_TRUE(page->propertyContent()->findChild<QLabel*>(QStringLiteral("select_node_or_connection")));
    editor->selectNode(ema);
    page->refreshNow();
    auto* title = page->propertyContent()->findChild<QLabel*>(QStringLiteral("node_title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("EMA"));
    EXPECT_TRUE(page->propertyContent()->findChild<QLabel*>(QStringLiteral("current_node_no_connections")));
    // A node picked on the canvas brings the property tab back; one selected another way (a node added from the
    // catalogue, say) leaves the tab as it is.
    panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    // Selecting through the editor leaves the tab alone; the same choice made through the canvas
    // controller below switches it. The difference lies in the route, not in the node.
    editor->selectNode(plot);
    EXPECT_EQ(panel->activeTab(), BlueprintPropertyPanelTab::runtime);
    auto& canvas = ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
    canvas.selectNode(ema);
    EXPECT_EQ(panel->activeTab(), BlueprintPropertyPanelTab::property);
    panel->switchBottomTab(BlueprintPropertyPanelTab::runtime);
    // Adding to the selection by a toggle counts as a pick on the canvas too, so the tab is set to
    // runtime again first.
    canvas.toggleNodeSelection(plot);
    EXPECT_EQ(panel->activeTab(), BlueprintPropertyPanelTab::property);
}

} // namespace

namespace {

// A board's title field turns its border to the accent colour while it has focus.
TEST_F(PropertyPanel, TheBoardTitleBorderIsTheAccentWhileFocused)
{
    editor->setSelectedNodes({ema});
    ASSERT_TRUE(editor->createCanvasGroupFromSelection());
    // Group views are left and the node selection is cleared, so that the board picked next is
    // what the panel shows.
    editor->exitAllCanvasGroupViews();
    editor->selectNode(std::nullopt);
    editor->selectCanvasGroup(editor->canvasGroupsForDocument(editor->activeBlueprint()).front().id);
    page->refreshNow();
    auto* title = page->propertyContent()->findChild<InputWidget*>(QStringLiteral("canvas_group_title_field"));
    ASSERT_TRUE(title);
    // Kept to compare with at the end; it must differ from the accent, or the checks below would
    // prove nothing.
    const QColor idle = title->borderLineColor();
    EXPECT_NE(idle, QColor::fromRgba(kAccent));
    title->lineEdit()->setFocus();
    settle();
    // Asserted first so that a window without focus fails here and isn't mistaken for a wrong
    // colour.
    ASSERT_TRUE(title->lineEdit()->hasFocus());
    EXPECT_EQ(title->borderLineColor(), QColor::fromRgba(kAccent));
    title->lineEdit()->clearFocus();
    settle();
    EXPECT_EQ(title->borderLineColor(), idle);
}

} // namespace
