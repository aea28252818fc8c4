#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLineEdit;

namespace morvi {

class ButtonWidget;
class RingSpinner;

// A table cell that edits one price in place: an underlined value; a click opens a small editor with
// confirm and cancel. Only confirm (its button or Enter) sends; a tap outside cancels.
class InlineTpSlCell final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString displayText;  // shown through the text look-up ("--" for no value)
        QString labelKey;
        std::optional<double> initialValue;
        std::function<QCoro::Task<bool>(double)> onConfirm;
        std::function<QCoro::Task<bool>()> onClear;  // none: the value cannot be removed
        std::function<void(const QString& message)> onError;
        std::optional<QColor> color;
        QString identity;  // the row's leg; a rebuild keeps the editor only for the same identity
    };

    explicit InlineTpSlCell(Options options, QWidget* parent = nullptr);
    ~InlineTpSlCell() override;

    // A rebuild of the table: new values, the editor left as it is while editing.
    void updateOptions(Options options);
    const Options& options() const { return m_options; }
    QString identity() const { return m_options.identity; }

    bool isEditing() const { return m_editing; }
    bool isSubmitting() const { return m_submitting; }
    QLineEdit* editor() const { return m_edit; }
    QWidget* confirmButton() const;
    QWidget* cancelButton() const;
    QString initialText() const;
    bool hasChangedValue() const;

    void startEditing();
    void cancelEditing();
    QCoro::Task<void> confirmEditing();
    void handleTapOutside();

    // Its text's width, and room for the field and its buttons while editing.
    QSize sizeHint() const override;

signals:
    // The editor opened or closed (confirmed, cleared or cancelled).
    void editingChanged(bool editing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<double> initialNumber() const;
    void syncMode();

    Options m_options;
    QWidget* m_editorRow = nullptr;
    QLineEdit* m_edit = nullptr;
    ButtonWidget* m_confirm = nullptr;
    ButtonWidget* m_cancel = nullptr;
    RingSpinner* m_spinner = nullptr;
    bool m_editing = false;
    bool m_reportedEditing = false;
    bool m_submitting = false;
    bool m_handlingTapOutside = false;
    bool m_appFilter = false;
    const QEvent* m_lastKey = nullptr;
    const QEvent* m_lastPress = nullptr;
};

} // namespace morvi
