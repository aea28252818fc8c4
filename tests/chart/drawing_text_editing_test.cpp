/*
 * Types into text drawings through the handler's hidden input field and checks what the drawing
 * holds while edited and after the edit ends. A test builds an EditingFixture, adds a drawing to
 * its controller and starts the edit; keys sent to the field then reach the drawing's text. An
 * edit ends by a finish call, by clearing the controller or by a focus loss, and the last of these
 * takes effect only once events are processed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include "drawing/text_editing_handler.h"
#include "drawing/tools/text_drawings.h"
#include "drawing_test_support.h"

using namespace qix;
using namespace qix::drawing;

namespace {

// Member order matters: the handler takes the controller's address and a callback that touches
// `changes`, so both are declared before it and outlive it.
struct EditingFixture
{
    qix::test::DrawingRig rig;
    QWidget chart;
    DrawingController controller;
    int changes = 0;
    TextEditingHandler handler{&controller, [this] { ++changes; }};

    EditingFixture()
    {
        chart.resize(400, 300);
        chart.setFocusPolicy(Qt::StrongFocus);
        handler.buildHiddenInput(&chart);
        chart.show();
    }
    // The controller and the caller both own the returned drawing, so a test that wants it freed
    // must also drop its own pointer.
    std::shared_ptr<TextObject> addText()
    {
        auto t = std::make_shared<TextObject>(20, rig.midPrice(), rig.mapper());
        controller.addObject(t);
        return t;
    }
    void type(const QString& s) { QTest::keyClicks(handler.field(), s); }
};

} // namespace

TEST(DrawingTextEditing, TypingShowsTheRawTextAndFinishingStoresItTrimmed)
{
    EditingFixture f;
    auto text = f.addText();
    f.handler.startEditing(*text);
    EXPECT_TRUE(text->isEditing);
    EXPECT_TRUE(text->caretVisible);
    EXPECT_TRUE(f.handler.isBlinking());
    EXPECT_EQ(f.changes, 1);
    f.type("  hello  ");
    EXPECT_EQ(text->text, "  hello  ");
    // Called directly instead of waiting for the blink timer; each call flips the caret, so two
    // bring it back.
    f.handler.blink();
    EXPECT_FALSE(text->caretVisible);
    f.handler.blink();
    EXPECT_TRUE(text->caretVisible);
    f.handler.finishEditing();
    EXPECT_EQ(text->text, "hello");
    EXPECT_FALSE(text->isEditing);
    EXPECT_FALSE(text->caretVisible);
    EXPECT_FALSE(f.handler.isBlinking());
    EXPECT_FALSE(f.handler.isEditing());
    EXPECT_TRUE(f.controller.objects().contains(text));
    f.handler.finishEditing(); // nothing edited: nothing happens
    // The start gave one change; typing, two blinks and both finishes together add just one more.
    EXPECT_EQ(f.changes, 2);

    // Editing again starts from the stored text; Enter inserts a line break.
    f.handler.startEditing(*text);
    EXPECT_EQ(f.handler.field()->toPlainText(), "hello");
    QTest::keyClick(f.handler.field(), Qt::Key_Return);
    f.type("world");
    EXPECT_EQ(text->text, "hello\nworld");
    // Escape does not end the edit; only a focus loss or a finish does.
    QTest::keyClick(f.handler.field(), Qt::Key_Escape);
    EXPECT_TRUE(f.handler.isEditing());
    EXPECT_EQ(text->text, "hello\nworld");
}

TEST(DrawingTextEditing, BlankTextRemovesTheDrawingAndNothingHoldsIt)
{
    EditingFixture f;
    std::weak_ptr<TextObject> weak;
    {
        auto note = std::make_shared<NoteObject>(20, f.rig.midPrice(), f.rig.mapper());
        f.controller.addObject(note);
        f.handler.startEditing(*note);
        ASSERT_TRUE(f.handler.isEditing());
        weak = std::shared_ptr<TextObject>(); // not a text
        // Three spaces trim to nothing, so finishing removes the note instead of storing an empty
        // one.
        f.type("   ");
        f.handler.finishEditing();
        EXPECT_FALSE(f.controller.objects().contains(note));
        EXPECT_FALSE(f.handler.editedObject());
    }

    // A price note is never edited.
    auto price = std::make_shared<PriceNoteObject>(20, 0.5, f.rig.mapper());
    f.controller.addObject(price);
    f.handler.startEditing(*price);
    EXPECT_FALSE(f.handler.isEditing());
    EXPECT_FALSE(price->isEditing);

    // A drawing cleared from the chart while typed ends the edit without a hold on it.
    std::weak_ptr<TextObject> cleared;
    {
        // The local pointer ends with this block, so after the clear only a hold inside the
        // handler could keep the drawing alive.
        auto text = f.addText();
        cleared = text;
        f.handler.startEditing(*text);
        f.type("abc");
    }
    f.controller.clear();
    EXPECT_FALSE(f.handler.isEditing());
    EXPECT_FALSE(f.handler.isBlinking());
    EXPECT_TRUE(cleared.expired());
}

TEST(DrawingTextEditing, LosingTheFocusEndsEditingAfterTheTurn)
{
    EditingFixture f;
    f.chart.activateWindow();
    // A field gets keyboard focus only in an active window, so the test stops here if activation
    // fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.chart));
    auto text = f.addText();
    f.handler.startEditing(*text);
    f.handler.requestFocus();
    ASSERT_TRUE(f.handler.field()->hasFocus());
    f.type("x");

    // Away and straight back within the same turn: still editing.
    f.chart.setFocus();
    // The focus is back before events run, so the postponed check finds nothing to end.
    f.handler.field()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.handler.isEditing());

    // This time the focus stays away: the edit survives until events are processed, then ends and
    // keeps "x".
    f.chart.setFocus();
    EXPECT_TRUE(f.handler.isEditing());
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.handler.isEditing());
    EXPECT_EQ(text->text, "x");
}
