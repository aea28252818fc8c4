/*
 * Builds the controls and result views around a backtest chart: a toolbar with playback and
 * figures, a tab strip with trade, history and log pages, a form of run parameters, and the
 * workspace that places them. The widgets keep little state of their own: they subscribe to
 * notifiers of the BackTestController's values and pull fresh values in their refresh methods,
 * while user input goes back to it as calls. A click therefore shows its effect through the
 * controller and a notifier, not directly. Refresh code must not look like user input, hence the
 * signal blockers, focus checks and modified flags. The constructors dereference the controller,
 * so it must exist then; later handlers check it for null. Several lists are tied by position,
 * such as tab keys, stack pages, metric cards and trade values, and have to change together.
 */
#include "pages/window/backtest/back_test_widgets.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStackedWidget>
#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/utils/app_time_zone_utils.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_date_picker_chip.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/app_table.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/select_widget.h"
#include "core/qix_chart_controller.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi {

namespace {

// Colours are 0xAARRGGBB with full alpha and are read through QColor::fromRgba, which takes the
// alpha byte into account.
constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kLightGrey = 0xFFB0B0B0;
// The same accent is written out as #FF5714 and rgba(255,87,20,...) in the style sheets below, so
// a new accent has to be changed there too.
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kPanel = 0xFF262626;
constexpr QRgb kLine = 0xFF3A3A3A;

// Sizes are in pixels, and QFont takes whole ones, so a fraction is rounded: 12.5 becomes 13. Code
// that measures a text and code that paints it both come here, which keeps measured widths equal
// to drawn ones.
QFont pixelFont(qreal size, bool bold = false)
{
    QFont f;
    f.setPixelSize(int(std::round(size)));
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return f;
}

// The colour goes into the palette and not into a style sheet, so setLabelColor can change it
// later by the same route.
QLabel* textLabel(const QString& text, QRgb color, qreal size, bool bold, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(pixelFont(size, bold));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(p);
    return l;
}

// Changes one palette role on a copy and hands the copy back, which leaves the label's other
// colours alone. StripValue reads this same role when it paints, so the colour reaches its custom
// drawing as well.
void setLabelColor(QLabel* l, QRgb color)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(p);
}

// A toolbar button of a fixed width: the icon, 6 px and the label on one line, cut with an ellipsis, centred.
class LabelledToolButton final : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    // Paints the whole button without calling the base class, so the hover rule of the style sheet
    // has no effect here and the hover box is drawn by hand with the same colour and radius.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x33, 0x33, 0x33));
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        const QSize icon = iconSize();
        const QFontMetrics fm(font());
        // The label gets what is left after 4 px on each side, the icon and the 6 px gap. A 64 px
        // button with a 16 px icon leaves 64 - 8 - 16 - 6 = 34 px, and a button too narrow for
        // that leaves 0 rather than a negative width.
        const int room = std::max(0, width() - 8 - icon.width() - 6);
        const QString label = fm.elidedText(text(), Qt::ElideRight, room);
        const int content = icon.width() + 6 + fm.horizontalAdvance(label);
        // Icon and label are centred as one block: with a 20 px label in a 64 px button the block
        // is 42 px and starts at x = 11. The lower limit of 4 keeps the block off the left edge
        // when the label fills its room.
        const int x = std::max(4, (width() - content) / 2);
        this->icon().paint(&p, QRect(QPoint(x, (height() - icon.height()) / 2), icon));
        p.setPen(QColor(0xFF, 0xFF, 0xFF));
        p.drawText(QRect(x + icon.width() + 6, 0, room, height()), int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                   label);
    }
};

// The width counts just for a button with a label; without one the argument is ignored and the
// button keeps its natural width, which is why several callers pass 0. The text shown comes from
// labelKey, the tooltip from tooltipKey.
QToolButton* iconButton(const QString& icon, const QString& tooltipKey, int width, const QString& labelKey = {})
{
    auto* b = labelKey.isEmpty() ? new QToolButton : new LabelledToolButton;
    // Just the file name of the path is used: assets/icons/zoom.svg is loaded as :/icons/zoom.svg
    // from the resources.
    b->setIcon(QIcon(QStringLiteral(":/icons/") + QFileInfo(icon).fileName()));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(lookUpText(tooltipKey));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton{color:#FFFFFF;font-size:12px;border:none;border-radius:4px;padding:0 4px;}"
                                    "QToolButton:hover{background:#333333;}"));
    // Applies the style sheet now, so that the font copied further down is the styled one and not
    // the default from before polishing.
    b->ensurePolished();
    if (!labelKey.isEmpty()) {
        b->setText(lookUpText(labelKey));
        QFont f = b->font();
        f.setPixelSize(12);
        b->setFont(f);
        b->setFixedWidth(width);
    }
    b->setFixedHeight(28);
    return b;
}

QWidget* separator()
{
    auto* s = new QWidget;
    s->setFixedSize(1, 18);
    s->setStyleSheet(QStringLiteral("background:#444444;"));
    return s;
}


// A table cell painted from a text key of the row, optionally bold and coloured.
std::function<void(QPainter&, const QRect&, const Json&, const Json&, bool)> textCell(
    const char* textKey, std::function<QRgb(const Json& row)> color = {}, bool bold = false, bool upper = false)
{
    // The key is copied into a string that the returned painter owns, so the painter does not
    // depend on the caller's pointer staying valid.
    const std::string key(textKey);
    return [key, color, bold, upper](QPainter& p, const QRect& r, const Json& row, const Json&, bool) {
        QString text = row.is_object() ? JsonRead::str(row, key) : QString();
        if (upper)
            text = text.toUpper();
        // An empty value, or a row that is not an object, shows as two dashes, so a cell is not
        // left blank.
        if (text.isEmpty())
            text = QStringLiteral("--");
        // The font is set before the text is cut, because the ellipsis is worked out from the
        // painter's current font. The value also passes through lookUpText, so a cell may hold a
        // text key.
        p.setFont(pixelFont(11, bold));
        p.setPen(QColor::fromRgba(color ? color(row) : kLightGrey));
        p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                   QFontMetrics(p.font()).elidedText(lookUpText(text), Qt::ElideRight, r.width()));
    };
}

// Three-way comparison for sortable columns: negative, zero or positive. It is given to columns
// whose key names a raw number, since a formatted text with separators or a unit would not compare
// by size. A value that cannot be read as a number counts as 0.
int compareNumbers(const Json& a, const Json& b)
{
    const double x = JsonRead::asNum(a, 0);
    const double y = JsonRead::asNum(b, 0);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Gives sides a fixed order for sorting, regardless of case and surrounding blanks: buy 0, sell 1,
// anything else 2. A missing side therefore sorts after both in ascending order.
int sideRank(const Json& v)
{
    const QString s = JsonRead::asStr(v).trimmed().toUpper();
    return s == u"BUY" ? 0 : (s == u"SELL" ? 1 : 2);
}

// The difference of two ranks serves as the comparison result: buy against sell gives 0 - 1 = -1,
// so buy comes first.
int compareSides(const Json& a, const Json& b) { return sideRank(a) - sideRank(b); }

// A column can separate what it is keyed by from what it shows: key names the raw field, such as
// openTimeRaw, and textKey the formatted one, such as openTime. Without textKey the cell paints
// the key's own field, which suits plain texts such as the symbol.
AppTableColumn column(const char* titleKey, const char* key, qreal width, const char* textKey = nullptr,
                      std::function<QRgb(const Json&)> color = {}, bool bold = false, bool upper = false)
{
    AppTableColumn c;
    c.title = lookUpText(QLatin1String(titleKey));
    c.key = QLatin1String(key);
    c.width = width;
    c.minWidth = 48;
    c.cellPainter = textCell(textKey ? textKey : key, std::move(color), bold, upper);
    return c;
}

// A text of the trade tab's strip: one line, cut with an ellipsis should its card be narrower; the card's width
// comes from the strip, not from its texts.
class StripValue final : public QLabel
{
public:
    using QLabel::QLabel;
    // A width of 0 in both hints keeps a long value from widening its card; the height still comes
    // from the label's font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    // The cut is made at paint time for the current width, so text() keeps the full string and a
    // wider card shows more of it without a new setText.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter), fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// A time of 0 or less means no time and gives an empty string, not a date in 1970. Callers pick
// their own placeholder for that case, or let the table cell put in its dashes.
QString formatTime(qint64 ms, const QString& pattern)
{
    return ms <= 0 ? QString() : GeneralUtils::formatTimestamp(ms, pattern);
}

// The opening value of a record as a positive amount. A stored amount wins; failing that it is
// quantity times price; failing that 0. Amounts within 1e-7 of zero count as absent, which absorbs
// floating-point remainders.
double recordOpenAmount(const BlueprintOrderRecord& r)
{
    if (std::abs(r.openAmount) > 1e-7)
        return std::abs(r.openAmount);
    // The opening price is preferred and the order's own price stands in when it is missing. With
    // no stored amount, a quantity of -0.5, no opening price and a price of 200, the result is 0.5
    // * 200 = 100.
    const double price = r.openPrice > 0 ? r.openPrice : r.price;
    if (std::abs(r.qty) > 1e-7 && price > 1e-7)
        return std::abs(r.qty) * price;
    return 0;
}

} // namespace

// ---- figure texts ----

namespace BacktestFigureText {

// Zero is neutral and stays white, and so do NaN and the infinities, which would otherwise be
// coloured as a loss or a gain.
QRgb signColor(double value)
{
    if (!std::isfinite(value) || value == 0)
        return kWhite;
    return value > 0 ? kGreen : kRed;
}

// Compares without regard to case or surrounding blanks. A side that is neither buy nor sell, such
// as the dashes of an unknown position, is grey.
QRgb sideColor(const QString& side)
{
    const QString s = side.trimmed().toUpper();
    if (s == u"BUY")
        return kGreen;
    if (s == u"SELL")
        return kRed;
    return kGrey;
}

QString format(double value, int decimals, const QString& suffix)
{
    return NumberFormatUtils::formatThousands(value, decimals, suffix);
}

QString formatNumber(double value, const QString& suffix) { return format(value, 2, suffix); }

QString netProfitText(double netProfit, double roiPct)
{
    return formatNumber(netProfit) + QStringLiteral(" (") + formatNumber(roiPct, QStringLiteral("%")) + QLatin1Char(')');
}

// Measures title and value with the same font sizes the card paints them in, 10 and 11, takes the
// wider one plus 6 px and keeps the result within 138 to 260. Texts of 90 and 150 px give 156; two
// short texts give 138. A value wider than 260 is left to the card, which shrinks its font.
double measureMetricWidth(const QString& titleKey, const QString& value)
{
    const double title = QFontMetricsF(pixelFont(10)).horizontalAdvance(lookUpText(titleKey));
    const double text = QFontMetricsF(pixelFont(11)).horizontalAdvance(lookUpText(value));
    return std::clamp(std::max(title, text) + 6, 138.0, 260.0);
}

} // namespace BacktestFigureText

// ---- metric card ----

BacktestMetricCard::BacktestMetricCard(const QString& titleKey, QWidget* parent)
    : QWidget(parent)
    , m_titleKey(titleKey)
{
    // The height holds the two 14 px lines that paintEvent draws at 0 and 16, with 2 px between
    // them and 2 px below.
    setFixedHeight(32);
    setObjectName(QStringLiteral("backtest_metric_") + titleKey);
}

// The caller decides the width, and it is fixed so that the toolbar's layout cannot squeeze the
// card. The tooltip carries title and value in full, which helps when the painted title is cut or
// the value is shrunk.
void BacktestMetricCard::setValue(const QString& value, QRgb color, double width)
{
    m_value = value;
    m_color = color;
    // Rounded up, so a measured width with a fraction does not lose its last partial pixel.
    setFixedWidth(int(std::ceil(width)));
    setToolTip(lookUpText(m_titleKey) + QStringLiteral(": ") + value);
    update();
}

bool BacktestMetricCard::event(QEvent* e)
{
    // The card's own tooltip: below it, 300 ms after the pointer came, for 3 s.
    switch (e->type()) {
    case QEvent::ToolTip:
        // Reports Qt's own tooltip request as handled; otherwise the base class would also show
        // the tip, at its own time and place.
        return true;
    case QEvent::Enter:
        m_tipTimer.start(kTooltipDelayMs, this);
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        // Leaving or hiding also cancels a tip that is still waiting, so none appears for a card
        // the pointer is no longer on.
        m_tipTimer.stop();
        QToolTip::hideText();
        break;
    case QEvent::Timer:
        // Timer events that belong to another timer go on to the base class.
        if (static_cast<QTimerEvent*>(e)->timerId() == m_tipTimer.timerId()) {
            // The timer repeats until it is stopped, so it is stopped here to show the tip once
            // for each time the pointer enters.
            m_tipTimer.stop();
            QToolTip::showText(mapToGlobal(QPoint(0, height() + 2)), toolTip(), this, {}, kTooltipShowMs);
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void BacktestMetricCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF titleRect(0, 0, width(), 14);
    p.setFont(pixelFont(10));
    p.setPen(QColor::fromRgba(kGrey));
    p.drawText(titleRect, Qt::AlignRight | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(lookUpText(m_titleKey), Qt::ElideRight, width()));
    const QRectF valueRect(0, 16, width(), 14);
    QFont vf = pixelFont(11);
    const double w = QFontMetricsF(vf).horizontalAdvance(m_value);
    // A value too wide for the card is drawn smaller instead of being cut, since a cut number
    // could be misread. At a width of 100 a text of 125 px gives a scale of 0.8, and 11 * 0.8 =
    // 8.8 is floored to 8 px. The size does not go below 6.
    if (w > width() && w > 0) {
        const double scale = width() / w;
        vf.setPixelSize(std::max(6, int(std::floor(11 * scale))));
    }
    p.setFont(vf);
    p.setPen(QColor::fromRgba(m_color));
    p.drawText(valueRect, Qt::AlignRight | Qt::AlignVCenter, m_value);
}

// ---- toolbar ----

BacktestToolbar::BacktestToolbar(BackTestController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("backtest_toolbar"));
    // A QWidget subclass paints a style sheet background just with this attribute set. The
    // selector below matches by object name, so the child widgets do not inherit the border.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#backtest_toolbar{background:#262626;border-bottom:1px solid #333333;}"));
    setFixedHeight(46);
    setMinimumWidth(0);

    auto* leftHost = new QWidget;
    leftHost->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* h = new QHBoxLayout(leftHost);
    h->setContentsMargins(10, 0, 10, 0);
    h->setSpacing(6);
    // A spacer adds its width to one layout spacing: the gap between two controls is this many pixels.
    const auto gap = [h](int px) { h->addSpacing(px - h->spacing()); };
    struct StyleButton
    {
        qix::ChartStyle style;
        const char* icon;
        const char* tip;
    };
    // The icons and tips of the chart style buttons, in the order they stand in the row. Adding a
    // style takes one more entry here; the loop below connects and marks it.
    const StyleButton styles[] = {
        {qix::ChartStyle::hollowCandles, "hollow_candles.svg", "chart_style_hollow_candles"},
        {qix::ChartStyle::bars, "bars.svg", "chart_style_bars"},
        {qix::ChartStyle::line, "line.svg", "chart_style_line"},
        {qix::ChartStyle::stepLine, "step_line.svg", "chart_style_step_line"},
    };
    for (const StyleButton& s : styles) {
        auto* b = iconButton(QStringLiteral("assets/icons/") + QLatin1String(s.icon), QLatin1String(s.tip), 30);
        // The size is set here because iconButton ignores its width argument for a button without
        // a label.
        b->setFixedSize(30, 28);
        b->setIconSize(QSize(15, 15));
        // refreshStyles finds the active button by comparing this property with the controller's
        // current style.
        b->setProperty("chartStyle", int(s.style));
        // The handler captures this copy by value: the table is a local of the constructor and is
        // gone by the time a button is clicked.
        const qix::ChartStyle style = s.style;
        connect(b, &QToolButton::clicked, this, [this, style] {
            if (m_controller)
                m_controller->changeChartStyle(style);
        });
        m_styleButtons << b;
        h->addWidget(b);
    }
    // This spacer comes on top of the layout's own 6 px, so each separator has 12 px on either
    // side.
    h->addSpacing(6);
    h->addWidget(separator());
    h->addSpacing(6);
    auto* zoomIn = iconButton(QStringLiteral("assets/icons/zoom.svg"), QStringLiteral("zoom_in"), 0);
    connect(zoomIn, &QToolButton::clicked, this, [this] {
        if (m_controller) {
            // The controller is told of the user's change to the view before the zoom happens; the
            // zoom-out handler keeps the same order.
            m_controller->onChartViewportInteraction();
            m_controller->chartController()->zoomIn();
        }
    });
    h->addWidget(zoomIn);
    // 15 px between the two zoom buttons: a spacer of 15 - 6 = 9 plus the layout spacing of 6.
    gap(15);
    auto* zoomOut = iconButton(QStringLiteral("assets/icons/shrink.svg"), QStringLiteral("zoom_out"), 0);
    connect(zoomOut, &QToolButton::clicked, this, [this] {
        if (m_controller) {
            m_controller->onChartViewportInteraction();
            m_controller->chartController()->zoomOut();
        }
    });
    h->addWidget(zoomOut);
    h->addSpacing(6);
    h->addWidget(separator());
    h->addSpacing(6);
    // The width is fixed because refresh() swaps the text between play and pause; a width that
    // followed the text would shift the controls after it on each toggle.
    m_play = iconButton(QStringLiteral("assets/icons/play.svg"), QStringLiteral("play_label"), 64, QStringLiteral("play_label"));
    m_play->setObjectName(QStringLiteral("backtest_play"));
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_controller)
            m_controller->togglePlayback();
    });
    h->addWidget(m_play);
    auto* stop = iconButton(QStringLiteral("assets/icons/stop.svg"), QStringLiteral("stop"), 74, QStringLiteral("stop"));
    stop->setObjectName(QStringLiteral("backtest_stop"));
    // Stop and replay hand their controller call to runDetached. The toolbar does not use a result
    // here; it redraws when the running, paused or playback notifiers fire.
    connect(stop, &QToolButton::clicked, this, [this] {
        if (m_controller)
            runDetached(m_controller->stopBacktest());
    });
    h->addWidget(stop);
    m_replay = iconButton(QStringLiteral("assets/icons/for.svg"), QStringLiteral("replay_reload_label"), 118,
                          QStringLiteral("replay_or_reload"));
    m_replay->setObjectName(QStringLiteral("backtest_replay"));
    // Whether a restart is possible is asked at the moment of the click, so the answer cannot be
    // stale. The button stays clickable otherwise, and the click then does nothing.
    connect(m_replay, &QToolButton::clicked, this, [this] {
        if (m_controller && m_controller->canRestartBacktest())
            runDetached(m_controller->startBacktest());
    });
    h->addWidget(m_replay);
    gap(15);
    auto* rewind = iconButton(QStringLiteral("assets/icons/rewind.svg"), QStringLiteral("fast_backward_label"), 0);
    connect(rewind, &QToolButton::clicked, this, [this] {
        if (m_controller)
            m_controller->rewindPlayback();
    });
    h->addWidget(rewind);
    gap(12);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("backtest_progress"));
    // The slider works in thousandths of the playback, while the controller takes a fraction from
    // 0 to 1: a slider value of 250 is a seek to 0.25.
    m_slider->setRange(0, 1000);
    m_slider->setFixedWidth(190);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal{height:2px;background:#4A4A4A;}"
        "QSlider::sub-page:horizontal{background:#FF5714;height:2px;}"
        "QSlider::handle:horizontal{background:#FF5714;width:10px;height:10px;margin:-4px 0;border-radius:5px;}"
        "QSlider::handle:horizontal:disabled{background:#666666;}"));
    // The filter lets this toolbar see a press on the track before the slider does; see
    // eventFilter.
    m_slider->installEventFilter(this);
    // While the flag is set, refresh() leaves the thumb where the user holds it.
    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_sliderDragging = true; });
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        if (m_controller)
            m_controller->seekPlaybackProgress(value / 1000.0);
    });
    // The flag is cleared before the final seek, so a refresh set off by that seek is free to
    // place the thumb at the position the controller reports.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        m_sliderDragging = false;
        if (m_controller)
            m_controller->seekPlaybackProgress(m_slider->value() / 1000.0);
    });
    // Covers steps that are not drags, such as the arrow and page keys. Drags arrive as SliderMove
    // and are left out, because sliderMoved already seeks for them.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove)
            return;
        // Qt sends this signal before the slider's value has taken the step, so the read is queued
        // until after it. For a step from 400 to 401, a direct read would still seek to 0.4.
        QMetaObject::invokeMethod(this, [this] {
            if (m_controller && !m_sliderDragging)
                m_controller->seekPlaybackProgress(m_slider->value() / 1000.0);
        }, Qt::QueuedConnection);
    });
    h->addWidget(m_slider);
    gap(12);
    auto* forward = iconButton(QStringLiteral("assets/icons/fast_forward.svg"), QStringLiteral("fast_forward_label"), 0);
    connect(forward, &QToolButton::clicked, this, [this] {
        if (m_controller)
            m_controller->fastForwardPlayback();
    });
    h->addWidget(forward);
    gap(15);
    auto* end = iconButton(QStringLiteral("assets/icons/end.svg"), QStringLiteral("end_label"), 0);
    connect(end, &QToolButton::clicked, this, [this] {
        if (m_controller)
            m_controller->jumpToEnd();
    });
    h->addWidget(end);
    h->addStretch(1);

    m_left = new QScrollArea(this);
    m_left->setFrameShape(QFrame::NoFrame);
    // The content widget grows with the viewport but is not squeezed below its minimum width,
    // which is when sideways scrolling begins. Both bars are hidden, so the wheel handler in
    // eventFilter does the scrolling.
    m_left->setWidgetResizable(true);
    m_left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_left->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_left->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_left->setWidget(leftHost);
    // Wheel events are delivered to the viewport and not to the scroll area, so the filter has to
    // sit on the viewport.
    m_left->viewport()->installEventFilter(this);

    auto* rightHost = new QWidget;
    rightHost->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* rh = new QHBoxLayout(rightHost);
    rh->setContentsMargins(0, 0, 10, 0);
    rh->setSpacing(8);
    // The leading stretch takes the spare room, which pushes the cards to the right edge.
    rh->addStretch(1);
    // refresh() fills these cards by index: 0 return, 1 drawdown, 2 win rate, 3 trades, 4 fees. A
    // new or moved key here needs the same change there.
    for (const char* key : {"cumulative_return", "max_drawdown", "win_rate", "trade_count", "fee_label"}) {
        auto* card = new BacktestMetricCard(QLatin1String(key), rightHost);
        m_metrics << card;
        rh->addWidget(card);
    }
    m_right = new QScrollArea(this);
    m_right->setFrameShape(QFrame::NoFrame);
    m_right->setWidgetResizable(true);
    m_right->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_right->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_right->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_right->setWidget(rightHost);
    m_right->viewport()->installEventFilter(this);
    // Anchored at the right end once the figures' width is known.
    connect(m_right->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_right->horizontalScrollBar()->setValue(max); });

    // Playback position, pause state and run state all affect the same controls, so each of these
    // notifiers leads to one full refresh instead of partial updates.
    for (RxNotifier* n : {controller->playbackRevision.notifier(), controller->playbackPaused.notifier(),
                          controller->port()->backtestRunning().notifier(), controller->port()->backtestPaused().notifier(),
                          controller->playbackCursor.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { refresh(); });
    connect(controller->chartStyle.notifier(), &RxNotifier::changed, this, [this] { refreshStyles(); });
    // The notifiers report changes alone, so the first state is pulled by hand. This has to follow
    // the creation of the buttons, slider and cards that both methods write to.
    refresh();
    refreshStyles();
}

// The two scroll areas are not in a layout, so each resize places them by hand.
void BacktestToolbar::resizeEvent(QResizeEvent*) { layoutParts(); }

bool BacktestToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel moves either part of the row sideways.
    if (event->type() == QEvent::Wheel && (watched == m_left->viewport() || watched == m_right->viewport())) {
        auto* e = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = (watched == m_left->viewport() ? m_left : m_right)->horizontalScrollBar();
        // Touchpads report exact pixels and these are preferred; a plain wheel reports angles,
        // where one notch of 120 becomes 60 px. The horizontal part is used when there is one,
        // else the vertical part, so an ordinary wheel also moves the row sideways.
        const QPoint pixels = e->pixelDelta();
        const QPoint angle = e->angleDelta();
        const int delta = !pixels.isNull() ? (pixels.x() != 0 ? pixels.x() : pixels.y())
                                           : (angle.x() != 0 ? angle.x() : angle.y()) / 2;
        // The delta is subtracted: a notch towards the user is -60 and moves the row 60 px further
        // to its right end. The bar limits the value to its own range.
        bar->setValue(bar->value() - delta);
        return true;
    }
    // A press on the track seeks to where it was pressed and puts the thumb under the pointer, which the
    // slider then drags on.
    if (watched == m_slider && event->type() == QEvent::MouseButtonPress && m_slider->isEnabled()) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // Matches the 10 px handle width in the slider's style sheet; if the two differ, the
            // thumb no longer lands centred under the pointer.
            const int handle = 10;
            // The thumb's left edge can travel the slider's width less the handle, here 190 - 10 =
            // 180 px. A press at x = 95 puts that edge at 90, half of 180, which is the value 500.
            // Presses beyond either end give the minimum or the maximum.
            const int span = std::max(1, m_slider->width() - handle);
            const int value = QStyle::sliderValueFromPosition(m_slider->minimum(), m_slider->maximum(),
                                                              int(e->position().x()) - handle / 2, span);
            {
                // The value is set silently, because the one seek for this press is the explicit
                // call below. The block ends with the braces, before the slider handles the press
                // itself.
                const QSignalBlocker block(m_slider);
                m_slider->setValue(value);
            }
            if (m_controller)
                m_controller->seekPlaybackProgress(value / 1000.0);
            // The press is passed on to the slider. The thumb is already under the pointer, so the
            // slider takes it as a grab and the drag goes on through sliderPressed and
            // sliderMoved.
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BacktestToolbar::layoutParts()
{
    // One row: the figures take 40 % of the width within 220..560, the controls the rest; each part scrolls
    // sideways when its content is wider.
    const int t = width();
    // A width of 1000 gives the figures 400; 1600 gives 640, limited to 560; 400 gives 160, raised
    // to 220. At 200 the outer limit applies: the figures take all 200 and the controls get 0.
    const int right = std::min(t, std::clamp(int(0.4 * t), 220, 560));
    m_left->setGeometry(0, 0, std::max(0, t - right), height());
    m_right->setGeometry(std::max(0, t - right), 0, right, height());
    // Puts the figures back to their right end after the new geometry, so a narrow toolbar cuts
    // off the left cards and not the last ones.
    m_right->horizontalScrollBar()->setValue(m_right->horizontalScrollBar()->maximum());
}

void BacktestToolbar::refreshStyles()
{
    if (!m_controller)
        return;
    const int current = int(m_controller->chartStyle.value().chartStyle);
    for (QToolButton* b : m_styleButtons) {
        const bool on = b->property("chartStyle").toInt() == current;
        // The inactive style has a transparent border of the same 1 px, so a button does not
        // change size when it becomes active. Each sheet replaces the one from iconButton as a
        // whole, which is why the hover rule is repeated.
        b->setStyleSheet(on ? QStringLiteral("QToolButton{border:1px solid #FF5714;background:rgba(255,87,20,26);border-radius:4px;}")
                            : QStringLiteral("QToolButton{border:1px solid transparent;background:transparent;border-radius:4px;}"
                                             "QToolButton:hover{background:#333333;}"));
    }
}

// Pulls the complete playback state from the controller and writes it to the buttons, the slider
// and the cards. It can run once for each playback step, so it should stay cheap and must not
// seek.
void BacktestToolbar::refresh()
{
    BackTestController* c = m_controller;
    if (!c)
        return;
    const bool running = c->isPlaybackRunning();
    m_play->setIcon(QIcon(running ? QStringLiteral(":/icons/pause.svg") : QStringLiteral(":/icons/play.svg")));
    m_play->setText(lookUpText(running ? QStringLiteral("pause_label") : QStringLiteral("play_label")));
    m_play->setToolTip(m_play->text());
    m_play->update();
    m_replay->setProperty("restartable", c->canRestartBacktest());
    // With no frame or a single one there is no range to seek in. A disabled slider is also
    // skipped by the track-press code in eventFilter.
    m_slider->setEnabled(c->playbackFrameCount() > 1);
    if (!m_sliderDragging) {
        // Progress coming from the controller must not go back to it as a change of the slider.
        // During a drag the thumb is not touched at all, or playback would pull it away from the
        // pointer.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(int(std::round(c->playbackProgress() * 1000)));
    }
    const BlueprintBacktestSummary s = c->playbackSummary();
    // The return is net profit measured against the controller's return capital, and it is shown
    // in brackets after the amount.
    const double roi = BackTestController::resolveRoi(s.netProfit, c->returnCapital());
    const QString first = BacktestFigureText::netProfitText(s.netProfit, roi);
    // The first card alone has a measured width, because its text holds two figures and varies the
    // most; the other four use fixed widths.
    m_metrics[0]->setValue(first, BacktestFigureText::signColor(s.netProfit),
                           BacktestFigureText::measureMetricWidth(QStringLiteral("cumulative_return"), first));
    m_metrics[1]->setValue(BacktestFigureText::formatNumber(s.maxDrawdownPct, QStringLiteral("%")), kWhite, 112);
    m_metrics[2]->setValue(BacktestFigureText::formatNumber(s.winRatePct, QStringLiteral("%")), kWhite, 70);
    m_metrics[3]->setValue(QString::number(s.closedTradeCount), kWhite, 70);
    m_metrics[4]->setValue(BacktestFigureText::formatNumber(s.totalFees), kWhite, 70);
    // The first card may have changed its width, so the parts are placed again and the figures
    // return to their right end.
    layoutParts();
}

// ---- tab strip ----

BacktestTabStrip::BacktestTabStrip(BackTestController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("backtest_tab_strip"));
    setFixedHeight(34);
    // Without tracking, mouseMoveEvent would come just while a button is held, and the hand cursor
    // would not appear on hover.
    setMouseTracking(true);
    connect(controller->activeTab.notifier(), &RxNotifier::changed, this, [this] { update(); });
}

namespace {
// The position in this list is the tab's identity: it is cast to BackTestDetailTab on a press, and
// the same number picks the page in BacktestTabContent. List, enum and page order have to agree.
const char* const kTabKeys[] = {"trade_tab", "history_tab", "log_tab"};
}

// Uses the same bold 12 px font as the painting. A label of 40 px gives a tab of 40 + 28 + 2 = 70
// px.
double BacktestTabStrip::measureTabWidth(const QString& labelKey)
{
    return QFontMetricsF(pixelFont(12, true)).horizontalAdvance(lookUpText(labelKey)) + 28 + 2;
}

// Tabs start at x = 8 with 6 px between them and stand on the bottom edge, so in the 34 px strip
// their top is at 6. With widths of 70 and 80 the third tab starts at 8 + 76 + 86 = 170. Painting,
// pressing and hovering all ask this method, so the drawn tab and the clickable one stay the same.
QRectF BacktestTabStrip::tabRect(int index) const
{
    double x = 8;
    for (int i = 0; i < index; ++i)
        x += measureTabWidth(QLatin1String(kTabKeys[i])) + 6;
    return QRectF(x, height() - 28, measureTabWidth(QLatin1String(kTabKeys[index])), 28);
}

void BacktestTabStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int selected = m_controller ? int(m_controller->activeTab.value()) : 0;
    for (int i = 0; i < 3; ++i) {
        const QRectF r = tabRect(i);
        if (i == selected) {
            // The outline runs up the left side, across the rounded top and down the right side,
            // and is left open at the bottom, where the accent line goes. The half-pixel offsets
            // put the 1 px pen on pixel centres, so the straight edges are not blurred over two
            // pixels.
            QPainterPath path;
            path.moveTo(r.left() + 0.5, r.bottom());
            path.lineTo(r.left() + 0.5, r.top() + 4);
            path.quadTo(r.left() + 0.5, r.top() + 0.5, r.left() + 4, r.top() + 0.5);
            path.lineTo(r.right() - 4, r.top() + 0.5);
            path.quadTo(r.right() - 0.5, r.top() + 0.5, r.right() - 0.5, r.top() + 4);
            path.lineTo(r.right() - 0.5, r.bottom());
            p.fillPath(path, QColor::fromRgba(kPanel));
            p.setPen(QPen(QColor::fromRgba(kLine), 1));
            p.drawPath(path);
            p.setPen(QPen(QColor::fromRgba(kAccent), 1));
            p.drawLine(QPointF(r.left() + 1, r.bottom() - 0.5), QPointF(r.right() - 1, r.bottom() - 0.5));
        }
        p.setFont(pixelFont(12, true));
        p.setPen(QColor::fromRgba(i == selected ? kWhite : kGrey));
        p.drawText(r, Qt::AlignCenter, lookUpText(QLatin1String(kTabKeys[i])));
    }
    // The bottom line, open under the selected tab.
    const QRectF gap = tabRect(selected);
    const double y = height() - 0.5;
    p.setPen(QPen(QColor::fromRgba(kLine), 1));
    // Limited to the strip, so a selected tab that reaches past a narrow strip does not produce
    // line ends outside it. A part of the bottom line without length is left out.
    const double gapStart = std::clamp(gap.left(), 0.0, double(width()));
    const double gapEnd = std::clamp(gap.right(), 0.0, double(width()));
    if (gapStart > 0)
        p.drawLine(QPointF(0, y), QPointF(gapStart, y));
    if (gapEnd < width())
        p.drawLine(QPointF(gapEnd, y), QPointF(width(), y));
}

// A press in the gap between tabs changes nothing. The strip does not repaint here: it does so
// when activeTab's notifier fires, the same signal that makes the content switch its page.
void BacktestTabStrip::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < 3; ++i)
        if (tabRect(i).contains(event->position()) && m_controller) {
            m_controller->setActiveTab(BackTestDetailTab(i));
            return;
        }
}

void BacktestTabStrip::mouseMoveEvent(QMouseEvent* event)
{
    bool over = false;
    for (int i = 0; i < 3; ++i)
        over = over || tabRect(i).contains(event->position());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// ---- log view ----

namespace {

// The log lines as one document, so that a selection runs across rows; each line's table is drawn on a rounded
// box of its own.
class BacktestLogView final : public QTextBrowser
{
public:
    explicit BacktestLogView(QWidget* parent = nullptr)
        : QTextBrowser(parent)
    {
        // The inset lies outside the scrolled viewport, so it remains visible at every scroll
        // position.
        setViewportMargins(10, 10, 10, 10);
    }

protected:
    // The boxes are painted first and the base class then draws the text over them. The inner
    // braces end the first painter before the base class opens its own on the same viewport, as a
    // widget can have one active painter at a time.
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter p(viewport());
            p.setRenderHint(QPainter::Antialiasing);
            // Frame rects come in document coordinates, so the painter is moved by the scroll
            // position to make the boxes travel with the text.
            p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
            QAbstractTextDocumentLayout* layout = document()->documentLayout();
            for (QTextFrame* frame : document()->rootFrame()->childFrames()) {
                // The layout reports a table's rect from inside its cell padding.
                const QRectF r = layout->frameBoundingRect(frame);
                // Moves the box back by the cell padding and takes the gap to the next row, which
                // is the table's bottom margin, off the height. A rect at top 6 with height 40
                // gives a box from 0 to 32.
                const QRectF box(r.left() - kCellPadding, r.top() - kCellPadding, r.width(), r.height() - kRowGap);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(kRowFill));
                p.drawRoundedRect(box, 6, 6);
            }
        }
        QTextBrowser::paintEvent(event);
    }

public:
    // refreshLog builds its tables with these same two distances. The box arithmetic in paintEvent
    // holds just as long as both sides use them.
    static constexpr int kRowGap = 8;
    static constexpr int kCellPadding = 6;
    static constexpr QRgb kRowFill = 0xFF2E2E2E;
};

} // namespace

// ---- tab content ----

std::vector<Json> BacktestTabContent::historyRows(const std::vector<BlueprintOrderRecord>& records)
{
    // Rows keep the order of the records. Most figures are stored twice: as formatted text for the
    // cell and under a name ending in Raw for sorting and for the profit colour.
    std::vector<Json> rows;
    rows.reserve(records.size());
    int index = 0;
    for (const BlueprintOrderRecord& r : records) {
        JsonObject row;
        const double amount = recordOpenAmount(r);
        // The id is the position in this list, starting at 0. It is unique within one build, but
        // the same record gets another id when records are added before it.
        row["id"] = toStd(QString::number(index++));
        row["time"] = toStd(formatTime(r.timeMs, QStringLiteral("MM-dd HH:mm:ss")));
        row["timeRaw"] = r.timeMs;
        row["symbol"] = toStd(r.symbol);
        row["side"] = toStd(r.side);
        row["openQty"] = toStd(BacktestFigureText::format(amount, 2, QStringLiteral(" USDT")));
        row["openQtyRaw"] = amount;
        // A missing price shows as a dash while its raw twin is 0, so in a sort such rows stand
        // together at the low end.
        row["openPrice"] = toStd(r.openPrice > 0 ? BacktestFigureText::format(r.openPrice, 4) : QStringLiteral("-"));
        row["openPriceRaw"] = r.openPrice > 0 ? r.openPrice : 0.0;
        row["closePrice"] = toStd(r.closePrice > 0 ? BacktestFigureText::format(r.closePrice, 4) : QStringLiteral("-"));
        row["closePriceRaw"] = r.closePrice > 0 ? r.closePrice : 0.0;
        // An open record has no close time yet and shows a dash; its raw time is passed on
        // unchanged.
        row["closeTime"] = toStd(r.closeTimeMs < 1 ? QStringLiteral("-") : formatTime(r.closeTimeMs, QStringLiteral("MM-dd HH:mm:ss")));
        row["closeTimeRaw"] = r.closeTimeMs;
        row["remark"] = toStd(r.remark.trimmed().isEmpty() ? QStringLiteral("-") : r.remark.trimmed());
        row["profit"] = toStd(BacktestFigureText::format(r.realizedPnl, 4));
        row["profitRaw"] = r.realizedPnl;
        row["fee"] = toStd(BacktestFigureText::format(r.fee, 4));
        row["balance"] = toStd(r.balance > 0 ? BacktestFigureText::format(r.balance, 4) : QStringLiteral("-"));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Json> BacktestTabContent::positionRows(const BlueprintBacktestRuntimeSnapshot& snapshot, const QString& symbol,
                                                   const std::vector<BlueprintOrderRecord>& records,
                                                   const QString& marketType, double leverage)
{
    // Without a position there are no rows, and the table shows its placeholder.
    if (!snapshot.hasPosition())
        return {};
    const QString sym = symbol.trimmed().toUpper();
    // Looks for the order behind the position: the first record of this symbol that is a buy or a
    // sell and has no close time. The snapshot says that there is a position, while the record
    // adds its opening data and fee. The pointer refers into records and is not kept beyond this
    // call.
    const BlueprintOrderRecord* active = nullptr;
    for (const BlueprintOrderRecord& r : records) {
        const QString side = r.side.trimmed().toUpper();
        if (r.symbol.trimmed().toUpper() == sym && (side == u"BUY" || side == u"SELL") && r.closeTimeMs < 1) {
            active = &r;
            break;
        }
    }
    // From here on the record's value is preferred and the snapshot's stands in when the record is
    // missing or has none.
    const qint64 openTime = active && active->timeMs > 0 ? active->timeMs : snapshot.openTimeMs;
    QString side;
    if (active && (active->side.trimmed().toUpper() == u"BUY" || active->side.trimmed().toUpper() == u"SELL")) {
        side = active->side.trimmed().toUpper();
    } else {
        // The snapshot speaks of long and short, the table of buy and sell, so the words are
        // mapped. An unknown word is shown as it is, an empty one as dashes.
        const QString ps = snapshot.positionSide.trimmed().toUpper();
        side = ps == u"LONG" ? QStringLiteral("BUY") : ps == u"SHORT" ? QStringLiteral("SELL") : ps.isEmpty() ? QStringLiteral("--") : ps;
    }
    double amount = 0;
    if (active)
        amount = recordOpenAmount(*active);
    // Used when there is no matching record or it yields no amount: the size of the position times
    // its average price, taken without the sign so that a short position also has a positive
    // amount.
    if (amount <= 0 && std::abs(snapshot.positionQty) > 1e-7 && snapshot.avgPrice > 1e-7)
        amount = std::abs(snapshot.positionQty) * snapshot.avgPrice;
    const double openPrice = active && active->openPrice > 0 ? active->openPrice : snapshot.avgPrice;
    const double profit = snapshot.positionUnrealizedPnl;
    // The base is what the profit is measured against: the full opening amount at first, reduced
    // to the margin for futures just below.
    double base = active && active->openAmount > 0 ? active->openAmount : std::abs(snapshot.positionQty) * snapshot.avgPrice;
    const QString mt = marketType.trimmed().toLower();
    // A futures position ties up its amount divided by the leverage. With 1000 opened at leverage
    // 10 the base is 100, so a profit of 5 is 5 %; on a spot market it would be 0.5 %. The limits
    // of 1 and 125 also rule out a division by zero.
    if (mt == u"futures" || mt == u"future" || mt == u"contract")
        base /= std::clamp(leverage, 1.0, 125.0);
    // Without a base the rate is 0, which avoids dividing by zero.
    const double rate = base > 0 ? profit / base * 100 : 0;
    const double fee = active ? active->fee : 0;
    JsonObject row;
    // There is at most one position row, so a constant id is enough, and the row keeps its
    // identity from one refresh to the next.
    row["id"] = "position";
    row["openTime"] = toStd(openTime < 1 ? QStringLiteral("--") : formatTime(openTime, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    row["openTimeRaw"] = openTime;
    row["symbol"] = toStd(active && !active->symbol.trimmed().isEmpty() ? active->symbol.trimmed().toUpper() : sym);
    row["side"] = toStd(side);
    row["openQty"] = toStd(BacktestFigureText::format(amount, 2, QStringLiteral(" USDT")));
    row["openQtyRaw"] = amount;
    row["openPrice"] = toStd(BacktestFigureText::format(openPrice, 4));
    row["openPriceRaw"] = openPrice;
    row["profit"] = toStd(BacktestFigureText::format(profit, 2, QStringLiteral(" USDT")));
    row["profitRaw"] = profit;
    row["profitRate"] = toStd(BacktestFigureText::format(rate, 2, QStringLiteral("%")));
    row["profitRateRaw"] = rate;
    row["fee"] = toStd(BacktestFigureText::format(fee, 2, QStringLiteral(" USDT")));
    return {Json(std::move(row))};
}

BacktestTabContent::BacktestTabContent(BackTestController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    v->addWidget(m_stack);
    const QString card = QStringLiteral("background:#262626;border-radius:6px;");
    // Returns a colour function for one field. The key is copied into it, because the function
    // outlives this constructor inside the table's columns.
    auto bySign = [](const char* key) {
        const std::string k(key);
        return [k](const Json& row) { return BacktestFigureText::signColor(JsonRead::num(row, k)); };
    };
    auto bySide = [](const Json& row) { return BacktestFigureText::sideColor(JsonRead::str(row, "side")); };
    // Returns a factory and not a widget: each call creates a new centred label without a parent.
    auto empty = [](const char* key) {
        const QString k = QLatin1String(key);
        return [k]() -> QWidget* {
            auto* l = textLabel(lookUpText(k), kGrey, 12, false, nullptr);
            l->setAlignment(Qt::AlignCenter);
            return l;
        };
    };

    // Trade: the position and the figures of the frame.
    auto* trade = new QWidget;
    trade->setObjectName(QStringLiteral("backtest_trade_tab"));
    // The style applies by object name, so the card's background and rounded corners do not spread
    // to the widgets inside.
    trade->setStyleSheet(QStringLiteral("QWidget#backtest_trade_tab{") + card + u'}');
    trade->setAttribute(Qt::WA_StyledBackground);
    auto* tv = new QVBoxLayout(trade);
    tv->setContentsMargins(8, 8, 8, 8);
    tv->setSpacing(6);
    AppTableConfig pc;
    pc.columns = {column("open_time", "openTimeRaw", 180, "openTime"), column("trading_pair", "symbol", 120),
                  column("direction", "side", 90, nullptr, bySide, true), column("open_quantity_usdt", "openQtyRaw", 130, "openQty"),
                  column("open_price", "openPriceRaw", 110, "openPrice"),
                  column("profit", "profitRaw", 110, "profit", bySign("profitRaw"), true),
                  column("return_rate", "profitRate", 110, "profitRate", bySign("profitRateRaw"), true),
                  column("fee", "fee", 100)};
    // These are positions in the column list above: time, quantity, price and profit. Inserting a
    // column means renumbering them, here and for the direction column below.
    for (int i : {0, 3, 4, 5})
        pc.columns[i].sortable = true, pc.columns[i].compare = compareNumbers;
    pc.columns[2].sortable = true;
    pc.columns[2].compare = compareSides;
    pc.emptyPlaceholder = empty("empty_current_position");
    m_positions = new AppTable(pc, trade);
    m_positions->setObjectName(QStringLiteral("backtest_positions"));
    tv->addWidget(m_positions, 1);
    auto* line = new QWidget(trade);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#333333;"));
    tv->addWidget(line);
    auto* stripScroll = new QScrollArea(trade);
    stripScroll->setObjectName(QStringLiteral("backtest_trade_strip"));
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setWidgetResizable(true);
    // Room for the two lines of text and for the thin scroll bar that appears when the cards need
    // more width than the tab has.
    stripScroll->setFixedHeight(56);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}QScrollBar:horizontal{height:4px;background:transparent;}"
                                              "QScrollBar::handle:horizontal{background:#4B4C4E;border-radius:2px;}"));
    m_tradeStrip = new QWidget;
    m_tradeStrip->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* sh = new QHBoxLayout(m_tradeStrip);
    sh->setContentsMargins(0, 4, 0, 4);
    sh->setSpacing(12);
    // refreshTrade writes to these cards by position, so this order must match its values and
    // colors arrays.
    for (const char* key : {"current_time", "current_price", "balance", "realized_pnl", "unrealized_pnl", "total_pnl", "cumulative_fee"}) {
        // The seven cards share the strip's width, max(168, (width - 72) / 7) each; below that it scrolls.
        auto* cardW = new QWidget(m_tradeStrip);
        auto* cv = new QVBoxLayout(cardW);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(6);
        auto* title = new StripValue(lookUpText(QLatin1String(key)), cardW);
        title->setFont(pixelFont(12, false));
        setLabelColor(title, kGrey);
        cv->addWidget(title);
        auto* value = new StripValue(QStringLiteral("--"), cardW);
        value->setFont(pixelFont(13, true));
        setLabelColor(value, kWhite);
        value->setObjectName(QStringLiteral("backtest_trade_") + QLatin1String(key));
        cv->addWidget(value);
        m_tradeValues << value;
        // The equal stretch gives the cards equal shares; since StripValue reports no width, a
        // long number cannot claim more than its share.
        sh->addWidget(cardW, 1);
    }
    stripScroll->setWidget(m_tradeStrip);
    fitTradeCards();
    tv->addWidget(stripScroll);
    // Pages are added in the order trade, history, log, because showTab uses the tab's number as
    // the page index.
    m_stack->addWidget(trade);

    // History: one row per record, newest first.
    auto* history = new QWidget;
    history->setObjectName(QStringLiteral("backtest_history_tab"));
    history->setStyleSheet(QStringLiteral("QWidget#backtest_history_tab{") + card + u'}');
    history->setAttribute(Qt::WA_StyledBackground);
    auto* hv = new QVBoxLayout(history);
    hv->setContentsMargins(8, 8, 8, 8);
    AppTableConfig hc;
    // The direction column asks for upper case here, as history rows carry the side as recorded.
    // The position row above is upper-cased when it is built.
    hc.columns = {column("time", "timeRaw", 150, "time"), column("trading_pair", "symbol", 110),
                  column("direction", "side", 90, nullptr, bySide, true, true),
                  column("open_quantity_usdt", "openQtyRaw", 130, "openQty"), column("open_price", "openPriceRaw", 100, "openPrice"),
                  column("close_price", "closePriceRaw", 100, "closePrice"), column("close_time", "closeTimeRaw", 150, "closeTime"),
                  column("remark", "remark", 90), column("profit", "profitRaw", 90, "profit", bySign("profitRaw"), true),
                  column("fee", "fee", 90), column("balance", "balance", 110)};
    // The positions of the two times, the quantity, the two prices and the profit. Remark, fee and
    // balance have just a display text in the row and are left unsortable.
    for (int i : {0, 3, 4, 5, 6, 8})
        hc.columns[i].sortable = true, hc.columns[i].compare = compareNumbers;
    hc.columns[2].sortable = true;
    hc.columns[2].compare = compareSides;
    hc.emptyPlaceholder = empty("no_trade_records");
    m_history = new AppTable(hc, history);
    m_history->setObjectName(QStringLiteral("backtest_history"));
    hv->addWidget(m_history);
    m_stack->addWidget(history);

    // Log: the editor's lines, newest first, selectable across rows.
    m_logStack = new QStackedWidget;
    m_logEmpty = new QWidget;
    m_logEmpty->setObjectName(QStringLiteral("backtest_log_empty"));
    m_logEmpty->setStyleSheet(QStringLiteral("QWidget#backtest_log_empty{") + card + u'}');
    m_logEmpty->setAttribute(Qt::WA_StyledBackground);
    auto* ev = new QVBoxLayout(m_logEmpty);
    auto* emptyText = textLabel(lookUpText(QStringLiteral("no_backtest_logs")), kGrey, 12, false, m_logEmpty);
    emptyText->setAlignment(Qt::AlignCenter);
    ev->addWidget(emptyText);
    m_log = new BacktestLogView;
    m_log->setObjectName(QStringLiteral("backtest_log"));
    // With links off, a click on a link in a message cannot make the browser load another document
    // in place of the log.
    m_log->setOpenLinks(false);
    m_log->setFrameShape(QFrame::NoFrame);
    // The spacing around the log comes from the viewport margins, so the document adds none of its
    // own.
    m_log->document()->setDocumentMargin(0);
    m_log->setStyleSheet(QStringLiteral("QTextBrowser{background:#262626;border:none;border-radius:6px;color:#808080;}"));
    m_logStack->addWidget(m_logEmpty);
    m_logStack->addWidget(m_log);
    m_stack->addWidget(m_logStack);

    connect(controller->activeTab.notifier(), &RxNotifier::changed, this, [this] { showTab(); });
    connect(controller->playbackRevision.notifier(), &RxNotifier::changed, this, [this] { refreshTrade(); });
    // Market type and leverage enter the position's return rate, so a change to either recomputes
    // the trade tab even when playback stands still.
    connect(controller->selectedMarketType.notifier(), &RxNotifier::changed, this, [this] { refreshTrade(); });
    connect(controller->selectedLeverage.notifier(), &RxNotifier::changed, this, [this] { refreshTrade(); });
    // The position row takes its opening data from the order records, so new records refresh both
    // tabs.
    connect(controller->orderRecordsRevision.notifier(), &RxNotifier::changed, this, [this] {
        refreshHistory();
        refreshTrade();
    });
    connect(controller->logRecordsRevision.notifier(), &RxNotifier::changed, this, [this] { refreshLog(); });
    // Shows the state the controller already has, since the notifiers fire just on later changes.
    showTab();
    refreshTrade();
    refreshHistory();
    refreshLog();
}

void BacktestTabContent::showTab()
{
    if (m_controller)
        m_stack->setCurrentIndex(int(m_controller->activeTab.value()));
}

// Rebuilds the position table and the seven figures from one snapshot, so both describe the same
// moment of the playback.
void BacktestTabContent::refreshTrade()
{
    BackTestController* c = m_controller;
    if (!c)
        return;
    const BlueprintBacktestRuntimeSnapshot s = c->runtimeSnapshot();
    // The table's present configuration is copied, given new rows and set again, which keeps the
    // columns and the placeholder from the constructor. History works the same way.
    AppTableConfig config = m_positions->config();
    config.rows = std::make_shared<const std::vector<Json>>(positionRows(
        s, c->requested.symbol, c->orderRecords(), c->effectiveMarketType(), c->selectedLeverage.value()));
    m_positions->setConfig(config);
    const QString usdt = QStringLiteral(" USDT");
    // One text per card, in the order of the cards. Time and price show dashes until there is a
    // value; the money figures show a real zero, because zero is a meaningful amount there.
    const QString values[] = {
        s.timeMs < 1 ? QStringLiteral("--") : formatTime(s.timeMs, QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        s.price > 0 ? BacktestFigureText::format(s.price, 4) : QStringLiteral("--"),
        BacktestFigureText::format(s.balance, 2, usdt),
        BacktestFigureText::format(s.realizedPnl, 2, usdt),
        BacktestFigureText::format(s.unrealizedPnl, 2, usdt),
        BacktestFigureText::format(s.netPnl, 2, usdt),
        BacktestFigureText::format(s.totalFees, 2, usdt),
    };
    const QRgb colors[] = {kWhite, kWhite, kWhite, BacktestFigureText::signColor(s.realizedPnl),
                           BacktestFigureText::signColor(s.unrealizedPnl), BacktestFigureText::signColor(s.netPnl), kWhite};
    // The loop runs over the cards and indexes both arrays, so each array needs at least as many
    // entries as there are cards.
    for (int i = 0; i < m_tradeValues.size(); ++i) {
        m_tradeValues[i]->setText(values[i]);
        setLabelColor(m_tradeValues[i], colors[i]);
    }
    fitTradeCards();
}

void BacktestTabContent::fitTradeCards()
{
    // Equal stretches share the strip; each card keeps at least 168 px, and the strip scrolls past that.
    for (QLabel* value : std::as_const(m_tradeValues))
        if (QWidget* card = value->parentWidget(); card->minimumWidth() != kTradeCardMinWidth)
            card->setMinimumWidth(kTradeCardMinWidth);
    const QLayout* row = m_tradeStrip->layout();
    // The least width of the whole strip: seven cards of 168 and six gaps of 12 make 1176 + 72 =
    // 1248 px, plus the side margins, which are 0 here. A wider tab lets the cards grow; a
    // narrower one makes the strip scroll.
    const int total = kTradeCardMinWidth * int(m_tradeValues.size())
                    + row->spacing() * std::max(0, int(m_tradeValues.size()) - 1) + row->contentsMargins().left()
                    + row->contentsMargins().right();
    // This runs on each trade refresh, so the width is set just when it differs, which avoids a
    // needless new layout during playback.
    if (m_tradeStrip->minimumWidth() != total)
        m_tradeStrip->setMinimumWidth(total);
}

void BacktestTabContent::refreshHistory()
{
    BackTestController* c = m_controller;
    if (!c)
        return;
    AppTableConfig config = m_history->config();
    config.rows = std::make_shared<const std::vector<Json>>(historyRows(c->orderRecords()));
    m_history->setConfig(config);
}

// Rebuilds the whole document from the controller's records, in the order it returns them. A text
// selection or scroll position is not carried over by this code.
void BacktestTabContent::refreshLog()
{
    BackTestController* c = m_controller;
    if (!c)
        return;
    const std::vector<BlueprintLogRecord> logs = c->logRecords();
    // Without records the stack shows its notice and the document is not touched.
    if (logs.empty()) {
        m_logStack->setCurrentWidget(m_logEmpty);
        return;
    }
    // One table per record, its bottom margin the gap to the next row's box.
    QTextDocument* doc = m_log->document();
    doc->clear();
    QTextCursor cursor(doc);
    QTextTableFormat table;
    table.setBorder(0);
    table.setCellSpacing(0);
    table.setCellPadding(BacktestLogView::kCellPadding);
    table.setMargin(0);
    table.setBottomMargin(BacktestLogView::kRowGap);
    table.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    // Fixed columns for time and level, with the message taking the rest of the width. The fixed
    // ones line up from row to row although each row is a table of its own.
    table.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 126), QTextLength(QTextLength::FixedLength, 72),
                                     QTextLength(QTextLength::VariableLength, 0)});
    auto cell = [](QRgb color, int px, bool bold) {
        QTextCharFormat f;
        f.setForeground(QColor::fromRgba(color));
        QFont font = pixelFont(px, bold);
        f.setFont(font);
        return f;
    };
    for (const BlueprintLogRecord& r : logs) {
        const QString level = r.level.toUpper();
        // Errors are red, both spellings of a warning use the accent and any other level is blue.
        // The comparison ignores case, while the level is printed as recorded.
        const QRgb color = level == u"ERROR" ? kRed : (level == u"WARN" || level == u"WARNING") ? kAccent : 0xFF32A5E4;
        QTextTable* row = cursor.insertTable(1, 3, table);
        row->cellAt(0, 0).firstCursorPosition().insertText(formatTime(r.atMs, QStringLiteral("HH:mm:ss")), cell(kGrey, 11, false));
        row->cellAt(0, 1).firstCursorPosition().insertText(r.level, cell(color, 12, true));
        row->cellAt(0, 2).firstCursorPosition().insertText(r.message, cell(kGrey, 12, false));
        // Inside this loop c is the column number and hides the controller of the same name. Time
        // and level are centred vertically, which shows once a long message wraps to several
        // lines.
        for (int c = 0; c < 3; ++c) {
            QTextCharFormat middle = row->cellAt(0, c).format();
            middle.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            row->cellAt(0, c).setFormat(middle);
        }
        // insertTable leaves the cursor in the new table's first cell. Without this step the next
        // record's table would be nested inside this one instead of following it.
        cursor.movePosition(QTextCursor::End);
    }
    // The page is switched after the document is complete.
    m_logStack->setCurrentWidget(m_log);
}

// ---- parameters panel ----

QStringList BacktestParametersPanel::resolveSymbolOptions(const QList<Json>& catalog, const QString& ownSymbol)
{
    // Builds a sorted list of upper-case symbols without duplicates or blanks. The chosen symbol
    // is added when the catalog does not have it, so it can be selected even with an empty
    // catalog: btcusdt, ETHUSDT and BTCUSDT with the own symbol solusdt give BTCUSDT, ETHUSDT,
    // SOLUSDT.
    QStringList out;
    for (const Json& row : catalog) {
        const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    }
    const QString own = ownSymbol.trimmed().toUpper();
    if (!own.isEmpty() && !out.contains(own))
        out << own;
    std::sort(out.begin(), out.end());
    return out;
}

QList<AppDropdownItem> BacktestParametersPanel::items(const QStringList& options, const QString& current,
                                                      const std::function<QString(const QString&)>& display) const
{
    // The current value joins the options when it is missing, so a select has an entry for what is
    // in use. Blank options are dropped, and of equal ones the first is kept.
    QStringList all = options;
    if (!all.contains(current))
        all << current;
    QStringList seen;
    QList<AppDropdownItem> out;
    for (const QString& o : all) {
        if (o.trimmed().isEmpty() || seen.contains(o))
            continue;
        seen << o;
        // The item keeps the raw option as its value and carries a translated text for display, so
        // the controller receives the raw option and not the translation.
        out << AppDropdownItem{o, lookUpText(display ? display(o) : o), {}};
    }
    return out;
}

namespace {

// A mode that does not resolve to reverse is shown as normal.
QString directionText(const QString& mode)
{
    return resolveBlueprintTradeMountOrderDirectionMode(Json(toStd(mode))) == BlueprintTradeMountOrderDirectionMode::reverse
             ? QStringLiteral("open_order_direction_reverse")
             : QStringLiteral("open_order_direction_normal");
}

} // namespace

BacktestParametersPanel::BacktestParametersPanel(BackTestController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("backtest_parameters"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(8);
    // The handlers below capture this guarded pointer, which turns null when the controller is
    // destroyed, so a late callback does nothing.
    QPointer<BackTestController> c(controller);
    auto selectOptions = [](const char* label) {
        SelectWidgetOptions o;
        o.label = lookUpText(QLatin1String(label));
        o.emptyText = lookUpText(QStringLiteral("no_data"));
        o.displayTextOf = [](const QVariant& v) { return lookUpText(v.toString()); };
        return o;
    };
    SelectWidgetOptions so = selectOptions("trading_pair");
    so.searchable = true;
    so.searchHintText = lookUpText(QStringLiteral("search_asset"));
    so.menuWidth = 220;
    // The selects start with no value and no items; refresh() at the end of the constructor fills
    // them. An invalid value from a select is not passed on.
    m_symbol = new SelectWidget(QVariant(), {}, [c](const QVariant& v) {
        if (c && v.isValid())
            c->setSymbol(v.toString());
    }, so, this);
    m_market = new SelectWidget(QVariant(), {}, [c](const QVariant& v) {
        if (c && v.isValid())
            c->setMarketType(v.toString());
    }, selectOptions("market_mode"), this);
    m_interval = new SelectWidget(QVariant(), {}, [c](const QVariant& v) {
        if (c && v.isValid())
            c->setInterval(v.toString());
    }, selectOptions("timeframe"), this);
    SelectWidgetOptions dopt = selectOptions("open_order_direction");
    // The stored values are the short words normal and reverse, so this select needs a step from
    // the mode to its text key before the translation.
    dopt.displayTextOf = [](const QVariant& v) { return lookUpText(directionText(v.toString())); };
    m_direction = new SelectWidget(QVariant(), {}, [c](const QVariant& v) {
        if (c && v.isValid())
            c->setOrderDirectionMode(v.toString());
    }, dopt, this);
    // Builds one number field. set passes a typed number to the controller, stored reads back the
    // value in use, and decimals is the precision for showing that value again.
    auto input = [this](const char* label, const char* hint, const QString& suffix, std::function<void(double)> set,
                        std::function<double()> stored, int decimals) {
        InputWidgetOptions o;
        o.type = InputWidgetType::textBorder;
        o.title = lookUpText(QLatin1String(label));
        o.hintText = lookUpText(QLatin1String(hint));
        o.suffixText = suffix;
        o.fontSize = 12;
        // A number the controller takes stays as typed; one it ignores gives way to the value in use, so the
        // field never shows a value that looks applied but is not. A text that is no number changes nothing.
        // Only an edited text commits: a rounded text on screen never replaces the value behind it.
        auto holder = std::make_shared<QPointer<InputWidget>>();
        // The function goes into the options before the field exists, so it reaches the field
        // through the shared holder that is filled right after construction. The guarded pointer
        // inside also covers a field that has been destroyed.
        auto commit = [holder, set = std::move(set), stored = std::move(stored), decimals](const QString& text) {
            InputWidget* w = *holder;
            if (!w || !w->lineEdit()->isModified())
                return;
            // The mark is cleared first because Enter can arrive here twice, as a submit and as
            // the end of editing; the second call finds nothing modified and returns.
            w->lineEdit()->setModified(false);
            const std::optional<double> v = BlueprintController::tryParseUserDouble(text);
            if (!v)
                return;
            set(*v);
            // Reads back what the controller now holds. If 500 is typed and it still reports 20,
            // the field goes back to 20; if it took the number, the text stays exactly as typed.
            // setText also leaves the field unmodified.
            if (const double now = stored(); std::abs(now - *v) > 1e-7)
                w->lineEdit()->setText(QString::number(now, 'f', decimals));
        };
        o.onSubmitted = commit;
        auto* field = new InputWidget(o, this);
        *holder = field;
        // Editing also ends when the focus leaves, so a number is committed without pressing
        // Enter.
        connect(field->lineEdit(), &QLineEdit::editingFinished, field, [field, commit] { commit(field->text()); });
        return field;
    };
    m_leverage = input("leverage_label", "leverage_label", QStringLiteral("x"), [c](double v) {
        if (c)
            c->updateLeverage(v);
    }, [c] { return c ? c->selectedLeverage.value() : 0.0; }, 0);
    m_leverage->setObjectName(QStringLiteral("backtest_leverage"));
    m_capital = input("capital", "enter_capital", QStringLiteral("USDT"), [c](double v) {
        if (c)
            c->setInitialCapital(v);
    }, [c] { return c ? c->selectedInitialCapital.value() : 0.0; }, 2);
    m_capital->setObjectName(QStringLiteral("backtest_capital"));
    m_fee = input("fee_label", "enter_fee", QStringLiteral("%"), [c](double v) {
        if (c)
            c->setFeePercent(v);
    }, [c] { return c ? c->selectedFeePercent.value() : 0.0; }, 2);
    m_fee->setObjectName(QStringLiteral("backtest_fee"));
    // A second name for the leverage field, which refresh() uses to hide the row outside futures
    // markets.
    m_leverageRow = m_leverage;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime().toTimeZone(zone);
    // The earliest day both pickers offer. refresh() uses the same date for its bounds, so the two
    // have to be changed together.
    const QDateTime first(QDate(2017, 1, 1), QTime(0, 0), zone);
    auto fmt = [](const QDateTime& d) { return GeneralUtils::formatTimestamp(d.toMSecsSinceEpoch(), QStringLiteral("yyyy-MM-dd HH:mm")); };
    // A picked day runs from local midnight to the last millisecond before the next one.
    m_start = new AppDatePickerChip(lookUpText(QStringLiteral("start_time")), now, first, now, [c](const QDateTime& d) {
                                        if (c)
                                            c->setDateRange(startOfDayMs(d.date(), QTimeZone::systemTimeZone()), std::nullopt);
                                    }, fmt, this);
    // Each picker passes its own end of the range and std::nullopt for the other.
    m_end = new AppDatePickerChip(lookUpText(QStringLiteral("end_time")), now, first, now, [c](const QDateTime& d) {
                                      if (c)
                                          c->setDateRange(std::nullopt, endOfDayMs(d.date(), QTimeZone::systemTimeZone()));
                                  }, fmt, this);
    // This list gives the order of the rows from top to bottom and is also what setRowWidth goes
    // through, so a row missing here would be neither placed nor resized.
    m_rows = {m_symbol, m_market, m_interval, m_direction, m_leverage, m_capital, m_fee, m_start, m_end};
    for (QWidget* w : m_rows)
        v->addWidget(w);
    v->addStretch(1);

    for (RxNotifier* n : {controller->selectedSymbol.notifier(), controller->selectedMarketType.notifier(),
                          controller->selectedInterval.notifier(), controller->selectedOrderDirectionMode.notifier(),
                          controller->selectedLeverage.notifier(), controller->selectedInitialCapital.notifier(),
                          controller->selectedFeePercent.notifier(), controller->selectedStartTimeMs.notifier(),
                          controller->selectedEndTimeMs.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { refresh(); });
    // The service is optional. Without it the symbol list holds just the chosen symbol. Both
    // catalogs are watched, since the market type can change later.
    if (auto* config = tryFind<ConfigService>()) {
        connect(config->futuresSymbolCatalog().notifier(), &RxNotifier::changed, this, [this] { refresh(); });
        connect(config->spotSymbolCatalog().notifier(), &RxNotifier::changed, this, [this] { refresh(); });
    }
    refresh();
}

// The rows get a fixed width from the workspace, so they follow the divider. A negative width,
// possible with a very narrow panel, becomes 0.
void BacktestParametersPanel::setRowWidth(int width)
{
    for (QWidget* w : m_rows)
        w->setFixedWidth(std::max(0, width));
}

void BacktestParametersPanel::refresh()
{
    BackTestController* c = m_controller;
    if (!c)
        return;
    QList<Json> catalog;
    if (auto* config = tryFind<ConfigService>()) {
        // The market type selects the catalog, so switching between futures and spot also changes
        // the symbols on offer.
        const auto& list = c->isFuturesMarket() ? config->futuresSymbolCatalog() : config->spotSymbolCatalog();
        catalog = QList<Json>(list.begin(), list.end());
    }
    const QString symbol = c->effectiveSymbol();
    // The options are replaced before the value is set, so the value being set is among them.
    m_symbol->setItems(items(resolveSymbolOptions(catalog, symbol), symbol));
    m_symbol->setValue(symbol);
    const QString market = c->effectiveMarketType();
    m_market->setItems(items(BlueprintController::executionMarketTypes(), market));
    m_market->setValue(market);
    const QString interval = c->effectiveInterval();
    m_interval->setItems(items(c->port()->executionIntervals(), interval));
    m_interval->setValue(interval);
    const QString mode = c->selectedOrderDirectionMode.value() == BlueprintTradeMountOrderDirectionMode::reverse
                           ? QStringLiteral("reverse")
                           : QStringLiteral("normal");
    m_direction->setItems(items({QStringLiteral("normal"), QStringLiteral("reverse")}, mode, directionText));
    m_direction->setValue(mode);
    // A field keeps the user's text while it has the focus.
    auto setText = [](InputWidget* w, const QString& text) {
        if (w && !w->lineEdit()->hasFocus() && w->text() != text)
            w->lineEdit()->setText(text);
    };
    m_leverageRow->setVisible(c->isFuturesMarket());
    setText(m_leverage, QString::number(c->selectedLeverage.value(), 'f', 0));
    // The fields show rounded values: a fee of 0.0375 reads 0.04. The controller keeps 0.0375,
    // because a text set by code is not marked as edited and is not committed.
    setText(m_capital, QString::number(c->selectedInitialCapital.value(), 'f', 2));
    setText(m_fee, QString::number(c->selectedFeePercent.value(), 'f', 2));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime().toTimeZone(zone);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(c->selectedStartTimeMs.value(), zone);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(c->selectedEndTimeMs.value(), zone);
    const QDateTime first(QDate(2017, 1, 1), QTime(0, 0), zone);
    // The pickers limit each other: the start can go up to the chosen end, and the end reaches
    // from the chosen start to now. If the end is not after the earliest day, now is the start's
    // limit; a start before that day gives way to it in the end's bounds.
    m_start->setBounds(first, end > first ? end : now);
    m_start->setValue(start);
    m_end->setBounds(start > first ? start : first, now);
    m_end->setValue(end);
}

// Turns the application's time zone setting into a QTimeZone. A hook that is not set counts as an
// empty id, and an id that Qt does not know falls back to UTC, so the result is a valid zone.
QTimeZone BacktestParametersPanel::appTimeZone()
{
    const GeneralUtilsHooks& h = GeneralUtils::hooks();
    const QixChartTimeZone z = AppTimeZoneUtils::resolveTimeZone(h.timeZoneId ? h.timeZoneId() : QString());
    if (z.kind == QixChartTimeZone::Kind::utc)
        return QTimeZone::utc();
    const QTimeZone tz(z.id.toUtf8());
    return tz.isValid() ? tz : QTimeZone::utc();
}

// Asks the zone for the day's first moment instead of assuming midnight, as a clock change can
// skip it. For 2 January 1970 in UTC the result is 86400000.
qint64 BacktestParametersPanel::startOfDayMs(const QDate& day, const QTimeZone& zone)
{
    return day.startOfDay(zone).toMSecsSinceEpoch();
}

// The day's last millisecond, again taken from the zone, so days of 23 or 25 hours come out right.
// For 1 January 1970 in UTC it is 86399999, one less than the start of the next day.
qint64 BacktestParametersPanel::endOfDayMs(const QDate& day, const QTimeZone& zone)
{
    return day.endOfDay(zone).toMSecsSinceEpoch();
}

// ---- workspace ----

double BacktestWorkspace::maxPanelWidth(double w) { return std::max(kMinPanelWidth, w - 1 - kRightRoom); }

// The stored width is a wish and the result is what fits into w. The stored value is not changed,
// so a panel squeezed by a small window gets its width back when the window grows. maxPanelWidth
// does not fall below the minimum, which std::clamp requires of its limits.
double BacktestWorkspace::shownPanelWidth(double stored, double w) { return std::clamp(stored, kMinPanelWidth, maxPanelWidth(w)); }

// A drag starts from the width on screen and not from the stored one. With 900 stored but 600
// shown, moving 10 px to the left gives 590 at once; starting from 900 would give 890 and no
// visible movement. When a limit holds the width in place the result is empty, so the caller has
// nothing to store.
std::optional<double> BacktestWorkspace::resizedPanelWidth(double stored, double dx, double w)
{
    const double current = shownPanelWidth(stored, w);
    const double next = std::clamp(current + dx, kMinPanelWidth, maxPanelWidth(w));
    if (next == current)
        return std::nullopt;
    return next;
}

BacktestWorkspace::BacktestWorkspace(BackTestController* controller, QWidget* chartArea, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("backtest_workspace"));
    m_parameters = new BacktestParametersPanel(controller);
    m_panelScroll = new QScrollArea(this);
    m_panelScroll->setObjectName(QStringLiteral("backtest_parameters_scroll"));
    m_panelScroll->setFrameShape(QFrame::NoFrame);
    m_panelScroll->setWidgetResizable(true);
    m_panelScroll->setStyleSheet(QStringLiteral("QScrollArea{background:#262626;}QScrollBar:vertical{width:6px;background:transparent;}"
                                                "QScrollBar::handle:vertical{background:#4B4C4E;border-radius:3px;}"));
    m_panelScroll->setWidget(m_parameters);
    m_divider = new QWidget(this);
    m_divider->setStyleSheet(QStringLiteral("background:#333333;"));
    m_right = new QWidget(this);
    auto* rv = new QVBoxLayout(m_right);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(0);
    // Chart and tabs share the height left by the strip and the gap at 5 to 4.
    rv->addWidget(chartArea, 5);
    rv->addSpacing(10);
    rv->addWidget(new BacktestTabStrip(controller, m_right));
    m_tabs = new BacktestTabContent(controller, m_right);
    rv->addWidget(m_tabs, 4);
    // The handle is an invisible strip over the 1 px divider, because a single pixel would be hard
    // to grab.
    m_handle = new QWidget(this);
    m_handle->setObjectName(QStringLiteral("backtest_divider_handle"));
    m_handle->setCursor(Qt::SplitHCursor);
    m_handle->installEventFilter(this);
    // The panel width belongs to the controller: a drag writes it there and this connection brings
    // it back as a new placement.
    connect(controller->parametersPanelWidth.notifier(), &RxNotifier::changed, this, [this] { place(); });
}

void BacktestWorkspace::resizeEvent(QResizeEvent*) { place(); }

// Sets all geometry by hand. At a width of 1000 with 300 shown, the panel covers 0 to 300, the
// divider sits at 300, the right side starts at 301 with 699 px and the handle starts at 297.
void BacktestWorkspace::place()
{
    if (!m_controller)
        return;
    const double w = width();
    const int shown = int(std::round(shownPanelWidth(m_controller->parametersPanelWidth.value(), w)));
    m_panelScroll->setGeometry(0, 0, shown, height());
    // The 20 px are the panel layout's left and right margins of 10 each.
    m_parameters->setRowWidth(shown - 20);
    m_divider->setGeometry(shown, 0, 1, height());
    m_right->setGeometry(shown + 1, 0, std::max(0, width() - shown - 1), height());
    // Centres the 6 px handle on the middle of the divider and keeps it inside the workspace, so
    // it can still be reached at either edge.
    const int handleX = int(std::clamp(shown + 0.5 - 3, 0.0, std::max(0.0, w - 6)));
    m_handle->setGeometry(handleX, 0, 6, height());
    // The handle overlaps the panel and the right side; on top of them it receives the mouse
    // first.
    m_handle->raise();
}

bool BacktestWorkspace::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_handle || !m_controller)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        m_dragging = true;
        // Positions are global because the handle moves along with the drag; measured inside the
        // handle, its own movement would distort the distance.
        m_dragLastX = static_cast<QMouseEvent*>(event)->globalPosition().x();
        return true;
    }
    if (event->type() == QEvent::MouseMove && m_dragging) {
        const double x = static_cast<QMouseEvent*>(event)->globalPosition().x();
        const double dx = x - m_dragLastX;
        // The last position moves on even when a limit swallowed the step, so the divider reacts
        // at once when the pointer turns back.
        m_dragLastX = x;
        // Storing the new width fires the notifier that calls place(), so the panel follows the
        // pointer without a direct call from here.
        if (const auto next = resizedPanelWidth(m_controller->parametersPanelWidth.value(), dx, width()))
            m_controller->parametersPanelWidth.set(*next);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        m_dragging = false;
        return true;
    }
    return false;
}

} // namespace morvi
