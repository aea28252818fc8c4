/*
 * Paints a notification card and its close button, and turns clicks into the two callbacks given
 * by the caller. The height is fixed at construction by heightFor, while paintEvent wraps the
 * texts again; both use the same font, width and line helpers, so a change to one layout must be
 * made in the other. The close button is a child that handles its own clicks, and the card handles
 * taps elsewhere. Neither hides the card: that is left to the callbacks.
 */
#include "common/widgets/notification/app_notification_toast.h"

#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace morvi {

namespace {

const QColor cardBackground(0x2E, 0x2E, 0x2E);
const QColor titleColor(0xFF, 0xFF, 0xFF);
const QColor summaryColor(0xB2, 0xB2, 0xB2);
const QColor sourceColor(0x80, 0x80, 0x80);
constexpr int textGap = 4;       // between title, summary and source
constexpr int dotGap = 10;       // dot to texts
constexpr int closeGap = 8;      // texts to close button
constexpr double summaryLineHeight = 1.35;
constexpr int summaryMaxLines = 2;

QFont titleFont()
{
    QFont f;
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont smallFont()
{
    QFont f;
    f.setPixelSize(11);
    return f;
}

int textWidth()
{
    // With the present constants this is 360 - 24 - 8 - 10 - 8 - 22 = 288 pixels, shared by title,
    // summary and source.
    return AppNotificationToast::cardWidth - 2 * AppNotificationToast::padding - AppNotificationToast::dotSize - dotGap
           - closeGap - AppNotificationToast::closeSize;
}

double summaryLineStep()
{
    // 11 * 1.35 = 14.85, left unrounded so that heightFor rounds once, on the total. It relies on
    // smallFont() being sized in pixels, as pixelSize() is -1 for a font sized in points.
    return smallFont().pixelSize() * summaryLineHeight;
}

// At most two lines; the last one ends in an ellipsis when text is left over.
QStringList summaryLines(const QString& text, int width)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    const QFont font = smallFont();
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (lines.size() < summaryMaxLines) {
        // createLine() returns an invalid line once the text is used up. The width has to be set
        // before textLength() tells how much fits.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == summaryMaxLines - 1) {
            // The last line takes the whole remaining text, not just what the layout would put
            // there, so elidedText can see the excess and add the ellipsis. simplified() folds
            // line breaks into spaces first.
            lines.append(fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

NotificationCloseButton::NotificationCloseButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(AppNotificationToast::closeSize, AppNotificationToast::closeSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse()
    // highlight needs.
    setAttribute(Qt::WA_Hover);
}

void NotificationCloseButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 20));
        p.drawRoundedRect(rect(), 4, 4);
    }
    // A cross of size 14, centred.
    const double half = 14 / 2.0 * 0.62;
    // QRectF gives the true centre (11, 11), where the integer QRect would give (10, 10). With
    // `half` at 4.34 the strokes run from 6.66 to 15.34.
    const QPointF c = QRectF(rect()).center();
    p.setPen(QPen(sourceColor, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - half, c.y() - half), QPointF(c.x() + half, c.y() + half));
    p.drawLine(QPointF(c.x() - half, c.y() + half), QPointF(c.x() + half, c.y() - half));
}

AppNotificationToast::AppNotificationToast(AppNotificationRecord record, std::function<void()> onTap,
                                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_onTap(std::move(onTap))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("app_notification_toast"));
    // sizeHint() measures m_record, so the record must be in place by now. The size is not
    // computed again later.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    m_close = new NotificationCloseButton(this);
    // Depends on the fixed width set above: x = 360 - 12 - 22 = 326. The lift of 4 puts the
    // button's centre at y = 19, close to the title line.
    m_close->move(width() - padding - closeSize, padding - 4);
    // The button consumes a left click on it, so closing does not also count as a tap on the card.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(std::lround(255 * 0.32))));
    shadow->setOffset(0, 8);
    shadow->setBlurRadius(16);
    setGraphicsEffect(shadow);
}

QColor AppNotificationToast::levelColor(AppNotificationLevel level)
{
    switch (level) {
    case AppNotificationLevel::info:
        return QColor(0x32, 0xA5, 0xE4);
    case AppNotificationLevel::success:
        return QColor(0x5E, 0xCC, 0x89);
    case AppNotificationLevel::warning:
        return QColor(0xFF, 0xB0, 0x20);
    case AppNotificationLevel::error:
        return QColor(0xED, 0x20, 0x1D);
    }
    // Reached by a value outside the four levels, which then looks like info.
    return QColor(0x32, 0xA5, 0xE4);
}

int AppNotificationToast::heightFor(const AppNotificationRecord& record)
{
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics smallMetrics(smallFont());
    // Missing parts add neither height nor gap. With a title height of 15, two summary lines and a
    // source height of 13, the sum is 24 + 15 + 33.7 + 17 = 89.7, rounded up to 90; the title
    // alone gives 39 and is raised to 74.
    double h = 2 * padding + titleMetrics.height();
    const int lines = static_cast<int>(summaryLines(record.summary, textWidth()).size());
    if (lines > 0)
        h += textGap + lines * summaryLineStep();
    if (!record.source.trimmed().isEmpty())
        h += textGap + smallMetrics.height();
    return std::clamp(static_cast<int>(std::ceil(h)), minHeight, maxHeight);
}

void AppNotificationToast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QColor level = levelColor(m_record.level);
    QColor border = level;
    border.setAlphaF(0.75f);
    // Half a pixel of inset puts the one-pixel border on whole pixels and inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(cardBackground);
    p.drawRoundedRect(card, 6, 6);

    const QFont tFont = titleFont();
    const QFont sFont = smallFont();
    const QFontMetrics tMetrics(tFont);
    const QFontMetrics sMetrics(sFont);
    const int textLeft = padding + dotSize + dotGap;
    const int width = textWidth();

    // The dot sits on the middle of the title line.
    p.setPen(Qt::NoPen);
    p.setBrush(level);
    const double dotTop = padding + (tMetrics.height() - dotSize) / 2.0;
    p.drawEllipse(QRectF(padding, dotTop, dotSize, dotSize));

    // From here `y` moves down in the same steps that heightFor adds up. When the minimum height
    // applies, the spare room stays at the bottom.
    double y = padding;
    p.setFont(tFont);
    p.setPen(titleColor);
    p.drawText(QRectF(textLeft, y, width, tMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tMetrics.elidedText(m_record.title.simplified(), Qt::ElideRight, width));
    y += tMetrics.height();

    const QStringList lines = summaryLines(m_record.summary, width);
    if (!lines.isEmpty()) {
        y += textGap;
        p.setFont(sFont);
        p.setPen(summaryColor);
        const double step = summaryLineStep();
        for (const QString& line : lines) {
            p.drawText(QRectF(textLeft, y, width, step), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += step;
        }
    }

    // A source of blanks counts as absent, by the same test as in heightFor.
    const QString source = m_record.source.trimmed();
    if (!source.isEmpty()) {
        y += textGap;
        p.setFont(sFont);
        p.setPen(sourceColor);
        p.drawText(QRectF(textLeft, y, width, sMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sMetrics.elidedText(source.simplified(), Qt::ElideRight, width));
    }
}

void AppNotificationToast::mousePressEvent(QMouseEvent* event)
{
    // A press with another button clears the flag, so its release cannot count as a tap.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AppNotificationToast::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the card before letting go cancels the tap.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Kept last, after the flag is reset and the event accepted: the callback may close the card,
    // so no member should be used after it.
    if (tap && m_onTap)
        m_onTap();
}

} // namespace morvi
