#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include "drawing/drawing_controller.h"


namespace qix {

// Types a text or note drawing in place: a hidden field takes the keys (input methods included) while the
// drawing paints its text and a blinking caret.
class TextEditingHandler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextEditingHandler)
public:
    static constexpr int blinkIntervalMs = 500;

    TextEditingHandler(DrawingController* controller, std::function<void()> onChanged, QObject* parent = nullptr);
    ~TextEditingHandler() override;

    // A price note is refused; so is a drawing the controller does not hold.
    void startEditing(EditableTextObject& drawing);
    void startEditing(const DrawingObjectPtr& drawing);
    void finishEditing();
    void requestFocus();
    // The hidden field, created on first use inside `host` (the chart).
    QWidget* buildHiddenInput(QWidget* host);
    void dispose();
    // One blink step; the timer calls it every 500 ms.
    void blink();

    std::shared_ptr<EditableTextObject> editedObject() const { return m_edited.lock(); }
    bool isEditing() const { return !m_edited.expired(); }
    bool blinkPhase() const { return m_phase; }
    bool isBlinking() const { return m_blink.isActive(); }
    QPlainTextEdit* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged();
    void onFocusLost();
    void onControllerChanged();
    void placeField();
    void notify();

    QPointer<DrawingController> m_controller;
    std::function<void()> m_onChanged;
    QPointer<QPlainTextEdit> m_field;
    QTimer m_blink;
    bool m_phase = true;
    bool m_finishPending = false;
    bool m_settingText = false;
    std::weak_ptr<EditableTextObject> m_edited;
};

} // namespace qix
