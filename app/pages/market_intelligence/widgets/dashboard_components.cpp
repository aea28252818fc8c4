/*
 * Provides the painted building blocks of the dashboard: text labels, a spinner, framed panels,
 * placeholders, metrics and legends. Labels and legend items cache their measurements and drop
 * them when the text or font changes, so frequent value updates cause few layout passes. Panels
 * and boxes paint only the dirty part and declare themselves opaque where they cover all their
 * pixels. IntelligenceSwitchPanel combines these parts: a framed panel whose body shows either a
 * placeholder or the content view. On a language change the panels look up their titles again, and
 * the switch panel forgets its last inputs before it refreshes.
 */
#include "pages/market_intelligence/widgets/dashboard_components.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/simple_charts/simple_chart_paint.h"
#include "common/widgets/icon_widget.h"

namespace morvi {

// The height is fixed to the size hint, which depends on the font and the line count but not on
// the text. Mouse events pass through to the widget behind.
InsightLabel::InsightLabel(QRgb color, qreal fontSize, int weight, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_fontSize(fontSize)
    , m_weight(weight)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont InsightLabel::labelFont() const
{
    // Kept until the widget's font changes: the same font object keeps its loaded engine.
    if (!m_labelFont) {
        QFont f = font();
        // Pixel sizes are whole numbers, so a font size of 12.5 is drawn at 13.
        f.setPixelSize(qRound(m_fontSize));
        f.setWeight(QFont::Weight(m_weight));
        m_labelFont = f;
    }
    return *m_labelFont;
}

qreal InsightLabel::lineHeight() const
{
    if (!m_lineHeight)
        m_lineHeight = QFontMetricsF(labelFont()).height();
    return *m_lineHeight;
}

void InsightLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    // A new number of the same width (digits mostly are) leaves the layouts as they are.
    const QSize before = sizeHint();
    m_text = text;
    m_sizeHint.reset();
    // The hint is compared before and after the change, and the parent layout is asked to run
    // again only if it differs. A label whose width comes from its layout skips this, since its
    // text cannot alter the height.
    if (sizeHint() != before && !m_widthFromLayout)
        updateGeometry();
    update();
}

// Meant for labels stacked in a column that sets their width: a new text then costs a repaint but
// no layout pass.
void InsightLabel::setWidthFromLayout(bool fromLayout)
{
    m_widthFromLayout = fromLayout;
}

void InsightLabel::setColor(QRgb color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void InsightLabel::setAlignment(Qt::Alignment a)
{
    m_align = a;
    update();
}

void InsightLabel::setMaxLines(int lines)
{
    // Zero and negative counts are treated as one line, so the hint never has zero lines.
    if (std::max(1, lines) == m_maxLines)
        return;
    m_maxLines = std::max(1, lines);
    m_sizeHint.reset();
    updateGeometry();
    update();
}

// Affects single-line labels only; the wrapped branch of paintEvent() cuts its last line whatever
// this is set to.
void InsightLabel::setElide(bool elide)
{
    m_elide = elide;
    update();
}

// Also fills m_advance, the text's exact width, which shownText() relies on. Whoever drops
// m_sizeHint therefore has the width measured again too.
QSize InsightLabel::sizeHint() const
{
    if (!m_sizeHint) {
        m_advance = simple_chart::textWidth(m_text, labelFont());
        // The width is rounded up with one pixel to spare, so a label given its hint is not elided
        // by rounding: an advance of 40.2 gives 42. Two lines of 14.5 each give a height of 29.
        m_sizeHint = QSize(int(std::ceil(m_advance)) + 1, int(std::ceil(lineHeight() * m_maxLines)));
    }
    return *m_sizeHint;
}

void InsightLabel::changeEvent(QEvent* event)
{
    // The three caches depend on one another: the font gives the line height, and both give the
    // hint. They are dropped together so that none is rebuilt from an old one.
    if (event->type() == QEvent::FontChange) {
        m_sizeHint.reset();
        m_labelFont.reset();
        m_lineHeight.reset();
    }
    QWidget::changeEvent(event);
}

// A minimum width of zero lets layouts squeeze the label below its text; the painting then elides
// or clips.
QSize InsightLabel::minimumSizeHint() const
{
    return QSize(0, int(std::ceil(lineHeight() * m_maxLines)));
}

QString InsightLabel::shownText() const
{
    if (m_maxLines != 1 || !m_elide)
        return m_text;
    // Called for its side effect: it makes sure m_advance belongs to the current text and font
    // before the comparison.
    sizeHint();
    if (m_advance <= width())
        return m_text;
    return QFontMetricsF(labelFont()).elidedText(m_text, Qt::ElideRight, width());
}

void InsightLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor::fromRgba(m_color));
    if (m_maxLines == 1) {
        p.setFont(labelFont());
        p.drawText(rect(), int(m_align) | Qt::TextSingleLine, shownText());
        return;
    }
    const QFontMetricsF fm(labelFont());
    p.setFont(labelFont());
    // Wrapped lines, the last one elided.
    QTextLayout layout(m_text, labelFont());
    layout.beginLayout();
    QStringList lines;
    // Stops at the line limit or when the text is used up, whichever comes first. The start and
    // length of each line are kept so that the characters placed can be counted below.
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        lines << m_text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (!lines.isEmpty()) {
        // If the lines hold fewer characters than the text, the last line is joined with the rest
        // and elided to the width. With 50 characters and two lines of 18 and 17, 35 are placed
        // and the remaining 15 go into the cut second line.
        const int used = std::accumulate(lines.begin(), lines.end(), 0, [](int n, const QString& s) { return n + int(s.size()); });
        if (used < m_text.size())
            lines.last() = fm.elidedText(lines.last().trimmed() + m_text.mid(used), Qt::ElideRight, width());
    }
    const qreal total = fm.height() * lines.size();
    // A vertically centred block is placed by its full height: two lines of 15 in a height of 40
    // start at 5. Otherwise the lines start at the top.
    qreal y = (m_align & Qt::AlignVCenter) ? (height() - total) / 2 : 0;
    for (const QString& l : lines) {
        p.drawText(QRectF(0, y, width(), fm.height()), int(m_align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, l.trimmed());
        y += fm.height();
    }
}

InsightSpinner::InsightSpinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(12, 12);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 50 ms make a full turn in 12 steps, or 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void InsightSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(0xFFFF5714), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree and anticlockwise, so the negated angle turns
    // the arc clockwise. A span of 270 degrees leaves a quarter open, which makes the turning
    // visible.
    p.drawArc(QRectF(1, 1, 10, 10), -m_angle * 16, 270 * 16);
}

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
void InsightSpinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void InsightSpinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

// The line is a bare widget filled through its palette, so it needs no paint code. Horizontal
// fixes the height to one pixel, vertical the width; the other direction is left to the layout.
QWidget* insightDivider(Qt::Orientation orientation, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF303030));
    w->setPalette(pal);
    if (orientation == Qt::Horizontal)
        w->setFixedHeight(1);
    else
        w->setFixedWidth(1);
    return w;
}

// The frame's border, drawn over the content so that content never covers it.
class IntelligencePanel::Border final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // A repaint of the content inside the line (a chart's, a label's) leaves the line as it is.
        if (rect().adjusted(1, 1, -1, -1).contains(event->rect()) && !inCorner(event->rect()))
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF303030), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the one-pixel pen on the outermost pixels. At a width of
        // 100 the line runs from 0.5 to 99.5 and stays inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    // Whether the rect reaches into the square of a rounded corner, where the line bends inwards.
    bool inCorner(const QRect& r) const
    {
        // One more than the drawn radius of 6. A rect reaches a corner square only if it leaves
        // both bands: in a 100 by 50 panel the bands are x 7 to 92 and y 7 to 42, so a 10 by 10
        // rect at (2, 2) counts as a corner and one at (10, 2) does not.
        constexpr int kCorner = 7;
        const QRect inner = rect().adjusted(kCorner, 0, -kCorner, 0);
        const QRect middle = rect().adjusted(0, kCorner, 0, -kCorner);
        return !inner.contains(r) && !middle.contains(r);
    }
};

IntelligencePanel::IntelligencePanel(QString titleKey, QString iconPath, QWidget* parent)
    : QWidget(parent)
    , m_titleKey(std::move(titleKey))
{
    // The opaque promise holds only over an opaque window colour, where paintEvent() covers every
    // pixel. changeEvent() repeats this test when the palette changes.
    setAttribute(Qt::WA_OpaquePaintEvent, palette().color(QPalette::Window).alpha() == 255);
    m_layout = new QVBoxLayout(this);
    // One pixel on each side is kept free for the border line.
    m_layout->setContentsMargins(1, 1, 1, 1);
    m_layout->setSpacing(0);
    // A blank key gives a panel without a title bar; setTrailing() and retranslate() test for
    // that.
    if (!m_titleKey.trimmed().isEmpty()) {
        m_titleBar = new QWidget(this);
        m_titleBar->setObjectName(QStringLiteral("intelligence-panel-title-") + m_titleKey.trimmed());
        m_titleBar->setAutoFillBackground(true);
        QPalette pal = m_titleBar->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(0xFF242424));
        m_titleBar->setPalette(pal);
        auto* barColumn = new QVBoxLayout(m_titleBar);
        barColumn->setContentsMargins(0, 0, 0, 0);
        barColumn->setSpacing(0);
        m_titleRow = new QHBoxLayout;
        m_titleRow->setContentsMargins(12, 8, 12, 8);
        m_titleRow->setSpacing(0);
        if (!iconPath.trimmed().isEmpty()) {
            m_titleRow->addWidget(IconWidget::svg(iconPath.trimmed(), {.size = 16}));
            m_titleRow->addSpacing(12);
        }
        m_title = new InsightLabel(0xFFFFFFFF, 14, 600);
        m_titleRow->addWidget(m_title, 1);
        barColumn->addLayout(m_titleRow);
        barColumn->addWidget(insightDivider(Qt::Horizontal));
        m_layout->addWidget(m_titleBar);
    }
    // The border is not part of the layout: resizeEvent() keeps it at the panel's full size, and
    // it lets mouse events through to the content it covers.
    m_border = new Border(this);
    m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
    retranslate();
}

void IntelligencePanel::setTrailing(QWidget* trailing)
{
    // Without a title bar there is no row to hold the widget, so the call leaves it untouched.
    if (!m_titleRow)
        return;
    m_trailing = trailing;
    m_titleRow->setContentsMargins(12, 6, 12, 6);
    // The title gives up its stretch and is capped at 80 pixels, so the trailing widget takes the
    // rest of the row; a longer title is elided.
    m_titleRow->setStretchFactor(m_title, 0);
    m_title->setMaximumWidth(80);
    m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_titleRow->addSpacing(16);
    m_titleRow->addWidget(trailing, 1);
}

void IntelligencePanel::setContent(QWidget* content)
{
    m_content = content;
    m_layout->addWidget(content, 1);
    // A child added later is stacked above earlier ones, so the border has to be raised over the
    // new content.
    m_border->raise();
}

void IntelligencePanel::retranslate()
{
    if (m_title)
        m_title->setText(lookUpText(m_titleKey.trimmed()));
}

namespace {

QColor panelFill()
{
    QColor fill = QColor::fromRgba(0xFF303030);
    fill.setAlphaF(0.48);
    return fill;
}

// The panel's fill laid over an opaque colour, blended as the raster engine blends it onto the window.
QColor panelFillOver(const QColor& behind)
{
    static QRgb lastBehind = 0;
    static QColor last;
    // One result is kept and shared by all panels, as they usually lie on the same window colour.
    // Panels on different colours still get the right fill, but it is blended again at each
    // switch.
    if (!last.isValid() || behind.rgba() != lastBehind) {
        // One pixel is painted and read back, so the opaque fill has the same rounding as real
        // blending and no seam shows between the two.
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(behind);
        QPainter p(&pixel);
        p.fillRect(QRect(0, 0, 1, 1), panelFill());
        p.end();
        lastBehind = behind.rgba();
        last = QColor::fromRgba(pixel.pixel(0, 0));
    }
    return last;
}

} // namespace

// Returns the colour paintEvent() fills with, so that a child can paint a matching background
// itself. With a translucent window colour the result depends on what lies beneath, so there is no
// single colour to return.
std::optional<QColor> IntelligencePanel::opaqueFill() const
{
    const QColor behind = palette().color(QPalette::Window);
    if (behind.alpha() != 255)
        return std::nullopt;
    return panelFillOver(behind);
}

void IntelligencePanel::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QColor behind = palette().color(QPalette::Window);
    // On an opaque window colour the panel paints itself whole (the fill already blended over that colour), so
    // nothing under it is painted for a child's repaint.
    const bool opaque = behind.alpha() == 255;
    const QColor fill = opaque ? panelFillOver(behind) : panelFill();
    // Away from the rounded corners the fill covers whole pixels: a child's repaint there is a plain fill.
    constexpr int kCorner = 6;
    const QRect inner = rect().adjusted(kCorner, 0, -kCorner, 0);
    const QRect middle = rect().adjusted(0, kCorner, 0, -kCorner);
    const QRect dirty = event->rect();
    // A dirty rect inside either band stays clear of all four rounded corners, so it needs no
    // antialiased path and no layer beneath.
    if (inner.contains(dirty) || middle.contains(dirty)) {
        p.fillRect(dirty, fill);
        return;
    }
    // The pixels outside the rounded corners also belong to an opaque widget, so they get the
    // window colour before the rounded fill goes on top.
    if (opaque)
        p.fillRect(dirty, behind);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void IntelligencePanel::resizeEvent(QResizeEvent* event)
{
    m_border->setGeometry(rect());
    // Raised again here so that the line stays above children added since the last resize.
    m_border->raise();
    QWidget::resizeEvent(event);
}

void IntelligencePanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    if (event->type() == QEvent::PaletteChange)
        setAttribute(Qt::WA_OpaquePaintEvent, palette().color(QPalette::Window).alpha() == 255);
    QWidget::changeEvent(event);
}

IntelligenceModulePlaceholder::IntelligenceModulePlaceholder(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    // The stretches at both ends keep the spinner and the text centred as a pair; with the spinner
    // hidden the text is centred alone.
    row->addStretch(1);
    m_spinner = new InsightSpinner(this);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_text = new InsightLabel(0xFF808080, 12, 400, this);
    m_text->setMaxLines(2);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_spinner->hide();
}

void IntelligenceModulePlaceholder::set(const QString& message, bool loading)
{
    m_text->setText(message);
    // Limits the text so that a long message wraps to its second line instead of pushing the
    // spinner out. A width of 300 allows 240 for the text, and below 100 the limit stays at 40.
    m_text->setMaximumWidth(std::max(40, width() - 60));
    m_spinner->setVisible(loading);
}

QString IntelligenceModulePlaceholder::message() const
{
    return m_text->text();
}

bool IntelligenceModulePlaceholder::isLoadingShown() const
{
    // Asks whether the spinner itself was hidden, not whether it is on screen, so the answer also
    // holds while the whole panel is not visible.
    return !m_spinner->isHidden();
}

void IntelligenceModulePlaceholder::setPlain(bool plain)
{
    m_plain = plain;
    // In plain mode paintEvent() draws neither fill nor right edge, so what lies behind the
    // placeholder shows through.
    setAttribute(Qt::WA_NoSystemBackground, plain);
    update();
}

void IntelligenceModulePlaceholder::paintEvent(QPaintEvent*)
{
    if (!m_plain) {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF222222));
        p.fillRect(QRect(width() - 1, 0, 1, height()), QColor::fromRgba(0xFF303030));
    }
    // The width may have changed since set() ran, for instance when the message was set before the
    // first layout, so the limit is applied again.
    m_text->setMaximumWidth(std::max(40, width() - 60));
}

IntelligenceMetric::IntelligenceMetric(QMargins insets, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(insets);
    column->setSpacing(0);
    m_label = new InsightLabel(0xFFB2B2B2, 11, 400, this);
    m_label->setElide(false);
    m_value = new InsightLabel(0xFFFFFFFF, 13, 600, this);
    m_caption = new InsightLabel(0xFFB2B2B2, 10, 400, this);
    m_caption->setElide(false);
    // Stacked in a column, each text is as wide as the metric whatever it says.
    for (InsightLabel* l : {m_label, m_value, m_caption})
        l->setWidthFromLayout(true);
    column->addWidget(m_label);
    column->addSpacing(6);
    column->addWidget(m_value);
    column->addSpacing(2);
    column->addWidget(m_caption);
    // The caption takes up height only while it has text; set() shows and hides it.
    m_caption->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void IntelligenceMetric::setInsets(QMargins insets)
{
    layout()->setContentsMargins(insets);
}

// Each setter compares with what is shown, so a refresh with unchanged values causes no repaint of
// the texts.
void IntelligenceMetric::set(const QString& label, const QString& value, QRgb valueColor, const QString& caption)
{
    m_label->setText(label);
    m_value->setText(value);
    m_value->setColor(valueColor);
    m_caption->setText(caption);
    m_caption->setVisible(!caption.isEmpty());
}

IntelligenceLegendItem::IntelligenceLegendItem(QRgb color, QString label, bool line, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_label(std::move(label))
    , m_line(line)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IntelligenceLegendItem::setLabel(const QString& label)
{
    if (label == m_label)
        return;
    m_label = label;
    m_sizeHint.reset();
    updateGeometry();
    update();
}

QSize IntelligenceLegendItem::sizeHint() const
{
    // Measured once per text and font: the legends' layouts ask for it on every pass.
    if (!m_sizeHint) {
        QFont f = font();
        f.setPixelSize(10);
        const QFontMetricsF fm(f);
        // Marker, a gap of 4, the text rounded up and one spare pixel: a dot with a text 30.4 wide
        // gives 6 + 4 + 31 + 1 = 42, a line marker 46.
        m_sizeHint = QSize((m_line ? 10 : 6) + 4 + int(std::ceil(fm.horizontalAdvance(m_label))) + 1, int(std::ceil(fm.height())));
    }
    return *m_sizeHint;
}

void IntelligenceLegendItem::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_sizeHint.reset();
    QWidget::changeEvent(event);
}

void IntelligenceLegendItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(m_color));
    if (m_line)
        p.drawRect(QRectF(0, cy - 1, 10, 2));
    else
        p.drawEllipse(QPointF(3, cy), 3, 3);
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    p.setPen(QColor::fromRgba(0xFFB2B2B2));
    // The same marker width and gap as in sizeHint(); the two must change together or the text is
    // cut off.
    const int x = (m_line ? 10 : 6) + 4;
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

IntelligenceLegend::IntelligenceLegend(int spacing, QWidget* parent)
    : QWidget(parent)
    , m_spacing(spacing)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The legend becomes the item's parent and so owns it. Items are laid out in the order they are
// added.
void IntelligenceLegend::add(IntelligenceLegendItem* item)
{
    item->setParent(this);
    m_items.append(item);
    updateGeometry();
}

// Does the measuring and the placing in one routine so that both always break rows alike. With
// apply false it only returns the height needed for the width.
int IntelligenceLegend::layoutItems(int width, bool apply)
{
    // Rows of items, each row centred; rows 4 apart.
    QList<QList<IntelligenceLegendItem*>> rows;
    int rowWidth = 0;
    for (IntelligenceLegendItem* item : m_items) {
        const int w = item->sizeHint().width();
        // With a spacing of 10, a width of 110 and items of 40, 50 and 60, the first two take 100
        // and share a row; the third would make 170 and starts a new one. An item wider than the
        // legend still gets a row of its own.
        if (!rows.isEmpty() && rowWidth + m_spacing + w <= width) {
            rows.last().append(item);
            rowWidth += m_spacing + w;
        } else {
            rows.append({item});
            rowWidth = w;
        }
    }
    int y = 0;
    for (const auto& row : rows) {
        // Starting at minus one spacing cancels the gap counted before the first item: -10 + 10 +
        // 40 + 10 + 50 = 100. In a width of 110 that row starts at x = 5.
        int total = -m_spacing;
        int h = 0;
        for (auto* item : row) {
            total += m_spacing + item->sizeHint().width();
            h = std::max(h, item->sizeHint().height());
        }
        int x = std::max(0, (width - total) / 2);
        if (apply)
            for (auto* item : row) {
                item->setGeometry(x, y, item->sizeHint().width(), h);
                x += item->sizeHint().width() + m_spacing;
            }
        y += h + 4;
    }
    // Takes off the gap after the last row. Without items y is 0, and the lower bound turns -4
    // into 0.
    return std::max(0, y - 4);
}

QSize IntelligenceLegend::sizeHint() const
{
    int w = 0;
    int h = 0;
    for (auto* item : m_items) {
        w += item->sizeHint().width() + m_spacing;
        h = std::max(h, item->sizeHint().height());
    }
    return QSize(w, h);
}

int IntelligenceLegend::heightForWidth(int width) const
{
    // The cast is there because the shared routine is not const; with apply false it moves no
    // item.
    return const_cast<IntelligenceLegend*>(this)->layoutItems(width, false);
}

void IntelligenceLegend::resizeEvent(QResizeEvent*)
{
    const int h = layoutItems(width(), true);
    // Fits the height to the number of rows. This causes another resize event, which finds the
    // height already right and ends there.
    if (h != height())
        setFixedHeight(h);
}

bool IntelligenceLegend::event(QEvent* event)
{
    // An item's new text (a language change) changes its size: the row is laid out again.
    if (event->type() == QEvent::LayoutRequest) {
        const int h = layoutItems(width(), true);
        if (h != height())
            setFixedHeight(h);
        // Passes the change on to the parent layout, because a new item text can alter the
        // legend's preferred width even if its height stays the same.
        updateGeometry();
    }
    return QWidget::event(event);
}

IntelligenceInnerBox::IntelligenceInnerBox(bool fill, bool rightBorder, QMargins insets, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_rightBorder(rightBorder)
{
    m_body = new QVBoxLayout(this);
    // The border column is added to the right inset, so the content never covers it: an inset of
    // 12 becomes 13.
    m_body->setContentsMargins(insets.left(), insets.top(), insets.right() + (rightBorder ? 1 : 0), insets.bottom());
    m_body->setSpacing(0);
    // A filled box covers every pixel of its own: nothing under it is painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent, m_fill);
}

void IntelligenceInnerBox::paintEvent(QPaintEvent* event)
{
    // Only what lies in the repainted part: a child's repaint inside an unfilled box draws nothing here.
    const QRect dirty = event->rect();
    // The border is the last pixel column of the box, the one the constructor reserved.
    const QRect border(width() - 1, 0, 1, height());
    const bool borderDirty = m_rightBorder && dirty.intersects(border);
    if (!m_fill && !borderDirty)
        return;
    QPainter p(this);
    if (m_fill)
        p.fillRect(dirty, QColor::fromRgba(0xFF222222));
    if (borderDirty)
        p.fillRect(border.intersected(dirty), QColor::fromRgba(0xFF303030));
}

IntelligenceSwitchPanel::IntelligenceSwitchPanel(QString titleKey, QString iconPath, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new IntelligencePanel(std::move(titleKey), std::move(iconPath), this);
    layout->addWidget(m_frame);
    auto* body = new QWidget(m_frame);
    m_stack = new QStackedLayout(body);
    // The placeholder is the first widget in the stack, so it is what the panel shows until
    // showContent() is called.
    m_placeholder = new IntelligenceModulePlaceholder(body);
    m_stack->addWidget(m_placeholder);
    m_frame->setContent(body);
}

// Adding the view does not switch to it; the placeholder stays in front until showContent().
void IntelligenceSwitchPanel::setContentView(QWidget* content)
{
    m_content = content;
    m_stack->addWidget(content);
}

bool IntelligenceSwitchPanel::isContentShown() const
{
    return m_content && m_stack->currentWidget() == m_content;
}

void IntelligenceSwitchPanel::showPlaceholder(const QString& message, bool loading)
{
    m_placeholder->set(message, loading);
    m_stack->setCurrentWidget(m_placeholder);
}

void IntelligenceSwitchPanel::showContent()
{
    // Before a content view is set, the placeholder simply remains.
    if (m_content)
        m_stack->setCurrentWidget(m_content);
}

// Compares and records in one step, so a caller that gets false is expected to render those
// inputs. The values 5, 5, 7 give false, true, false; after a reset the next value gives false
// whatever it is.
bool IntelligenceSwitchPanel::showsSameAs(std::size_t inputs)
{
    if (m_shownInputs == inputs)
        return true;
    m_shownInputs = inputs;
    return false;
}

void IntelligenceSwitchPanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // Every text is rendered again in the new language.
        m_shownInputs.reset();
        // The reset has to come before this call: with the old value still recorded, a refresh
        // that asks showsSameAs() with unchanged inputs would keep the texts of the previous
        // language.
        refresh();
    }
    QWidget::changeEvent(event);
}

} // namespace morvi
