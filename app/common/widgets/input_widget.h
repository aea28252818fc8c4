#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QVariantAnimation;

namespace morvi {

class TextWidget;

// Caller-owned text and selection of a field. A field whose controller is
// destroyed keeps showing the last text it saw, with its own controller.
class InputTextController final : public QObject
{
    Q_OBJECT

public:
    explicit InputTextController(const QString& text = {}, QObject* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    int cursorPosition() const { return m_cursor; }
    void setCursorPosition(int pos) { m_cursor = pos; }

signals:
    void textChanged(const QString& text);

private:
    QString m_text;
    int m_cursor = 0;
};

// An edit filter: the whole new text must pass, or the edit (typing or paste) is refused.
struct InputFormatter
{
    std::function<bool(const QString&)> accepts;

    static InputFormatter allow(const QRegularExpression& pattern);
    // Digits with at most one "." and at most `decimals` digits after it.
    static InputFormatter decimal(int decimals);
    static InputFormatter digitsOnly();
    static InputFormatter maxLength(int length);
};

enum class InputWidgetType { text, search, textBorder, suffixTextFilled };

struct InputWidgetOptions
{
    InputWidgetType type = InputWidgetType::text;
    QPointer<InputTextController> controller;
    QString hintText;
    QString title;
    std::optional<QColor> titleColor;
    QString textInputAction;  // "done", "next", "previous", "search", "newline"
    std::function<void(const QString&)> onChanged;
    std::function<void(const QString&)> onSubmitted;
    QList<InputFormatter> inputFormatters;
    bool obscureText = false;
    bool readOnly = false;
    int maxLines = 1;
    int minLines = 1;
    qreal fontSize = 13;
    Qt::Alignment textAlign = Qt::AlignLeft;
    QMargins contentPadding{5, 9, 5, 9};
    std::optional<qreal> radius;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> borderColor;
    QWidget* prefixIcon = nullptr;
    qreal prefixIconWidth = 30;
    QMargins iconPadding{8, 0, 3, 0};
    QWidget* suffixIcon = nullptr;
    QString suffixText;
    qreal suffixTextSize = 12;
    std::optional<QColor> suffixTextColor;
    // Unset: off, except for the search field, where it is on.
    std::optional<bool> enableHoverHighlight;
};

// The text field of every page: dark fill, optional border, orange cursor, title, prefix and suffix.
class InputWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit InputWidget(InputWidgetOptions options = {}, QWidget* parent = nullptr);
    ~InputWidget() override;

    static InputWidget* search(QColor borderColor, QMargins contentPadding, QColor backgroundColor,
                               const QString& hintText, qreal radius, qreal prefixIconWidth,
                               InputWidgetOptions extra = {}, QWidget* parent = nullptr);
    static InputWidget* suffixTextFilled(QPointer<InputTextController> controller,
                                         std::function<void(const QString&)> onSubmitted, const QString& suffixText,
                                         const QString& title, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Rebinds to a new caller controller (or to the own one when null).
    void setController(QPointer<InputTextController> controller);
    InputTextController* effectiveController();
    bool isBordered() const;
    QColor baseFillColor() const;
    QColor currentFillColor() const;
    qreal fieldRadius() const;
    QColor borderLineColor() const;
    // Replaces the border colour (none: the house colour).
    void setBorderColor(std::optional<QColor> color);
    bool isHovered() const { return m_hovered; }
    bool hasTitle() const { return m_title != nullptr; }
    bool isMultiLine() const { return m_options.maxLines != 1; }
    QString keyboardKind() const { return isMultiLine() ? QStringLiteral("multiline") : QStringLiteral("text"); }
    QWidget* editor() const;
    QLineEdit* lineEdit() const { return m_line; }
    void setHoverAmount(qreal v);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHintText();
    void refreshEffectiveBindings();
    void applyTextToEditor(const QString& text);
    bool passesFormatters(const QString& text) const;
    void onEditorEdited(const QString& text);

    InputWidgetOptions m_options;
    QPointer<InputTextController> m_bound;
    InputTextController* m_own = nullptr;
    QString m_cached;
    QMetaObject::Connection m_boundConnection;
    TextWidget* m_title = nullptr;
    QWidget* m_frame = nullptr;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_multi = nullptr;
    QString m_lastValidMulti;
    bool m_hovered = false;
    qreal m_hoverAmount = 0;
    QVariantAnimation* m_hoverAnim = nullptr;
    bool m_applying = false;
};

} // namespace morvi
