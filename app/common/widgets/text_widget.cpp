/*
 * Lays out and paints a single text that is looked up again each time it is measured or drawn, so
 * the stored string can remain a key. Setters that affect size refresh the font and the layout,
 * while those for colour, overflow and alignment only repaint. layoutLines does the wrapping, line
 * limit and ellipsis for both heightForWidth and paintEvent, so the height asked for matches the
 * lines drawn. The widget's own font must follow the style, because all measuring reads font().
 */
#include "common/widgets/text_widget.h"

#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"

namespace morvi {

TextWidget::TextWidget(const QString& text, const TextStyle& style, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_style(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(house::font(m_style.fontSize, m_style.weight));
    applyPolicy();
}

// Must run again after each change of m_softWrap, or the layout would keep treating the height as
// fixed or as dependent on width.
void TextWidget::applyPolicy()
{
    // Wrapped text grows to the lines its width needs, as QLabel with word wrap does.
    QSizePolicy policy(QSizePolicy::Preferred, m_softWrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(m_softWrap);
    setSizePolicy(policy);
}

TextWidget* TextWidget::button(const QString& text, const QColor& color, qreal fontSize, std::optional<int> maxLines,
                               TextOverflow overflow, QWidget* parent)
{
    auto* w = new TextWidget(text, TextStyle{color, fontSize, 500, std::nullopt}, parent);
    w->m_softWrap = false;
    w->applyPolicy();
    w->m_maxLines = maxLines;
    w->m_overflow = overflow;
    w->m_align = Qt::AlignCenter;
    return w;
}

void TextWidget::setText(const QString& text)
{
    if (text == m_text)
        return;
    // The height of wrapped text depends on the width it is given, which the size hints do not
    // show, so the layout is always asked again.
    if (m_softWrap) {
        m_text = text;
        styleChanged();
        return;
    }
    // A text of the same size leaves the layout alone (a clock's digits): only the widget repaints.
    const std::pair<QSize, QSize> hints = sizeHints();
    m_text = text;
    setFont(house::font(m_style.fontSize, m_style.weight));
    // The hints were taken before m_text changed, so this compares the old text's size with the
    // new one's.
    if (sizeHints() != hints)
        updateGeometry();
    update();
}

std::pair<QSize, QSize> TextWidget::sizeHints() const
{
    // An unwrapped text shown whole is at least as large as it is.
    const QSize hint = sizeHint();
    if (m_overflow == TextOverflow::visible && !m_softWrap)
        return {hint, hint};
    return {hint, minimumSizeHint()};
}

QString TextWidget::shownText() const
{
    return m_text.isEmpty() ? QString() : lookUpText(m_text);
}

void TextWidget::setColor(const QColor& color)
{
    // Colour has no effect on size, so a repaint is enough.
    if (m_style.color == color)
        return;
    m_style.color = color;
    update();
}

void TextWidget::setFontSize(qreal size)
{
    m_style.fontSize = size;
    styleChanged();
}

void TextWidget::setWeight(int weight)
{
    m_style.weight = weight;
    styleChanged();
}

void TextWidget::setLineHeight(qreal factor)
{
    m_style.height = factor;
    styleChanged();
}

void TextWidget::setMaxLines(std::optional<int> lines)
{
    m_maxLines = lines;
    styleChanged();
}

void TextWidget::setSoftWrap(bool wrap)
{
    m_softWrap = wrap;
    applyPolicy();
    styleChanged();
}

void TextWidget::setOverflow(TextOverflow overflow)
{
    m_overflow = overflow;
    update();
}

void TextWidget::setTextAlign(Qt::Alignment align)
{
    m_align = align;
    update();
}

// The common end of the setters that can change the text's size: the font is renewed first because
// the new size hints are measured with it.
void TextWidget::styleChanged()
{
    setFont(house::font(m_style.fontSize, m_style.weight));
    updateGeometry();
    update();
}

// The distance from one line to the next. A font size of 12 with factor 1.5 gives 18 px; without a
// factor the font's own height is used.
qreal TextWidget::lineStep() const
{
    const QFontMetricsF fm(font());
    return m_style.height ? m_style.fontSize * *m_style.height : fm.height();
}

// Splits the text into the lines to draw. When m_maxLines is set it must be at least 1, since the
// last kept line is accessed to mark it.
QList<TextWidget::Line> TextWidget::layoutLines(int width) const
{
    QList<Line> lines;
    const QString text = shownText();
    if (text.isEmpty())
        return lines;
    const QFontMetricsF fm(font());
    const int limit = m_maxLines.value_or(INT_MAX);
    const bool cut = m_overflow == TextOverflow::ellipsis;
    const QStringList paragraphs = text.split(u'\n');
    for (const QString& para : paragraphs) {
        // Without wrapping, or without a usable width, each paragraph becomes one line.
        if (!m_softWrap || width <= 0) {
            lines.push_back({para, false});
        } else {
            QTextLayout layout(para, font());
            layout.beginLayout();
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(width);
                lines.push_back({para.mid(line.textStart(), line.textLength()), false});
            }
            layout.endLayout();
            if (para.isEmpty())
                lines.push_back({QString(), false});
        }
        // Later paragraphs cannot be shown once the limit is reached. A wrapped paragraph may
        // already have gone past it, which the next test trims.
        if (lines.size() >= limit)
            break;
    }
    if (lines.size() > limit) {
        lines = lines.mid(0, limit);
        lines.back().elided = true;
    } else if (lines.size() == limit && m_maxLines) {
        // Text beyond the last allowed line is cut.
        int consumed = 0;
        for (const Line& l : lines)
            consumed += l.text.size();
        // The split removed the newlines, so they are taken off the total. For "ab", newline, "cd"
        // and a limit of 1, 2 characters are used out of 5 - 1 = 4, so the line is marked.
        if (consumed < text.size() - (paragraphs.size() - 1))
            lines.back().elided = true;
    }
    if (cut && width > 0) {
        for (Line& l : lines) {
            if (l.elided || fm.horizontalAdvance(l.text) > width) {
                // The added ellipsis shows that text was dropped even if this line fits by itself;
                // elidedText then shortens the result if it is too wide.
                const QString base = l.elided ? l.text + QStringLiteral("\u2026") : l.text;
                l.text = fm.elidedText(base, Qt::ElideRight, width);
            }
        }
    }
    return lines;
}

// The size without wrapping: the widest paragraph by the number of paragraphs, capped at
// m_maxLines. A widest paragraph of 40.2 px gives 41 + 1 = 42; two lines of 18 px give 36.
QSize TextWidget::sizeHint() const
{
    const QString text = shownText();
    if (text.isEmpty())
        return {0, 0};
    const QFontMetricsF fm(font());
    qreal w = 0;
    const QStringList paras = text.split(u'\n');
    const int count = std::min<int>(paras.size(), m_maxLines.value_or(INT_MAX));
    for (int i = 0; i < count; ++i)
        w = std::max(w, fm.horizontalAdvance(paras[i]));
    return {static_cast<int>(std::ceil(w)) + 1, static_cast<int>(std::ceil(lineStep() * count))};
}

QSize TextWidget::minimumSizeHint() const
{
    if (shownText().isEmpty())
        return {0, 0};
    if (m_overflow == TextOverflow::visible && !m_softWrap)
        return sizeHint();
    // Zero width lets a layout squeeze the text, which is then wrapped, clipped or elided, but one
    // line of height is kept.
    return {0, static_cast<int>(std::ceil(lineStep()))};
}

bool TextWidget::hasHeightForWidth() const
{
    return m_softWrap;
}

int TextWidget::heightForWidth(int width) const
{
    const auto lines = layoutLines(width);
    return static_cast<int>(std::ceil(lineStep() * lines.size()));
}

void TextWidget::paintEvent(QPaintEvent*)
{
    const auto lines = layoutLines(width());
    if (lines.isEmpty())
        return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_style.color);
    if (m_overflow != TextOverflow::visible)
        p.setClipRect(rect());
    const qreal step = lineStep();
    const qreal total = step * lines.size();
    qreal y = 0;
    // Two lines of 18 px in a height of 38 start at y = 1. If the text is taller than the widget,
    // y goes negative and the excess is shared between top and bottom.
    if (m_align & Qt::AlignVCenter)
        y = (height() - total) / 2;
    else if (m_align & Qt::AlignBottom)
        y = height() - total;
    const Qt::Alignment h = m_align & Qt::AlignHorizontal_Mask;
    for (const Line& l : lines) {
        p.drawText(QRectF(0, y, width(), step), static_cast<int>(h | Qt::AlignVCenter) | Qt::TextSingleLine, l.text);
        y += step;
    }
}

void TextWidget::changeEvent(QEvent* event)
{
    // The stored key stays the same, but its translation may have another size, so both layout and
    // painting are renewed.
    if (event->type() == QEvent::LanguageChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace morvi
