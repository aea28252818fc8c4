/*
 * Runs one in-place text edit at a time by copying what is typed in a hidden field into the
 * drawing and asking the controller to notify its listeners. The edited drawing is held weakly, so
 * it can disappear during an edit, and the controller's change signal is used to notice that. An
 * edit ends through finishEditing, which keeps or removes the drawing, or through
 * onControllerChanged, which only cleans up. Programmatic changes to the field are wrapped in
 * m_settingText so that they are not taken for typing.
 */
#include "drawing/text_editing_handler.h"

#include <QEvent>
#include <QPlainTextEdit>

#include "core/chart_coordinate_mapper.h"

namespace qix {

TextEditingHandler::TextEditingHandler(DrawingController* controller, std::function<void()> onChanged,
    QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_onChanged(std::move(onChanged))
{
    m_blink.setInterval(blinkIntervalMs);
    connect(&m_blink, &QTimer::timeout, this, &TextEditingHandler::blink);
    if (m_controller)
        connect(m_controller, &DrawingController::changed, this, &TextEditingHandler::onControllerChanged);
}

TextEditingHandler::~TextEditingHandler()
{
    dispose();
}

// Can be called more than once, as the destructor also calls it: the second call finds no field.
// The filter comes off first so that the field's last events no longer reach this object, and
// deleteLater leaves the field alive until control returns to the event loop.
void TextEditingHandler::dispose()
{
    m_blink.stop();
    if (m_field) {
        m_field->removeEventFilter(this);
        m_field->deleteLater();
    }
    m_field = nullptr;
}

QWidget* TextEditingHandler::buildHiddenInput(QWidget* host)
{
    if (!m_field && host) {
        auto* field = new QPlainTextEdit(host);
        field->setObjectName("drawingTextInput");
        field->setFrameShape(QFrame::NoFrame);
        field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setContextMenuPolicy(Qt::NoContextMenu);
        field->setStyleSheet("background: transparent; color: transparent; border: none;");
        field->setCursorWidth(2);
        // One pixel with transparent colours keeps the field out of sight while it is shown, which
        // it must be to hold keyboard focus.
        field->setFixedSize(1, 1);
        field->setAttribute(Qt::WA_InputMethodEnabled);
        field->hide();
        field->installEventFilter(this);
        connect(field, &QPlainTextEdit::textChanged, this, &TextEditingHandler::onTextChanged);
        m_field = field;
    }
    return m_field;
}

void TextEditingHandler::startEditing(EditableTextObject& drawing)
{
    if (!m_controller)
        return;
    // Looks up the shared pointer that owns this drawing, because m_edited needs one to refer to
    // weakly. No match means no edit starts.
    for (const DrawingObjectPtr& o : m_controller->objects())
        if (o.get() == &drawing) {
            startEditing(o);
            return;
        }
}

void TextEditingHandler::startEditing(const DrawingObjectPtr& drawing)
{
    auto text = std::dynamic_pointer_cast<EditableTextObject>(drawing);
    if (!text || text->isPriceNote())
        return;
    // Switching drawings commits the previous text first, which removes the previous drawing if
    // its text is blank. Restarting on the same drawing skips this.
    if (auto current = m_edited.lock(); current && current != text)
        finishEditing();
    m_edited = text;
    text->isEditing = true;
    if (m_field) {
        // setPlainText emits textChanged at once; without the flag, onTextChanged would write the
        // text back and notify in the middle of the setup.
        m_settingText = true;
        m_field->setPlainText(text->text);
        m_field->moveCursor(QTextCursor::End);
        m_settingText = false;
        placeField();
        m_field->show();
    }
    m_phase = true;
    text->caretVisible = true;
    notify();
    m_blink.start();
    notify();
    if (m_onChanged)
        m_onChanged();
}

void TextEditingHandler::placeField()
{
    // The field sits on the drawing so that an input method's candidate window opens beside the text.
    auto text = m_edited.lock();
    if (!m_field || !text)
        return;
    if (const auto& mapper = text->mapper()) {
        const QPointF p = mapper->dataToScreen(text->startIndex(), text->startPrice());
        m_field->move(p.toPoint());
    }
}

void TextEditingHandler::requestFocus()
{
    if (m_field && isEditing() && m_field->focusPolicy() != Qt::NoFocus)
        m_field->setFocus(Qt::OtherFocusReason);
}

void TextEditingHandler::onTextChanged()
{
    if (m_settingText || !m_field)
        return;
    auto text = m_edited.lock();
    if (!text)
        return;
    text->text = m_field->toPlainText();
    text->caretVisible = m_phase;
    notify();
}

void TextEditingHandler::blink()
{
    m_phase = !m_phase;
    if (auto text = m_edited.lock())
        text->caretVisible = m_phase;
    notify();
}

void TextEditingHandler::finishEditing()
{
    auto text = m_edited.lock();
    if (!text)
        return;
    // Outer whitespace is dropped: "  hi " is stored as "hi", while a text of spaces only counts
    // as empty and removes the drawing.
    const QString typed = (m_field ? m_field->toPlainText() : text->text).trimmed();
    text->isEditing = false;
    text->caretVisible = false;
    // With the edit cleared and the timer stopped before any notification, onControllerChanged
    // returns early instead of cleaning up and calling m_onChanged a second time.
    m_edited.reset(); // the controller may drop the drawing below; keep no hold on it
    m_blink.stop();
    if (!typed.isEmpty()) {
        text->text = typed;
        notify();
    } else if (m_controller) {
        m_controller->removeObject(text);
    }
    m_phase = true;
    text->caretVisible = false;
    notify();
    if (m_field) {
        m_settingText = true;
        m_field->clear();
        m_settingText = false;
        // Read before hide(), because a hidden widget loses focus. The resulting FocusOut is
        // ignored, since isEditing() is already false.
        const bool hadFocus = m_field->hasFocus();
        m_field->hide();
        if (hadFocus && m_field->parentWidget())
            m_field->parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    if (m_onChanged)
        m_onChanged();
}

void TextEditingHandler::onFocusLost()
{
    if (m_finishPending)
        return;
    m_finishPending = true;
    // Waits for the event loop so that focus which comes straight back does not end the edit.
    // Further losses before then share this one check, and passing this as context cancels it if
    // the handler is destroyed.
    QTimer::singleShot(0, this, [this] {
        m_finishPending = false;
        if (m_field && !m_field->hasFocus())
            finishEditing();
    });
}

void TextEditingHandler::onControllerChanged()
{
    // A drawing removed while it is typed (cleared chart, deleted from the toolbar) ends the edit.
    auto text = m_edited.lock();
    // A running timer without a drawing means the drawing was destroyed during the edit, so the
    // cleanup below is still needed. With neither, there is nothing to end.
    if (!m_blink.isActive() && !text)
        return;
    if (text && m_controller)
        for (const DrawingObjectPtr& o : m_controller->objects())
            if (o == text)
                return;
    m_edited.reset();
    if (text) {
        text->isEditing = false;
        text->caretVisible = false;
    }
    m_blink.stop();
    m_phase = true;
    if (m_field) {
        m_settingText = true;
        m_field->clear();
        m_settingText = false;
        m_field->hide();
    }
    if (m_onChanged)
        m_onChanged();
}

bool TextEditingHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusOut && isEditing())
            onFocusLost();
    }
    return QObject::eventFilter(watched, event);
}

void TextEditingHandler::notify()
{
    if (m_controller)
        m_controller->notifyListeners();
}

} // namespace qix
