// The constant field beside a comparison's right input: typed numbers stand in for its wire, an emptied field
// gives the wire back, anything that is no number changes nothing, and only a click elsewhere ends the field
// with its text.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_editor/editor_fixture.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Each test starts with a blank document holding two unconnected nodes, and a real view of it
// inside a shown window, so clicks and keys take the way they take in the application.
class InlineConst : public EditorCase
{
protected:
    void SetUp() override
    {
        EditorCase::SetUp();
        ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
        createBlank();
        source = addNode(QStringLiteral("market.get_ohlcv"), {60, 100});
        compare = addNode(QStringLiteral("logic.compare"), {420, 100});
        editor->setSelectedNodes({});
        host = std::make_unique<QWidget>();
        host->resize(1000, 700);
        // The host owns the view as its Qt parent, so the pointer is valid until the host is
        // reset.
        view = new BlueprintCanvasView(host.get());
        view->setGeometry(0, 0, 1000, 700);
        host->show();
        editor->updateCanvasViewportSize({1000, 700});
        // A known size and offset keep the cards where the tests expect them; (900, 600) serves as
        // an empty spot to click.
        editor->setCanvasOffset({0, 0});
    }
    void TearDown() override
    {
        // The view goes first, while the editor it draws from is still set up.
        host.reset();
        EditorCase::TearDown();
    }
    // Points into the view's body cache, so look it up again after anything that may lay the card
    // out anew instead of keeping it. It needs the compare node to have a card and gives null for
    // an input without a field.
    const BlueprintCanvasBodyCache::Field* field(const QString& input)
    {
        const auto* card = view->bodyCache().card(compare);
        for (const auto& f : card->fields)
            if (f.inputKey == input)
                return &f;
        return nullptr;
    }
    // Goes through the current zoom and offset, so a click still lands on the field after either
    // has changed.
    QPoint fieldCentre() { return editor->canvasToView(field(QStringLiteral("right"))->rect.center()).toPoint(); }
    // Reads the active document, not the one the node was made in. A null result stands for a
    // missing node as well as a missing constant, while a node that was never edited holds an
    // empty string.
    Json param() const
    {
        const auto d = editor->activeBlueprint();
        for (const auto& n : d->nodes())
            if (n.id() == compare) {
                const Json* v = n.params().if_contains("rightConst");
                return v ? *v : Json();
            }
        return Json();
    }
    // Opens the field by a real click at its centre and lets pending events run before asking for
    // the widget. The result is null if no field opened, which is why callers assert it first.
    QLineEdit* openField()
    {
        QTest::mouseClick(view, Qt::LeftButton, {}, fieldCentre());
        QApplication::processEvents();
        return view->inlineEditor();
    }

    std::unique_ptr<QWidget> host;
    BlueprintCanvasView* view = nullptr;
    QString source;
    QString compare;
};

TEST_F(InlineConst, OnlyTheListedInputsHaveAFieldAndTheParserTakesDecimalsOnly)
{
    EXPECT_TRUE(field(QStringLiteral("right")));
    EXPECT_FALSE(field(QStringLiteral("left")));
    EXPECT_TRUE(view->bodyCache().card(source)->fields.empty());
    // A leading or trailing point and surrounding spaces are fine, but a number needs at least one
    // digit, at most one sign and one point, and no exponent.
    const std::pair<const char*, std::optional<double>> rows[] = {
        {"12.5", 12.5}, {" -3 ", -3.0}, {".5", 0.5}, {"7.", 7.0}, {"", std::nullopt}, {"-", std::nullopt},
        {".", std::nullopt}, {"1.2.3", std::nullopt}, {"--1", std::nullopt}, {"1e5", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& [text, want] : rows)
        EXPECT_EQ(BlueprintCanvasView::parseInlineConstInput(QString::fromLatin1(text)), want) << text;
}

TEST_F(InlineConst, EnterCommitsTheTextEmptyingClearsAndANonNumberChangesNothing)
{
    QLineEdit* edit = openField();
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClicks(edit, QStringLiteral("12.5"));
    // The untouched parameter is an empty string, so it can be told from the null that emptying
    // the field leaves behind.
    EXPECT_TRUE(param().is_string() && param().get_string().empty()) << "nothing before Enter";
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(param().is_string());
    EXPECT_EQ(fromJsonString(param().get_string()), QStringLiteral("12.5")) << "kept as the text typed";
    EXPECT_EQ(view->inlineEditor(), edit) << "Enter keeps the field";

    // Letters never reach the field; a lone minus is no number.
    edit->selectAll();
    // The x is filtered out while typing. The minus stays because it may begin a number, but Enter
    // finds no number and leaves 12.5 in place.
    QTest::keyClicks(edit, QStringLiteral("x-"));
    EXPECT_EQ(edit->text(), QStringLiteral("-"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(fromJsonString(param().get_string()), QStringLiteral("12.5"));

    // Emptied while typing: the constant goes at once.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Unlike a typed number, which waits for Enter, emptying takes effect with the keystroke.
    EXPECT_TRUE(param().is_null());
}

TEST_F(InlineConst, AClickElsewhereCommitsAndOtherFocusLossDropsTheText)
{
    QLineEdit* edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, QStringLiteral("42"));
    // A press on empty canvas, away from both cards, commits without Enter.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(900, 600));
    QApplication::processEvents();
    EXPECT_EQ(fromJsonString(param().get_string()), QStringLiteral("42"));
    EXPECT_FALSE(view->inlineEditor());
    EXPECT_EQ(field(QStringLiteral("right"))->text, QStringLiteral("42")) << "the card shows the stored constant";

    edit = openField();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("42"));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("7"));
    // Focus is taken away without any mouse press, so the 7 is dropped and 42 stays.
    edit->clearFocus();
    QApplication::processEvents();
    EXPECT_FALSE(view->inlineEditor());
    EXPECT_EQ(fromJsonString(param().get_string()), QStringLiteral("42"));
}

// While the field is open its digits are drawn by it alone; once it closes the card draws the stored constant.
TEST_F(InlineConst, TheDigitsAreDrawnOnceWhileTyping)
{
    // What the canvas itself draws, without the field widget over it.
    auto whitePixels = [&] {
        QImage picture(view->size() * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(view->devicePixelRatioF());
        // Without the DrawChildren flag the render leaves out child widgets, the open field among
        // them.
        view->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // Three units are cut from each side so that the field's border is not counted as text.
        const QRectF box = field(QStringLiteral("right"))->rect.adjusted(3, 3, -3, -3);
        const QRect area = QRectF(editor->canvasToView(box.topLeft()), editor->canvasToView(box.bottomRight())).toRect();
        const qreal dpr = picture.devicePixelRatio();
        int n = 0;
        for (int y = int(area.top() * dpr); y < int(area.bottom() * dpr); ++y)
            for (int x = int(area.left() * dpr); x < int(area.right() * dpr); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // Counts nearly white pixels; the condition adds 0 or 1.
                n += c.red() > 200 && c.green() > 200 && c.blue() > 200;
            }
        return n;
    };
    QLineEdit* edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, QStringLiteral("88"));
    // Enter stores 88 and keeps the field open, so the card has a constant it could draw, and a
    // count of 0 means that it holds back.
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(view->inlineEditor(), edit);
    EXPECT_EQ(whitePixels(), 0) << "the card leaves the open field's text to the field";
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(900, 600));
    QApplication::processEvents();
    ASSERT_FALSE(view->inlineEditor());
    EXPECT_GT(whitePixels(), 5) << "the closed field shows the constant";
}

// The field commits only into the document and node it was opened on, and closes when another document
// becomes active; what was typed and not confirmed is dropped then. A press outside the field, also on another
// widget, commits it.
TEST_F(InlineConst, TheFieldBelongsToItsDocument)
{
    const QString first = active().id();
    const Json stored = param();
    QLineEdit* edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, QStringLiteral("12"));
    // Creating a document also makes it the active one, which switches away while 12 is still
    // unconfirmed.
    const BlueprintDocument second = createBlank();
    const std::string secondBefore = encoded(*editor->blueprintById(second.id()));
    ASSERT_EQ(active().id(), second.id());
    QApplication::processEvents();
    EXPECT_FALSE(view->inlineEditor()) << "closed with its document";
    EXPECT_EQ(encoded(*editor->blueprintById(second.id())), secondBefore);
    // The first document has to be active again, since param() looks only there.
    editor->openBlueprintTab(first);
    EXPECT_EQ(param(), stored) << "unconfirmed text is not stored";

    // Ctrl+S while the field types saves nothing.
    edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
    flush();
    for (const BlueprintLogRecord& r : editor->logRecords)
        EXPECT_NE(r.message, BlueprintController::text(QStringLiteral("blueprint_manual_save_log"), {{QStringLiteral("name"), active().name()}}));

    // The node goes while the field is open: nothing is written anywhere.
    edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, QStringLiteral("5"));
    // The node is selected through the editor and not by a click, because a press outside the
    // field would commit the 5 first.
    editor->setSelectedNodes({compare});
    editor->removeCurrentSelection();
    const std::string after = encoded(active());
    // No events are processed between the removal and this key, so the commit itself has to notice
    // that its node is gone.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(encoded(active()), after);
    // Brings the comparison back, as the next part needs its field again.
    editor->undoGraphEdit();

    // A press on another widget is a tap outside the field.
    edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, QStringLiteral("12"));
    // A window of its own, without a parent: the view receives no mouse event from this press and
    // the field still has to commit.
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    QTest::mouseClick(&elsewhere, Qt::LeftButton, {}, QPoint(50, 50));
    QApplication::processEvents();
    EXPECT_FALSE(view->inlineEditor());
    EXPECT_EQ(fromJsonString(param().get_string()), QStringLiteral("12"));
}

TEST_F(InlineConst, TheFieldFollowsTheZoomAndAnUndoTakesTheConstantBack)
{
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        editor->setCanvasOffset({10, 10});
        view->grab();
        QLineEdit* edit = openField();
        ASSERT_TRUE(edit) << zoom;
        // 40 by the row's 22.
        const QRectF want(editor->canvasToView(field(QStringLiteral("right"))->rect.topLeft()),
                          editor->canvasToView(field(QStringLiteral("right"))->rect.bottomRight()));
        // Widget geometry is in whole pixels while the wanted rectangle is not, hence the small
        // tolerances. The font has a floor of 6: zoom 0.4 gives 4 and is raised to 6, while zoom 2
        // gives 20.
        EXPECT_LE(std::abs(edit->geometry().left() - want.left()), 1.0) << zoom;
        EXPECT_LE(std::abs(edit->geometry().width() - want.width()), 2.0) << zoom;
        EXPECT_LE(std::abs(edit->geometry().height() - 22 * zoom), 2.0) << zoom;
        EXPECT_EQ(edit->font().pixelSize(), std::max(6, int(std::round(10 * zoom)))) << zoom;
        edit->selectAll();
        // The zoom itself is typed, so each round stores a different constant: 0.4, then 1, then
        // 2.
        QTest::keyClicks(edit, QString::number(zoom));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(fromJsonString(param().get_string()), QString::number(zoom));
        saveWidgetPng(host.get(), QStringLiteral("blueprint_inline_const"), QStringLiteral("zoom_%1").arg(int(zoom * 10)));
        // Closes the field, so the next round opens it anew at its own zoom. The text is already
        // committed and is not lost.
        edit->clearFocus();
        QApplication::processEvents();
    }
    // Ctrl+Z typed in the field undoes the graph's last step, not the field's typing.
    QLineEdit* edit = openField();
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    // The last step stored 2 at zoom 2, so one undo leads back to the 1 of the round before.
    EXPECT_EQ(fromJsonString(param().get_string()), QStringLiteral("1"));
}

} // namespace
