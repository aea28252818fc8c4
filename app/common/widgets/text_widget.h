/*
 * Declares a text widget that measures, wraps and paints its own lines from a style, an overflow
 * mode and an optional line limit. The stored text is looked up when shown, and the size functions
 * work on the looked-up result. Wrapping is on by default and makes the height depend on the
 * width.
 */
#pragma once

#include <optional>
#include <utility>

#include <QColor>
#include <QWidget>

namespace morvi {

struct TextStyle
{
    QColor color = QColor::fromRgba(0xFFB2B2B2);
    qreal fontSize = 12;
    int weight = 400;
    // When unset, lines are spaced by the font's own height.
    std::optional<qreal> height;  // line height factor

    static TextStyle houseDefault() { return {}; }
};

// With clip, text outside the box is cut off; ellipsis also marks shortened lines. With visible,
// no clip is set, and unwrapped text reports its full size as its minimum.
enum class TextOverflow { clip, ellipsis, visible };

// One text, almost always a text key looked up in the current language when drawn.
class TextWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TextWidget(const QString& text, const TextStyle& style = TextStyle::houseDefault(),
                        QWidget* parent = nullptr);
    // The label of text buttons: weight 500, no wrapping.
    static TextWidget* button(const QString& text, const QColor& color, qreal fontSize,
                              std::optional<int> maxLines = std::nullopt, TextOverflow overflow = TextOverflow::clip,
                              QWidget* parent = nullptr);

    // Returns the stored string, usually a key; shownText gives what the user reads.
    QString text() const { return m_text; }
    void setText(const QString& text);
    // The looked-up text as shown.
    QString shownText() const;
    TextStyle effectiveStyle() const { return m_style; }
    void setColor(const QColor& color);
    QColor color() const { return m_style.color; }
    void setFontSize(qreal size);
    void setWeight(int weight);
    void setLineHeight(qreal factor);
    void setMaxLines(std::optional<int> lines);
    void setSoftWrap(bool wrap);
    void setOverflow(TextOverflow overflow);
    void setTextAlign(Qt::Alignment align);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The size hint and the minimum one.
    std::pair<QSize, QSize> sizeHints() const;
    struct Line
    {
        QString text;
        // Set on the last kept line when text after it was dropped; it changes the drawing only in
        // ellipsis mode.
        bool elided = false;
    };
    QList<Line> layoutLines(int width) const;
    qreal lineStep() const;
    void styleChanged();
    void applyPolicy();

    QString m_text;
    TextStyle m_style;
    // No limit when unset. It counts wrapped lines as well as paragraphs.
    std::optional<int> m_maxLines;
    // Goes together with the size policy, so applyPolicy must follow any change.
    bool m_softWrap = true;
    TextOverflow m_overflow = TextOverflow::clip;
    Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace morvi
