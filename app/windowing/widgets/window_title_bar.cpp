/*
 * Shows a window's title bar and the body that holds its content. The bar settles on one of two
 * forms, once: a button bar from the registered builder, when the surrounding shell's theme asks
 * for a custom title bar, or a plain bar that it lays out, paints and drags itself. Since the
 * shell may not be reachable at construction, the choice can wait for later events, at the latest
 * the first show. Drags of the plain bar go to WindowControlService for a native window and
 * otherwise to the onDrag callback in steps.
 */
#include "windowing/widgets/window_title_bar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/icon_widget.h"
#include "windowing/services/window_control_service.h"
#include "windowing/widgets/app_window_secondary_scene_shell.h"
#include "windowing/widgets/qt_window_toolkit.h"

namespace morvi {

namespace {

constexpr QRgb kBarColor = 0xFF2E2E2E;
// Thinner than a pixel: with antialiasing on, it tints about half of one pixel row and so looks
// fainter than a full line.
constexpr double kHairline = 0.49;
constexpr int kPadLeft = 15;
constexpr int kPadRight = 8;

WindowTitleBar::WindowButtonBarBuilder& buttonBarBuilder()
{
    // Shared by all title bars and empty until a builder is set, which chooseForm() tests for.
    static WindowTitleBar::WindowButtonBarBuilder b;
    return b;
}

// The title may be a text key.
QString displayText(const QString& keyOrText)
{
    if (keyOrText.isEmpty())
        return {};
    // A text that is no known key comes back unchanged, so plain titles pass through.
    return TranslationHost::current().find(keyOrText).value_or(keyOrText);
}

QLabel* barLabel(const QString& text, QRgb color, int px, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(p);
    // Presses on the text fall through to the bar, which can then be dragged by its title.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

void fillTopRounded(QPainter& p, const QRectF& r, double radius, const QColor& color)
{
    if (radius <= 0) {
        p.fillRect(r, color);
        return;
    }
    // Only the top corners are rounded, each by a curve whose control point is the corner itself;
    // the bottom stays square to meet the body.
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, color);
}

} // namespace

// ---- close button ----

TitleBarCloseButton::TitleBarCloseButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setToolTip(lookUpText(QStringLiteral("close_label")));
    setObjectName(QStringLiteral("title_bar_close"));
    m_icon = IconWidget::svg(QStringLiteral("assets/svg/close.svg"), IconOptions{.size = 10, .color = QColor(0xFF808080)}, this);
    // The icon must not take the mouse, or clicks on it would miss the button. At 10 pixels in an
    // 18 pixel button, (18 - 10) / 2 = 4 centres it.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon->move(4, 4);
}

void TitleBarCloseButton::enterEvent(QEnterEvent* event)
{
    m_icon->setColor(QColor(Qt::white));
    QAbstractButton::enterEvent(event);
}

void TitleBarCloseButton::leaveEvent(QEvent* event)
{
    m_icon->setColor(QColor(0xFF808080));
    QAbstractButton::leaveEvent(event);
}

// QAbstractButton leaves this pure virtual, so it has to exist; the child icon does the drawing.
void TitleBarCloseButton::paintEvent(QPaintEvent*) {}

// ---- title bar ----

void WindowTitleBar::setWindowButtonBarBuilder(WindowButtonBarBuilder builder)
{
    // Affects bars that have yet to choose their form; those already built keep theirs.
    buttonBarBuilder() = std::move(builder);
}

WindowTitleBar::WindowTitleBar(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("window_title_bar"));
    setFixedHeight(m_options.height);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Without a parent there is no shell to look for yet; event() makes the choice later.
    if (parent)
        chooseForm(false);
}

QSize WindowTitleBar::sizeHint() const
{
    return QSize(320, m_options.height);
}

bool WindowTitleBar::event(QEvent* e)
{
    // A button bar looks up its own texts. Here the new text can have another width, so the layout
    // is redone as well.
    if (e->type() == QEvent::LanguageChange && m_plain && m_title) {
        m_title->setText(titleText());
        if (m_centerLabel)
            m_centerLabel->setText(displayText(m_options.centerText));
        layoutPlain();
    }
    // ParentChange reaches only the widget that is itself moved, not its children, so a bar inside
    // a page may learn of its shell only at Polish or Show. Show is the last chance before
    // painting and forces a decision.
    if (!m_formChosen && (e->type() == QEvent::ParentChange || e->type() == QEvent::Polish))
        chooseForm(false);
    if (!m_formChosen && e->type() == QEvent::Show)
        chooseForm(true);
    return QWidget::event(e);
}

// With `final` false the choice may be put off while a button bar is still possible but no theme
// is found; with true, a missing theme means the plain form.
void WindowTitleBar::chooseForm(bool final)
{
    if (m_formChosen)
        return;
    const WindowChromeTheme* theme = AppWindowSecondarySceneShell::chromeThemeFor(this);
    const auto& builder = buttonBarBuilder();
    // A page builds its bar before the page is placed into the window's shell.
    if (!final && !theme && m_options.nativeWindow && m_options.onClose && builder)
        return;
    m_formChosen = true;
    if (m_options.nativeWindow && m_options.onClose && theme && theme->customTitleBar && builder) {
        WindowButtonBarOptions o;
        // A text key stays a key: the bar looks it up again when the language changes.
        o.title = !m_options.centerText.isEmpty() ? m_options.centerText : m_options.title;
        // The callback belongs to the title, so it is left out when the centre text takes the
        // title's place.
        if (m_options.centerText.isEmpty())
            o.titleText = m_options.titleText;
        o.titleView = m_options.centerView;
        o.onClose = m_options.onClose;
        o.height = m_options.height;
        o.fixedSize = theme->fixedSize;
        o.disableMaximizeButton = theme->disableMaximizeButton;
        // A builder may return null; the bar then falls through to the plain form.
        if (QWidget* bar = builder(o)) {
            m_plain = false;
            m_buttonBar = bar;
            auto* layout = new QVBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(bar);
            return;
        }
    }
    buildPlain();
}

QString WindowTitleBar::titleText() const
{
    return m_options.titleText ? m_options.titleText() : displayText(m_options.title);
}

void WindowTitleBar::buildPlain()
{
    m_plain = true;
    // Created even when the text is empty: event() and layoutPlain() take this label as the sign
    // that the plain form is built.
    m_title = barLabel(titleText(), 0xFFB2B2B2, 13, this);
    m_title->setObjectName(QStringLiteral("title_bar_title"));
    // A centre view wins over a centre text.
    if (m_options.centerView) {
        m_center = m_options.centerView;
        m_center->setParent(this);
    } else if (!m_options.centerText.isEmpty()) {
        m_centerLabel = barLabel(displayText(m_options.centerText), 0xFFFFFFFF, 13, this);
        m_centerLabel->setAlignment(Qt::AlignCenter);
        m_center = m_centerLabel;
    }
    if (m_options.onClose) {
        m_close = new TitleBarCloseButton(this);
        connect(m_close, &QAbstractButton::clicked, this, [this] {
            if (m_options.onClose)
                m_options.onClose();
        });
    }
    layoutPlain();
}

// Places title, close button and centre by hand. In a bar 400 wide with an 18 pixel close button,
// a 120 pixel title and a centre view, the title may use 400 / 2 - 15 = 185 and keeps its 120. The
// padding is max(120, 18) = 120, so the centre starts at 15 + 120 = 135 and is 377 - 240 = 137
// wide. Without a centre the title could use 400 - 15 - 8 - 18 - 8 = 351.
void WindowTitleBar::layoutPlain()
{
    // Resizes also arrive before a form is chosen and in the button bar form, when there is
    // nothing to place.
    if (!m_plain || !m_title)
        return;
    const int h = height();
    m_title->adjustSize();
    int closeW = 0;
    if (m_close) {
        closeW = m_close->width();
        m_close->move(width() - kPadRight - closeW, (h - m_close->height()) / 2);
    }
    // Half the bar when a centre view shares it; else all the room left of the close button.
    const int room = m_center ? width() / 2 - kPadLeft : width() - kPadLeft - kPadRight - closeW - (closeW ? 8 : 0);
    // A longer title is cut at the room it has; in a very narrow bar that room would be negative,
    // so it stops at 0.
    const int titleW = std::min(m_title->sizeHint().width(), std::max(0, room));
    m_title->setGeometry(kPadLeft, 0, titleW, h);
    // The centre stays centred: the same padding on both sides, the wider of the two ends.
    m_titleWidth = titleW;
    m_closeWidth = closeW;
    m_centerPadding = std::max(m_titleWidth, m_closeWidth);
    if (m_center) {
        const int inner = width() - kPadLeft - kPadRight;
        const int w = std::max(0, inner - 2 * m_centerPadding);
        m_center->setGeometry(kPadLeft + m_centerPadding, 0, w, h);
    }
}

void WindowTitleBar::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutPlain();
}

void WindowTitleBar::paintEvent(QPaintEvent*)
{
    // The button bar fills this widget, so nothing is painted beneath it.
    if (!m_plain)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    fillTopRounded(p, r, m_options.cornerRadius, QColor::fromRgba(kBarColor));
    // Hairlines: dark along the top edge, light along the bottom edge.
    p.fillRect(QRectF(r.left() + m_options.cornerRadius, r.top(), r.width() - 2 * m_options.cornerRadius, kHairline),
               QColor(0, 0, 0, 128));
    // For a QRectF, bottom() is top + height, so at a height of 34 the line runs from 33.51 to 34,
    // inside the last row.
    p.fillRect(QRectF(r.left(), r.bottom() - kHairline, r.width(), kHairline), QColor(255, 255, 255, 13));
}

bool WindowTitleBar::pressOnCloseButton(QPointF localPos) const
{
    return m_close && m_close->geometry().contains(localPos.toPoint());
}

void WindowTitleBar::mousePressEvent(QMouseEvent* e)
{
    // Kept for mouseMoveEvent(), which decides from the press, not from the current position,
    // whether and from where a drag starts.
    m_pressGlobal = e->globalPosition();
    m_pressButtons = e->buttons();
    m_pressOnClose = pressOnCloseButton(e->position());
    m_dragging = false;
    m_lastDragGlobal = e->globalPosition();
    QWidget::mousePressEvent(e);
}

void WindowTitleBar::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_plain || !(e->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    const QPointF global = e->globalPosition();
    if (!m_dragging) {
        // A move without a recorded press measures a travel of 0 and starts no drag.
        const QPointF start = m_pressGlobal.value_or(global);
        if ((global - start).manhattanLength() < QApplication::startDragDistance())
            return;
        // Set before the native branch so that the native drag is started once per press; later
        // moves skip this block and do nothing for a native window.
        m_dragging = true;
        if (m_options.nativeWindow) {
            if (m_pressButtons.testFlag(Qt::LeftButton) && !m_pressOnClose)
                startNativeDrag(start);
            return;
        }
        // The first step includes the travel spent reaching the threshold. Pressed at 100 and
        // recognised at 112, onDrag gets 12; a move to 115 then gives 3.
        m_lastDragGlobal = start;
    }
    if (!m_options.nativeWindow && m_options.onDrag) {
        m_options.onDrag(global - m_lastDragGlobal);
        m_lastDragGlobal = global;
    }
}

void WindowTitleBar::mouseReleaseEvent(QMouseEvent* e)
{
    m_dragging = false;
    m_pressGlobal.reset();
    QWidget::mouseReleaseEvent(e);
}

void WindowTitleBar::startNativeDrag(QPointF globalPos)
{
    // A window that carries a view id is addressed by it; any other is dragged as the current
    // window.
    if (auto* view = qobject_cast<AppWindowView*>(window()))
        WindowControlService::startWindowDragByViewId(view->viewId(), globalPos.x(), globalPos.y());
    else
        WindowControlService::startCurrentWindowDrag(globalPos.x(), globalPos.y());
}

// ---- body ----

WindowBody::WindowBody(QWidget* content, bool roundedBottom, std::optional<QColor> background, QWidget* parent)
    : QWidget(parent)
    , m_roundedBottom(roundedBottom)
    , m_background(background.value_or(QColor::fromRgba(kDefaultBackground)))
{
    setObjectName(QStringLiteral("window_body"));
    auto* layout = new QVBoxLayout(this);
    // The free pixel at the top shows the separator drawn in paintEvent(); without it the content
    // would cover that line.
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
}

void WindowBody::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (m_roundedBottom) {
        QPainterPath path;
        const double rad = 4;
        path.moveTo(r.topLeft());
        path.lineTo(r.topRight());
        path.lineTo(r.right(), r.bottom() - rad);
        path.quadTo(r.bottomRight(), QPointF(r.right() - rad, r.bottom()));
        path.lineTo(r.left() + rad, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - rad));
        path.closeSubpath();
        p.fillPath(path, m_background);
    } else {
        p.fillRect(r, m_background);
    }
    // The order matters: the opaque grey row comes first, and the translucent dark hairline then
    // shades its upper half.
    p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), QColor(0xFF3B3B3B));
    p.fillRect(QRectF(r.left(), r.top(), r.width(), kHairline), QColor(0, 0, 0, 128));
}

} // namespace morvi
