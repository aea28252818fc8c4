/*
 * Paints a buy pad and a sell pad side by side, with an amount field and two step buttons in the
 * notch between them, and reports taps and amount edits through handlers in the inputs. Prices
 * come in through setInputs or setPrices, become texts in m_priceTexts, and are drawn when a paint
 * event next calls ensurePads. Two cached images carry the painting: m_surfaces holds the pads
 * without prices, and m_pads is a copy of it with the prices on top. The panel, its price wells
 * and the opaque amount field all copy their pixels from m_pads, so each of them calls ensurePads
 * before it reads that image.
 */
#include "widget/quick_trade_panel.h"

#include <tuple>

#include <cmath>
#include <cstring>

#include <QFocusEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include "renderer/chart_text.h"
#include "utils/math_utils.h"

namespace qix {

namespace {
constexpr QRgb kLine = 0xFF232323;
// The notch is half of what the field and the 1 px divider share: 49.5 + 1 + 49.5 = 100 = kFieldW.
// Change one and the other must follow, or the white box no longer covers the gap between the
// pads.
constexpr double kNotch = 49.5;
constexpr double kNotchH = 22;
constexpr int kFieldW = 100;
// Width of each caption part of the top strip: a surface's width less its notch. The amount field sits in
// the 100 px gap the two notches and the divider leave between the parts.
constexpr double kCaptionW = (QuickTradePanel::kWidth - 1) / 2.0 - kNotch;
constexpr int kStepW = 14;
} // namespace

// One pad's price, shown from the panel's image: opaque, so a new price repaints only this well.
class QuickTradePanel::PriceWell final : public QWidget
{
public:
    // The widget promises Qt to fill its whole area, so nothing beneath it is repainted first.
    // Mouse events pass through it, which lets a press on a price reach the panel's own handlers.
    explicit PriceWell(QuickTradePanel* panel)
        : QWidget(panel)
        , m_panel(panel)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A well can be repainted without the panel's paintEvent running, so it has to bring the
        // image up to date itself.
        m_panel->ensurePads();
        const qreal dpr = m_panel->m_pads.devicePixelRatio();
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // drawImage takes the source rectangle in the image's device pixels but the target in
        // logical ones, hence the factor: at a ratio of 2, a well at x = 4 reads from column 8.
        p.drawImage(QRectF(rect()), m_panel->m_pads, QRectF(QPointF(pos()) * dpr, QSizeF(size()) * dpr));
    }

private:
    QuickTradePanel* m_panel;
};

// Trailing zeros go, together with a dot left bare: "1,200.50" becomes "1,200.5" and "1,200.00"
// becomes "1,200". The test for a dot protects whole numbers, since the pattern would cut "100"
// down to "1".
QString QuickTradePanel::formatAmount(double amount)
{
    QString s = MathUtils::groupedDecimal(2, amount);
    if (s.contains('.'))
        s.remove(QRegularExpression(QStringLiteral("\\.?0+$")));
    return s;
}

// Takes back what formatAmount writes by dropping the grouping commas, so "1,200.5" reads as
// 1200.5. Empty or malformed text gives nullopt. A negative number passes through, and the callers
// raise it to 0.
std::optional<double> QuickTradePanel::parseAmount(const QString& text)
{
    QString t = text;
    t.remove(',');
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    // Infinities and NaN are no amount.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Splits off the last two decimals, which are drawn large: "1.08523" gives "1.085" and "23". Short
// fractions are padded to two digits, so "12.5" gives "12." and "50", and "7" gives "7." and "00".
// The "--" of a missing price stays whole.
QuickTradePriceParts QuickTradePanel::splitPriceParts(const QString& text)
{
    if (text == QLatin1String("--"))
        return {text, {}, {}};
    const int dot = int(text.indexOf('.'));
    const QString integer = dot < 0 ? text : text.left(dot);
    QString fraction = dot < 0 ? QStringLiteral("00") : text.mid(dot + 1);
    while (fraction.size() < 2)
        fraction += '0';
    return {integer + '.' + fraction.left(fraction.size() - 2), fraction.right(2), {}};
}

// Outline of the left pad in its own coordinates: rounded on the outer left corners, square at the
// divider, with the notch cut from the top right. The clamps keep the path from crossing itself
// when the size is smaller than the notch or the radius.
QPainterPath QuickTradePanel::buyShape(QSizeF size, double notchWidth)
{
    const double w = size.width(), h = size.height();
    const double n = std::clamp(notchWidth, 0.0, w), t = std::clamp(kNotchH, 0.0, h), r = std::clamp(4.0, 0.0, h / 2);
    QPainterPath p;
    p.moveTo(0, r);
    p.quadTo(0, 0, r, 0);
    p.lineTo(w - n, 0);
    p.lineTo(w - n, t);
    p.lineTo(w, t);
    p.lineTo(w, h);
    p.lineTo(r, h);
    p.quadTo(0, h, 0, h - r);
    p.closeSubpath();
    return p;
}

// Mirror image of buyShape, with the notch at the top left and the rounding on the right. It too
// starts at x = 0, so callers must shift it, or the point they test, by the left pad's width plus
// the divider.
QPainterPath QuickTradePanel::sellShape(QSizeF size, double notchWidth)
{
    const double w = size.width(), h = size.height();
    const double n = std::clamp(notchWidth, 0.0, w), t = std::clamp(kNotchH, 0.0, h), r = std::clamp(4.0, 0.0, h / 2);
    QPainterPath p;
    p.moveTo(0, t);
    p.lineTo(n, t);
    p.lineTo(n, 0);
    p.lineTo(w - r, 0);
    p.quadTo(w, 0, w, r);
    p.lineTo(w, h - r);
    p.quadTo(w, h, w - r, h);
    p.lineTo(0, h);
    p.closeSubpath();
    return p;
}

QuickTradePanel::QuickTradePanel(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_amount(m_in.amount)
    , m_lastInputAmount(m_in.amount)
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_field->setTextMargins(6, 3, 6, 3);
    m_field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_field->setCursor(Qt::IBeamCursor);
    QFont f = m_field->font();
    f.setPixelSize(12);
    m_field->setFont(f);
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Highlight, QColor::fromRgba(0x6632A5E4));
    pal.setColor(QPalette::HighlightedText, Qt::black);
    pal.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    m_field->setPalette(pal);
    m_field->setText(formatAmount(m_amount));
    // The filter does two jobs: it paints the pads beneath the field while that is opaque, and it
    // tidies the text once the focus has left.
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textEdited, this, &QuickTradePanel::onTextEdited);
    m_buyWell = new PriceWell(this);
    m_sellWell = new PriceWell(this);
    placeWells();
    // Run last because it uses the field and the wells. Since m_lastInputAmount already equals the
    // amount passed here, this call does not write the field, which is why the text is set above.
    setInputs(m_in);
}

// Gives an empty rectangle while the well is hidden. Visibility is judged relative to the panel,
// so hiding the panel itself does not change the answer.
QRect QuickTradePanel::buyPriceWell() const
{
    return m_buyWell->isVisibleTo(this) ? m_buyWell->geometry() : QRect();
}

QRect QuickTradePanel::sellPriceWell() const
{
    return m_sellWell->isVisibleTo(this) ? m_sellWell->geometry() : QRect();
}

void QuickTradePanel::placeWells()
{
    // Inside the pads below the notches, clear of the divider, the frame and the rounded corners; the prices are
    // drawn 4 px and more inside them.
    const double w = (kWidth - 1) / 2.0;
    const int top = int(kNotchH) + 1;
    const int bottom = kHeight - 4;
    // The corner points of a QRect are inclusive, hence the -1 terms. Both inner edges round away
    // from the divider: with w = 120.5 the buy well ends at column 115 and the sell well starts at
    // 126.
    m_buyWell->setGeometry(QRect(QPoint(4, top), QPoint(int(std::floor(w - 4)) - 1, bottom - 1)));
    m_sellWell->setGeometry(QRect(QPoint(int(std::ceil(w + 1 + 4)), top), QPoint(kWidth - 5, bottom - 1)));
}

void QuickTradePanel::setInputs(Inputs inputs)
{
    // Compared with the amount last passed in, not with the one in the field. If the caller sent 1
    // and the user typed 2, another call with 1, say for a new price, leaves the 2 alone.
    const double previous = m_lastInputAmount;
    // What the last inputs looked like, without copying their handlers.
    const QixChartStylePtr oldStyle = m_in.style;
    const QString oldUnit = m_in.unit;
    const std::optional<double> oldBuy = m_in.buyPrice;
    const std::optional<double> oldSell = m_in.sellPrice;
    // The old texts must be taken before formatPrices overwrites them, because showPrices compares
    // old with new to find the pads to repaint.
    const QString buyBefore = m_in.style ? m_priceTexts[0] : QString();
    const QString sellBefore = m_in.style ? m_priceTexts[1] : QString();
    m_in = std::move(inputs);
    if (!m_in.style)
        m_in.style = std::make_shared<const QixChartStyle>();
    // The texts depend only on the prices and the style's price decimals: kept while those stay.
    if (!oldStyle || m_priceTexts[0].isEmpty() || oldBuy != m_in.buyPrice || oldSell != m_in.sellPrice
        || oldStyle->pricePrecision != m_in.style->pricePrecision)
        formatPrices();
    m_field->setPlaceholderText(m_in.style->texts().amountHint());
    // The field leaves room for the unit: placed again only for another one.
    if (m_fieldUnit != m_in.unit) {
        const QString unit = m_in.unit.trimmed().toUpper();
        const int unitW = unit.isEmpty() ? 0 : int(std::ceil(ChartText::measure(unit, 11).width())) + 2;
        // With a unit 20 px wide, unitW is 22 and the field gets 100 - 14 - 22 - 1 = 63 px, ending
        // where paintSurfaces starts the unit. The height stops 1 px short of the notch, which
        // leaves the line under the box uncovered.
        m_field->setGeometry(
            QRect(int(kCaptionW) + 1, 0, std::max(20, kFieldW - kStepW - unitW - 1), int(kNotchH) - 1));
        m_fieldUnit = m_in.unit;
    }
    if (m_in.amount != previous) {
        m_lastInputAmount = m_in.amount;
        // While the user is in the field a new amount is recorded but not written, so the text
        // does not change under the caret.
        if (!m_field->hasFocus())
            setAmount(m_in.amount, false);
    }
    // A live price moves only the pads below the amount row.
    const auto look = [](const QixChartStyle& s, const QString& unit) {
        // These are the values whose change repaints the whole panel. Anything else that comes to
        // affect the amount row or the captions has to be added here as well as to SurfacesLook.
        return std::make_tuple(unit, s.upColor, s.downColor, s.pricePrecision, s.localizations);
    };
    if (!oldStyle || look(*oldStyle, oldUnit) != look(*m_in.style, m_in.unit))
        update();
    else if (oldBuy != m_in.buyPrice || oldSell != m_in.sellPrice)
        showPrices(buyBefore, sellBefore);
}

// Shorter path for live prices: it leaves the field, the unit and the style alone. It relies on
// setInputs having put a style in place, because formatPrice dereferences it.
void QuickTradePanel::setPrices(std::optional<double> buy, std::optional<double> sell)
{
    if (buy == m_in.buyPrice && sell == m_in.sellPrice)
        return;
    const std::array<QString, 2> before = m_priceTexts;
    m_in.buyPrice = buy;
    m_in.sellPrice = sell;
    formatPrices();
    showPrices(before[0], before[1]);
}

void QuickTradePanel::formatPrices()
{
    m_priceTexts = {formatPrice(m_in.buyPrice), formatPrice(m_in.sellPrice)};
}

void QuickTradePanel::showPrices(const QString& buyBefore, const QString& sellBefore)
{
    // Texts are compared rather than prices, so a move too small to show in the printed decimals
    // costs no repaint. With a well hidden, the panel has to repaint the strip below the notches
    // instead.
    for (auto [well, before, now] : {std::tuple(m_buyWell, &buyBefore, &m_priceTexts[0]),
             std::tuple(m_sellWell, &sellBefore, &m_priceTexts[1])}) {
        if (*now == *before)
            continue;
        if (well->isVisibleTo(this))
            well->update();
        else
            update(QRect(0, int(kNotchH), width(), height() - int(kNotchH)));
    }
}

// Negative and non-finite values become 0, so stepping down from 0 stays at 0. QLineEdit::setText
// does not emit textEdited, so writing the field here does not come back through onTextEdited.
void QuickTradePanel::setAmount(double value, bool emitChanged)
{
    if (!std::isfinite(value) || value < 0)
        value = 0;
    m_amount = value;
    m_field->setText(formatAmount(value));
    m_field->setCursorPosition(int(m_field->text().size()));
    if (emitChanged && m_in.onAmountChanged) {
        // The handler is copied before the call because it may call setInputs, which replaces m_in
        // and would destroy the callable while it runs. The other handlers are called the same
        // way.
        auto cb = m_in.onAmountChanged;
        cb(value);
    }
}

// Runs on each edit by the user and leaves the text as typed, so the caret does not jump. An empty
// field counts as 0. Text that is no number yet, such as a lone "-", keeps the previous amount and
// reports nothing.
void QuickTradePanel::onTextEdited(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        m_amount = 0;
        if (m_in.onAmountChanged) {
            auto cb = m_in.onAmountChanged;
            cb(0);
        }
        return;
    }
    const std::optional<double> v = parseAmount(t);
    if (!v)
        return;
    m_amount = std::max(*v, 0.0);
    if (m_in.onAmountChanged) {
        auto cb = m_in.onAmountChanged;
        cb(m_amount);
    }
}

bool QuickTradePanel::eventFilter(QObject* watched, QEvent* event)
{
    // The field's own painting follows, because the filter lets the event through. The painter
    // here is local to the block and so has ended by then, as a widget takes one active painter at
    // a time.
    if (watched == m_field && event->type() == QEvent::Paint && m_field->testAttribute(Qt::WA_OpaquePaintEvent)) {
        ensurePads();
        const qreal dpr = m_pads.devicePixelRatio();
        const QRect at = m_field->geometry();
        QPainter p(m_field);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(m_field->rect()), m_pads, QRectF(QPointF(at.topLeft()) * dpr, QSizeF(at.size()) * dpr));
    }
    // The tidying waits for the event loop, since the focus may come straight back, and the flag
    // folds several focus losses into one run. Text that does not parse becomes 0, and no handler
    // is called from here.
    if (watched == m_field && event->type() == QEvent::FocusOut && !m_commitScheduled) {
        m_commitScheduled = true;
        QPointer<QuickTradePanel> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            self->m_commitScheduled = false;
            if (self->m_field->hasFocus())
                return;
            self->setAmount(parseAmount(self->m_field->text().trimmed()).value_or(0), false);
        });
    }
    return QWidget::eventFilter(watched, event);
}

// Bounding box of the pad, notch included; sideAt gives the exact shape. The half is rounded down,
// so the gap between the two boxes is 1 px for an odd kWidth and 2 px for an even one.
QRect QuickTradePanel::buySurfaceRect() const
{
    const int half = (kWidth - 1) / 2;
    return QRect(0, 0, half, kHeight);
}

QRect QuickTradePanel::sellSurfaceRect() const
{
    const int half = (kWidth - 1) / 2;
    return QRect(kWidth - half, 0, half, kHeight);
}

// The step buttons share the last 14 px of the 100 px field, 11 px of height each: rows 0 to 10
// step up and rows 11 to 21 step down.
QRect QuickTradePanel::stepUpRect() const
{
    return QRect(int(kCaptionW) + kFieldW - kStepW, 0, kStepW, int(kNotchH) / 2);
}

QRect QuickTradePanel::stepDownRect() const
{
    return QRect(int(kCaptionW) + kFieldW - kStepW, int(kNotchH) / 2, kStepW, int(kNotchH) / 2);
}

// Returns 0 for buy, 1 for sell and -1 for neither, which covers the amount box, the divider and
// the rounded corners. The sell test moves the point by w + 1 into that shape's own coordinates.
int QuickTradePanel::sideAt(QPointF pos) const
{
    const double w = (kWidth - 1) / 2.0;
    if (buyShape(QSizeF(w, kHeight), kNotch).contains(pos))
        return 0;
    if (sellShape(QSizeF(w, kHeight), kNotch).contains(pos - QPointF(w + 1, 0)))
        return 1;
    return -1;
}

void QuickTradePanel::mousePressEvent(QMouseEvent* event)
{
    // Accepted for every button, so that Qt does not pass the press on to the parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    if (stepUpRect().contains(p)) {
        setAmount(m_amount + 0.01);
        return;
    }
    if (stepDownRect().contains(p)) {
        setAmount(m_amount - 0.01);
        return;
    }
    const int side = sideAt(event->position());
    // The flags do two things: the release checks them, and they are part of SurfacesLook, so the
    // repaint requested below redraws the pads in their pressed colours.
    m_buyPressed = side == 0;
    m_sellPressed = side == 1;
    update();
}

void QuickTradePanel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A tap counts when press and release fall on the same side, so dragging off a pad cancels it.
    // The flags are cleared before the handler runs, so code called from it finds no pad pressed.
    const bool buy = m_buyPressed, sell = m_sellPressed;
    m_buyPressed = m_sellPressed = false;
    update();
    const int side = sideAt(event->position());
    if (buy && side == 0 && m_in.onBuyTap) {
        auto cb = m_in.onBuyTap;
        cb();
    } else if (sell && side == 1 && m_in.onSellTap) {
        auto cb = m_in.onSellTap;
        cb();
    }
}

QString QuickTradePanel::formatPrice(std::optional<double> price) const
{
    // This placeholder must stay the same string that splitPriceParts tests for, or it would be
    // split like a number.
    if (!price || !std::isfinite(*price))
        return QStringLiteral("--");
    return m_in.style->formatPrice(*price);
}

QuickTradePanel::CaptionFit QuickTradePanel::fitCaption(const QString& text, double partWidth)
{
    CaptionFit fit;
    const double width = ChartText::measure(text, fit.pixelSize).width();
    constexpr double kLeastPadding = 3;
    if (width <= partWidth - 2 * fit.padding)
        return fit;
    // Padding gives way first, the font size second. In a part 70 px wide, a 60 px word gets 5 px
    // on each side and keeps its size; an 80 px word gets the least padding of 3 and must shrink
    // into 64 px. Shrinking stops at 7 px, so a very long word can still be too wide.
    fit.padding = std::max(kLeastPadding, (partWidth - width) / 2);
    const double room = partWidth - 2 * fit.padding;
    // Glyph widths do not scale exactly with the size: step down until the word fits.
    while (fit.pixelSize > 7 && ChartText::measure(text, fit.pixelSize).width() > room)
        fit.pixelSize -= 0.5;
    return fit;
}

void QuickTradePanel::paintPrice(QPainter& p, const QRectF& half, const QString& text)
{
    const QuickTradePriceParts parts = splitPriceParts(text);
    const QString lead = parts.tail.isEmpty() ? QString() : parts.lead;
    const QString tail = parts.tail.isEmpty() ? text : parts.tail;
    // The 4 is the gap between the small leading digits and the large last two.
    const double leadW = lead.isEmpty() ? 0 : ChartText::measure(lead, 13).width() + 4;
    const double tailW = ChartText::measure(tail, 22, 300).width();
    const double avail = half.width() - 8;
    // A price that is too wide shrinks as a whole: 120 px of text in 100 px gives a scale of about
    // 0.83. The inner max keeps the division away from zero.
    const double scale = std::min(1.0, avail / std::max(1.0, leadW + tailW));
    const double baseline = half.bottom() - 5;
    p.save();
    p.translate(half.center().x() - (leadW + tailW) * scale / 2, baseline);
    p.scale(scale, scale);
    // Each run is raised by its own descent, so the small and the large digits end on one line, 5
    // px above the bottom of the pad at any scale.
    if (!lead.isEmpty())
        ChartText::drawOnBaseline(p, QPointF(0, -ChartText::metrics(13).descent()), lead, Qt::white, 13);
    ChartText::drawOnBaseline(p, QPointF(leadW, -ChartText::metrics(22, 300).descent()), tail, Qt::white, 22, 300);
    p.restore();
}

namespace {

// The largest rectangle of logical pixels round `seed` whose device pixels in `image` are all opaque, grown a row or
// a column at a time; empty when `seed` itself is not. The prices and the frame paint over the surfaces, and
// nothing painted over an opaque pixel lets what is beneath show again.
QRect opaqueAround(const QImage& image, const QRect& seed)
{
    const qreal dpr = image.devicePixelRatio();
    const int scale = int(std::lround(dpr));
    // The scan reads raw 32-bit pixels and maps each logical pixel to a whole block of device
    // pixels, so another format or a fractional ratio such as 1.25 yields an empty result.
    if (image.isNull() || scale < 1 || std::fabs(dpr - scale) > 1e-9
        || image.format() != QImage::Format_ARGB32_Premultiplied)
        return {};
    const QRect bounds(0, 0, image.width() / scale, image.height() / scale);
    const auto opaque = [&](const QRect& r) {
        if (r.isEmpty() || !bounds.contains(r))
            return false;
        for (int y = r.top() * scale; y < (r.bottom() + 1) * scale; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = r.left() * scale; x < (r.right() + 1) * scale; ++x)
                if (qAlpha(line[x]) != 255)
                    return false;
        }
        return true;
    };
    QRect r = seed;
    if (!opaque(r))
        return {};
    for (bool grew = true; grew;) {
        grew = false;
        for (const QRect& next : {QRect(r.left() - 1, r.top(), 1, r.height()), QRect(r.right() + 1, r.top(), 1, r.height()),
                 QRect(r.left(), r.top() - 1, r.width(), 1), QRect(r.left(), r.bottom() + 1, r.width(), 1)}) {
            if (opaque(next)) {
                r |= next;
                grew = true;
            }
        }
    }
    return r;
}

// The logical pixels whose device pixels in `image` are all opaque, a run of a row at a time; empty at a fractional
// scale.
QRegion opaquePixels(const QImage& image)
{
    const qreal dpr = image.devicePixelRatio();
    const int scale = int(std::lround(dpr));
    if (image.isNull() || scale < 1 || std::fabs(dpr - scale) > 1e-9
        || image.format() != QImage::Format_ARGB32_Premultiplied)
        return {};
    const int width = image.width() / scale;
    const auto opaque = [&](int x, int y) {
        for (int dy = 0; dy < scale; ++dy) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y * scale + dy));
            for (int dx = 0; dx < scale; ++dx)
                if (qAlpha(line[x * scale + dx]) != 255)
                    return false;
        }
        return true;
    };
    QRegion out;
    for (int y = 0; y < image.height() / scale; ++y)
        for (int x = 0; x < width;) {
            if (!opaque(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && opaque(x, y))
                ++x;
            // One rectangle per run: opaque columns 3 to 9 of a row add a rectangle 7 px wide at x
            // = 3.
            out += QRect(start, y, x - start, 1);
        }
    return out;
}

} // namespace

// Called from paint events, and cheap when nothing has changed. A new look rebuilds both images; a
// new price touches just the pixels of its own well in m_pads.
void QuickTradePanel::ensurePads()
{
    const qreal dpr = devicePixelRatioF();
    const QixChartLocalizations& t = m_in.style->texts();
    // This is the key of the cached surfaces. Whatever paintSurfaces reads that can change must be
    // in it, or the old picture stays on screen.
    SurfacesLook look{dpr, m_buyPressed, m_sellPressed, m_in.unit, t.buy(), t.sell()};
    // toSize rounds to the nearest pixel, so the spare row and column make up for a fraction that
    // was rounded down.
    const QSize px = (QSizeF(kWidth, kHeight) * dpr).toSize() + QSize(1, 1);
    if (!(look == m_surfacesLook) || m_surfaces.size() != px) {
        m_surfaces = QImage(px, QImage::Format_ARGB32_Premultiplied);
        m_surfaces.setDevicePixelRatio(dpr);
        m_surfaces.fill(Qt::transparent);
        QPainter surfaces(&m_surfaces);
        paintSurfaces(surfaces);
        m_surfacesLook = std::move(look);
        m_opaque = opaqueAround(m_surfaces, m_field->geometry());
        m_opaqueRegion = opaquePixels(m_surfaces);
        // Inside the opaque rectangle the field paints the pads under itself: opaque, its own repaints (the caret's
        // blinks) leave the panel and the plot beneath alone.
        if (m_opaque.contains(m_field->geometry()) != m_field->testAttribute(Qt::WA_OpaquePaintEvent)) {
            // Attributes and visibility are changed through the event queue because this code runs
            // in the middle of painting. The panel may be gone by the time the call arrives, hence
            // the guarded pointer.
            QPointer<QuickTradePanel> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self)
                        self->m_field->setAttribute(
                            Qt::WA_OpaquePaintEvent, self->m_opaque.contains(self->m_field->geometry()));
                },
                Qt::QueuedConnection);
        }
        // The wells show only where the pads are opaque (a fractional scale may blend their edges).
        const bool wellsFit = opaqueAround(m_surfaces, m_buyWell->geometry()).contains(m_buyWell->geometry())
            && opaqueAround(m_surfaces, m_sellWell->geometry()).contains(m_sellWell->geometry());
        if (wellsFit != m_buyWell->isVisibleTo(this)) {
            QPointer<QuickTradePanel> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, wellsFit] {
                    if (!self)
                        return;
                    self->m_buyWell->setVisible(wellsFit);
                    self->m_sellWell->setVisible(wellsFit);
                },
                Qt::QueuedConnection);
        }
        // The painter is kept open on m_pads between calls, so it must be ended before that image
        // is replaced. Clearing m_padsPrices marks both prices as not yet drawn on the new copy.
        m_padsPainter.reset();
        m_pads = m_surfaces.copy();
        m_padsPrices = {};
    }
    // Each price lies inside its well: a new one is drawn on the well's pixels of the surfaces, the other pad kept.
    const double w = (kWidth - 1) / 2.0;
    const struct
    {
        QString text;
        QRectF half;
        QRect well;
    } sides[] = {
        {m_priceTexts[0], QRectF(4, kNotchH, w - 8, kHeight - kNotchH), m_buyWell->geometry()},
        {m_priceTexts[1], QRectF(w + 1 + 4, kNotchH, w - 8, kHeight - kNotchH), m_sellWell->geometry()},
    };
    for (int i = 0; i < 2; ++i) {
        if (m_padsPrices[i] == sides[i].text)
            continue;
        // The old digits are wiped by copying the bare surface back, since new text would
        // otherwise blend over them. On a fresh copy there is nothing to wipe. The rows are copied
        // in device pixels of 4 bytes, cut to the image so that the outward rounding cannot run
        // past its edge.
        if (m_padsPrices[i]) {
            const QRect device = QRectF(QPointF(sides[i].well.topLeft()) * dpr, QSizeF(sides[i].well.size()) * dpr)
                                     .toAlignedRect()
                                     .intersected(m_pads.rect());
            for (int y = device.top(); y <= device.bottom(); ++y)
                std::memcpy(m_pads.scanLine(y) + device.left() * 4, m_surfaces.constScanLine(y) + device.left() * 4,
                    std::size_t(device.width()) * 4);
        }
        if (!m_padsPainter) {
            m_padsPainter = std::make_unique<QPainter>(&m_pads);
            m_padsPainter->setRenderHint(QPainter::Antialiasing);
        }
        paintPrice(*m_padsPainter, sides[i].half, sides[i].text);
        m_padsPrices[i] = sides[i].text;
    }
}

void QuickTradePanel::paintEvent(QPaintEvent*)
{
    ensurePads();
    QPainter p(this);
    p.drawImage(0, 0, m_pads);
}

namespace {

// Everything painted under this clip leaves the corners outside the 4 px radius transparent, so
// the opacity scans leave those pixels out.
void clipToFrame(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, QuickTradePanel::kWidth, QuickTradePanel::kHeight), 4, 4);
    p.setClipPath(clip);
}

} // namespace

// Paints everything except the prices, in an order that matters: the white box goes over the
// notches, the unit, arrows and captions over the pads, and the frame over all of it. The painter
// works in logical pixels, as the image carries the device ratio.
void QuickTradePanel::paintSurfaces(QPainter& p)
{
    clipToFrame(p);
    const double w = (kWidth - 1) / 2.0;
    auto surface = [&](const QPainterPath& shape, QPointF at, QRgb top, QRgb bottom) {
        QLinearGradient g(0, 0, 0, kHeight);
        g.setColorAt(0, QColor::fromRgba(top));
        g.setColorAt(1, QColor::fromRgba(bottom));
        p.save();
        p.translate(at);
        p.fillPath(shape, g);
        p.restore();
    };
    surface(buyShape(QSizeF(w, kHeight)), QPointF(0, 0), m_buyPressed ? 0xFF1F7FB5 : 0xFF2BA0E1,
        m_buyPressed ? 0xFF085C89 : 0xFF0C73AC);
    surface(sellShape(QSizeF(w, kHeight)), QPointF(w + 1, 0), m_sellPressed ? 0xFFC81D1D : 0xFFEF2726,
        m_sellPressed ? 0xFF7A1718 : 0xFFA81F22);
    p.fillRect(QRectF(w, kNotchH, 1, kHeight - kNotchH), QColor::fromRgba(kLine));

    // Amount box.
    const QRectF box(kCaptionW, 0, kFieldW, kNotchH);
    p.fillRect(box, Qt::white);
    p.fillRect(QRectF(box.left(), 0, 0.5, kNotchH), QColor::fromRgba(kLine));
    p.fillRect(QRectF(box.right() - 0.5, 0, 0.5, kNotchH), QColor::fromRgba(kLine));
    p.fillRect(QRectF(box.left(), kNotchH - 1, box.width(), 1), QColor::fromRgba(kLine));
    const QString unit = m_in.unit.trimmed().toUpper();
    const QRect up = stepUpRect(), down = stepDownRect();
    if (!unit.isEmpty()) {
        const double uw = ChartText::measure(unit, 11).width();
        p.setFont(ChartText::font(11));
        p.setPen(Qt::black);
        // The text starts 2 px plus its own width left of the step buttons, matching the room
        // setInputs keeps free beside the field.
        p.drawText(QRectF(up.left() - uw - 2, 0, uw + 1, kNotchH - 1), Qt::AlignVCenter | Qt::AlignLeft, unit);
    }
    QPen chevron(Qt::black, 1.2);
    p.setPen(chevron);
    const QPointF cu = QRectF(up).center(), cd = QRectF(down).center();
    p.drawPolyline(QPolygonF({cu + QPointF(-3, 1.5), cu + QPointF(0, -1.5), cu + QPointF(3, 1.5)}));
    p.drawPolyline(QPolygonF({cd + QPointF(-3, -1.5), cd + QPointF(0, 1.5), cd + QPointF(3, -1.5)}));

    // Captions and prices.
    const QixChartLocalizations& t = m_in.style->texts();
    p.setPen(Qt::white);
    const auto caption = [&p](double left, const QString& text) {
        const CaptionFit fit = fitCaption(text, kCaptionW);
        p.setFont(ChartText::font(fit.pixelSize));
        p.drawText(QRectF(left + fit.padding, 0, kCaptionW - 2 * fit.padding, kNotchH), Qt::AlignCenter, text);
    };
    caption(0, t.buy());
    caption(kWidth - kCaptionW, t.sell());
    p.fillRect(QRectF(0, kNotchH - 0.8, kCaptionW, 0.8), QColor::fromRgba(kLine));
    p.fillRect(QRectF(kWidth - kCaptionW, kNotchH - 0.8, kCaptionW, 0.8), QColor::fromRgba(kLine));

    // The frame, outside the rounded clip; the prices stay 4 px and more inside it.
    p.setClipping(false);
    p.setPen(QPen(QColor::fromRgba(kLine), 0.8));
    p.setBrush(Qt::NoBrush);
    // Half of the 0.8 px pen lies on each side of the path, so the 0.4 px inset puts the outer
    // edge of the line exactly on the panel's border.
    p.drawRoundedRect(QRectF(0, 0, kWidth, kHeight).adjusted(0.4, 0.4, -0.4, -0.4), 4, 4);
}

} // namespace qix
