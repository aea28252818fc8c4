#include "common/widgets/app_dialog.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/text_widget.h"
#include "renderer/banded_blend.h"

namespace morvi {

using house::argb;

namespace {

constexpr int kFrameShadow = 14;

// Window body: fill 0xFF303030, a top line 0xFF3B3B3B, bottom corners rounded.
class DialogBody final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.fillPath(house::roundedBottomPath(r, 8), argb(house::kSurface));
        p.fillRect(QRectF(0, 0, r.width(), 1), argb(0xFF3B3B3B));
    }
};

} // namespace

DialogTitleBar::DialogTitleBar(const QString& title, std::function<void()> onClose, QWidget* centre, QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(34);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(15, 0, 8, 0);
    if (!title.isEmpty()) {
        auto* t = new TextWidget(title, TextStyle{argb(house::kText), 13, 400, {}});
        t->setSoftWrap(false);
        l->addWidget(t);
    }
    l->addStretch(1);
    if (centre) {
        l->addWidget(centre);
        l->addStretch(1);
    }
    if (onClose) {
        auto* icon = IconWidget::svg(QStringLiteral("assets/svg/close.svg"), IconOptions{.size = 10});
        m_close = ButtonWidget::iconButton(icon, {.onTap = std::move(onClose),
                                                  .iconColor = argb(house::kMuted),
                                                  .iconHoverColor = QColor(Qt::white),
                                                  .tooltip = QStringLiteral("close_label"),
                                                  .width = 18,
                                                  .height = 18});
        l->addWidget(m_close);
    }
}

void DialogTitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const QPainterPath path = house::roundedTopPath(r, 8);
    p.fillPath(path, argb(0xFF2E2E2E));
    p.setClipPath(path);
    p.fillRect(QRectF(0, 0, r.width(), 1), QColor(255, 255, 255, 16));
    p.fillRect(QRectF(0, r.height() - 1, r.width(), 1), QColor(0, 0, 0, 90));
}

void DialogTitleBar::mousePressEvent(QMouseEvent* event)
{
    m_dragging = event->button() == Qt::LeftButton && m_onDrag;
    m_last = event->globalPosition().toPoint();
}

void DialogTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !m_onDrag)
        return;
    const QPoint now = event->globalPosition().toPoint();
    m_onDrag(now - m_last);
    m_last = now;
}

AppDialog::AppDialog(qreal width, const QString& title, QWidget* child, std::optional<qreal> height,
                     OverlayDialogRoute* route, bool draggable, QWidget* parent)
    : QWidget(parent)
    , m_route(route)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(kFrameShadow, kFrameShadow, kFrameShadow, kFrameShadow);
    l->setSpacing(0);
    // The close button closes this dialog's own route.
    QPointer<OverlayDialogRoute> r(route);
    m_titleBar = new DialogTitleBar(title, [r] {
        if (r)
            r->pop();
    });
    if (draggable)
        m_titleBar->setDragCallback([this](QPoint d) { handleDrag(d); });
    l->addWidget(m_titleBar);
    m_body = new DialogBody;
    auto* bl = new QVBoxLayout(m_body);
    bl->setContentsMargins(0, 1, 0, 0);
    bl->addWidget(child);
    l->addWidget(m_body, height ? 1 : 0);
    setFixedWidth(qRound(width) + 2 * kFrameShadow);
    if (height)
        setFixedHeight(qRound(*height) + 2 * kFrameShadow);
}

void AppDialog::handleDrag(QPoint delta)
{
    m_offset += delta;
    if (m_route)
        m_route->setContentOffset(m_offset);
}

void AppDialog::paintEvent(QPaintEvent* event)
{
    // The title bar and the body cover the shadow with opaque fills, all but their rounded corners: a repaint
    // inside them (a caret's blink, a field's text) draws no shadow.
    constexpr int kCorner = 8;
    QRegion covered;
    for (const QWidget* w : {static_cast<QWidget*>(m_titleBar), m_body}) {
        const QRect g = w->geometry();
        covered += g.adjusted(kCorner, 0, -kCorner, 0);
        covered += g.adjusted(0, kCorner, 0, -kCorner);
    }
    const QRegion shown = event->region().subtracted(covered);
    if (shown.isEmpty())
        return;
    // Drawn once per size; what repaints under it (a chart behind the dialog) only blends the picture again.
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    if (m_shadow.size() != px) {
        m_shadow = QImage(px, QImage::Format_ARGB32_Premultiplied);
        m_shadow.setDevicePixelRatio(dpr);
        m_shadow.fill(Qt::transparent);
        QPainter sp(&m_shadow);
        const QRectF frame = QRectF(rect()).adjusted(kFrameShadow, kFrameShadow, -kFrameShadow, -kFrameShadow);
        house::paintBoxShadows(sp, frame, 8, {{QColor::fromRgbF(0, 0, 0, 0.1f), QPointF(0, 0), 10, 10}});
    }
    QPainter p(this);
    qix::drawImageInBands(p, m_shadow, shown, dpr);
}

OverlayDialogRoute* AppDialog::open(QWidget* context, QWidget* child, const QString& title, qreal width,
                                    QColor barrierColor, bool barrierDismissible, bool draggable,
                                    std::optional<qreal> height)
{
    return showOverlayDialog(context, [&](OverlayDialogRoute* route) {
        return new AppDialog(width, title, child, height, route, draggable);
    }, barrierColor, barrierDismissible);
}

QCoro::Task<QVariant> AppDialog::show(QWidget* context, QWidget* child, const QString& title, qreal width,
                                      QColor barrierColor, bool barrierDismissible, bool draggable,
                                      std::optional<qreal> height)
{
    QPointer<OverlayDialogRoute> route = open(context, child, title, width, barrierColor, barrierDismissible,
                                              draggable, height);
    co_return co_await awaitRoute(route);
}

DialogLoading::DialogLoading(const QString& message, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(24, 16, 24, 32);
    l->setSpacing(0);
    auto* tip = new TextWidget(QStringLiteral("tip"), TextStyle{argb(house::kText), 12, 400, {}});
    tip->setSoftWrap(false);
    l->addWidget(new DialogTitleBar(QString(), nullptr, tip));
    // The 8 px strip under the message is part of the body: one surface, rounded only at the bottom.
    auto* body = new DialogBody;
    auto* bl = new QHBoxLayout(body);
    bl->setContentsMargins(15, 15, 15, 15 + 8);
    bl->setSpacing(15);
    bl->addWidget(new MugLoader, 0, Qt::AlignVCenter);
    auto* msg = new TextWidget(message, TextStyle{argb(house::kText), 12, 400, {}});
    bl->addWidget(msg, 1, Qt::AlignVCenter);
    l->addWidget(body);
    setFixedWidth(300 + 48);
}

void DialogLoading::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF card = QRectF(rect()).adjusted(24, 16, -24, -32);
    house::paintBoxShadows(p, card, 8,
                           {{QColor::fromRgbF(0, 0, 0, 0.28f), QPointF(0, 8), 50, 1},
                            {QColor::fromRgbF(0, 0, 0, 0.14f), QPointF(0, 2), 5, 0}});
}

OverlayDialogRoute* DialogLoading::open(QWidget* context, const QString& message)
{
    return showOverlayDialog(context, [&](OverlayDialogRoute*) { return new DialogLoading(message); });
}

} // namespace morvi
