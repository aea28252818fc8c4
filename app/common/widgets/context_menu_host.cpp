#include "common/widgets/context_menu_host.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>
#include <QWheelEvent>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"
#include "common/widgets/popup_overlay.h"
#include "common/widgets/private/tinted_svg.h"
#include "global/clock.h"

namespace morvi {

using house::argb;

namespace {

ContextMenuHost*& openHostRef()
{
    static ContextMenuHost* host = nullptr;
    return host;
}

ContextMenuWindowHooks& hooksRef()
{
    static ContextMenuWindowHooks h;
    return h;
}


} // namespace

// The pressable hover trailing view of the hovered row: a click cursor and its own identity.
class HoverTrailingView final : public QWidget
{
public:
    HoverTrailingView(ContextMenuHost* host, bool sub, QWidget* parent)
        : QWidget(parent)
        , m_host(host)
        , m_sub(sub)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_TranslucentBackground);
        hide();
    }
    int row = -1;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && row >= 0)
            m_host->pressHoverTrailing(m_sub, row);
    }

private:
    ContextMenuHost* m_host;
    bool m_sub;
};

// One menu level, painted row by row (row heights are fixed). The panel is exactly the menu's rectangle;
// its shadow is drawn by a PopupShadow beneath it.
class ContextMenuPanel final : public PopupPanel
{
public:
    ContextMenuPanel(ContextMenuHost* host, bool sub, qreal contentHeight, qreal viewHeight, QWidget* root)
        : PopupPanel(root)
        , m_host(host)
        , m_sub(sub)
        , m_contentHeight(contentHeight)
        , m_viewHeight(viewHeight)
        , m_trailingView(new HoverTrailingView(host, sub, this))
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        new PopupShadow(this, ContextMenuHost::kShadowMargin,
                        [](QPainter& p, const QRectF& r) { house::paintMenuPanel(p, r, 5); });
    }

    qreal scrollOffset() const { return m_scroll; }
    QRectF panelRect() const { return QRectF(rect()); }
    // y measured from the top edge of the first row, scroll included.
    qreal rowY(const QPointF& local) const { return local.y() - 5 + m_scroll; }
    QRectF rowRect(int index) const
    {
        const auto& items = m_host->itemsOf(m_sub);
        qreal y = 5 - m_scroll;
        for (int i = 0; i < index; ++i)
            y += items[i].isDivider ? ContextMenuHost::kDividerHeight : m_host->options().itemHeight;
        return QRectF(0, y, width(), items[index].isDivider ? ContextMenuHost::kDividerHeight
                                                           : m_host->options().itemHeight);
    }
    QWidget* hoverTrailingView() const { return m_trailingView->isVisible() ? m_trailingView : nullptr; }

    // Places the pressable hover trailing view over the hovered row's trailing slot, or hides it.
    void syncHoverTrailing()
    {
        const auto& items = m_host->itemsOf(m_sub);
        const std::optional<int> hovered = m_sub ? m_host->subHoveredIndex() : m_host->hoveredIndex();
        if (!hovered || *hovered < 0 || *hovered >= items.size()) {
            m_trailingView->hide();
            m_trailingView->row = -1;
            return;
        }
        const ContextMenuItem& item = items[*hovered];
        if (item.isDivider || !item.trailing.isEmpty() || item.trailingDot || item.hoverTrailing.isEmpty() || !item.onHoverTrailingTap) {
            m_trailingView->hide();
            m_trailingView->row = -1;
            return;
        }
        const QRectF slot = trailingSlot(*hovered);
        m_trailingView->row = *hovered;
        m_trailingView->setObjectName(QStringLiteral("context-menu-hover-trailing-") + item.id);
        m_trailingView->setGeometry(slot.toRect());
        m_trailingView->show();
    }

protected:
    QRectF trailingSlot(int index) const
    {
        const ContextMenuItem& item = m_host->itemsOf(m_sub)[index];
        const QRectF r = rowRect(index);
        qreal right = r.right() - 12;
        if (!m_sub && !item.children.isEmpty())
            right -= 14;
        return QRectF(right - 24, r.center().y() - 12, 24, 24);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF panel = panelRect();
        p.setClipRect(panel.adjusted(0, 5, 0, -5));
        const auto& items = m_host->itemsOf(m_sub);
        const std::optional<int> hovered = m_sub ? m_host->subHoveredIndex() : m_host->hoveredIndex();
        const auto& o = m_host->options();
        const QColor accent = argb(house::kAccent);
        for (int i = 0; i < items.size(); ++i) {
            const ContextMenuItem& item = items[i];
            const QRectF r = rowRect(i);
            if (item.isDivider) {
                p.fillRect(QRectF(r.left() + 8, r.top() + 6, r.width() - 16, 1), QColor(255, 255, 255, 38));
                continue;
            }
            const bool hov = hovered == i;
            if (hov) {
                QLinearGradient g(r.topLeft(), r.topRight());
                g.setColorAt(0, house::withAlpha(accent, 0.25));
                g.setColorAt(0.5, house::withAlpha(accent, 0.45));
                g.setColorAt(1, house::withAlpha(accent, 0.25));
                p.fillRect(r, g);
                p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), house::withAlpha(accent, 0.6));
                p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), house::withAlpha(accent, 0.6));
            }
            qreal x = r.left() + 12;
            qreal right = r.right() - 12;
            const qreal cy = r.center().y();
            if (o.showIcons) {
                const QString icon = !item.leading.isEmpty() ? item.leading : (item.checked ? item.checkedIcon : item.icon);
                const qreal side = item.iconSize.value_or(13);
                if (!icon.isEmpty())
                    drawTintedSvg(p, icon, QRectF(x + 8 - side / 2, cy - side / 2, side, side),
                            item.iconColor ? QColor::fromRgba(*item.iconColor) : argb(house::kText));
                x += 16 + 8;
            }
            if (!m_sub && !item.children.isEmpty()) {
                drawTintedSvg(p, QStringLiteral("assets/svg/chevron_right.svg"), QRectF(right - 14, cy - 7, 14, 14),
                        hov ? QColor(Qt::white) : argb(house::kMuted));
                right -= 14;
            }
            const QString trailing = !item.trailing.isEmpty() ? item.trailing : (hov ? item.hoverTrailing : QString());
            if (item.trailingDot) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(*item.trailingDot));
                p.drawEllipse(QRectF(right - 12 - 3, cy - 3, 6, 6));
                p.setBrush(Qt::NoBrush);
                right -= 24;
            } else if (!item.trailing.isEmpty() || !item.hoverTrailing.isEmpty()) {
                if (!item.trailing.isEmpty())
                    drawTintedSvg(p, trailing, QRectF(right - 24 + 5, cy - 7, 14, 14), argb(house::kText));
                else if (!trailing.isEmpty())  // the hovered row's action icon: 12 px, white
                    drawTintedSvg(p, trailing, QRectF(right - 24 + 6, cy - 6, 12, 12), QColor(Qt::white));
                right -= 24;
            }
            if (!item.shortcut.isEmpty()) {
                p.setFont(house::font(11));
                const qreal sw = p.fontMetrics().horizontalAdvance(item.shortcut);
                p.setPen(hov ? QColor(Qt::white) : argb(house::kMuted));
                p.drawText(QRectF(right - 6 - sw, r.top(), sw, r.height()), Qt::AlignVCenter, item.shortcut);
                right -= sw + 14;
            }
            p.setFont(house::font(12));
            p.setPen(hov ? QColor(Qt::white) : argb(house::kText));
            const QString label = p.fontMetrics().elidedText(lookUpText(item.label), Qt::ElideRight, int(right - x));
            p.drawText(QRectF(x, r.top(), right - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        }
        if (m_contentHeight > m_viewHeight) {
            const qreal track = m_viewHeight;
            const qreal thumb = std::max(20.0, track * m_viewHeight / m_contentHeight);
            const qreal pos = (track - thumb) * m_scroll / (m_contentHeight - m_viewHeight);
            p.setClipping(false);
            p.fillPath(house::roundedPath(QRectF(panel.right() - 5, panel.top() + 5 + pos, 3, thumb), 1.5),
                       QColor(255, 255, 255, 70));
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override { m_host->hoverByPosition(m_sub, rowY(e->position())); }
    void leaveEvent(QEvent*) override
    {
        if (!m_trailingView->underMouse())
            m_host->setHovered(m_sub, std::nullopt);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        const qreal y = rowY(e->position());
        m_host->hoverByPosition(m_sub, y);
        const auto index = ContextMenuHost::hitTestMenuIndex(m_host->itemsOf(m_sub), y, m_host->options().itemHeight);
        m_pressed = index;
        if (!index || e->button() != Qt::LeftButton)
            return;
        m_host->activateRow(m_sub, *index, true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || !m_pressed)
            return;
        const auto index = ContextMenuHost::hitTestMenuIndex(m_host->itemsOf(m_sub), rowY(e->position()),
                                                             m_host->options().itemHeight);
        if (index == m_pressed)
            m_host->activateRow(m_sub, *index, false);
        m_pressed.reset();
    }
    void wheelEvent(QWheelEvent* e) override
    {
        if (m_contentHeight <= m_viewHeight)
            return;
        m_scroll = std::clamp(m_scroll - e->angleDelta().y() / 4.0, 0.0, m_contentHeight - m_viewHeight);
        syncHoverTrailing();
        update();
    }

private:
    ContextMenuHost* m_host;
    bool m_sub;
    qreal m_contentHeight;
    qreal m_viewHeight;
    qreal m_scroll = 0;
    std::optional<int> m_pressed;
    HoverTrailingView* m_trailingView;
};

ContextMenuHost::ContextMenuHost(QWidget* child, ContextMenuHostOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(options)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationInactive || state == Qt::ApplicationSuspended) {
            m_windowFocused = false;
            close();
        }
    });
}

ContextMenuHost::~ContextMenuHost()
{
    close();
    if (openHostRef() == this)
        openHostRef() = nullptr;
}

ContextMenuHost* ContextMenuHost::openHost()
{
    return openHostRef();
}

void ContextMenuHost::setWindowHooks(ContextMenuWindowHooks hooks)
{
    hooksRef() = std::move(hooks);
}

qreal ContextMenuHost::estimateHeight(const QList<ContextMenuItem>& items, qreal itemHeight)
{
    qreal h = 0;
    for (const ContextMenuItem& i : items)
        h += i.isDivider ? kDividerHeight : itemHeight;
    return h;
}

namespace {

qreal placeAxis(qreal pointer, qreal offset, qreal size, qreal extent)
{
    const qreal p0 = pointer + offset;
    qreal v = p0;
    if (p0 + size <= extent - 20)
        v = p0;
    else if (pointer - size - std::fabs(offset) >= 20)
        v = pointer - size - std::fabs(offset);
    if (extent - size - 20 >= 20)
        v = std::clamp(v, 20.0, extent - size - 20);
    else
        v = 20;
    return v;
}

} // namespace

ContextMenuPlacement ContextMenuHost::placeMenu(const QPointF& pointer, const QSizeF& overlay, qreal maxWidth,
                                                const QList<ContextMenuItem>& items, qreal itemHeight,
                                                const QPointF& offset)
{
    ContextMenuPlacement out;
    const qreal estimate = estimateHeight(items, itemHeight);
    const qreal cap = std::max(overlay.height() - 40, 0.0);
    out.scrolls = estimate > cap;
    out.height = out.scrolls ? cap : estimate;
    out.x = placeAxis(pointer.x(), offset.x(), maxWidth, overlay.width());
    out.y = placeAxis(pointer.y(), offset.y(), out.height, overlay.height());
    return out;
}

ContextMenuPlacement ContextMenuHost::placeSubMenu(const QRectF& row, const QSizeF& overlay, qreal maxWidth,
                                                   const QList<ContextMenuItem>& items, qreal itemHeight)
{
    ContextMenuPlacement out;
    const qreal estimate = estimateHeight(items, itemHeight);
    const qreal cap = std::max(overlay.height() - 40, 0.0);
    out.scrolls = estimate > cap;
    out.height = out.scrolls ? cap : estimate;
    const qreal W = overlay.width();
    qreal x = row.right();
    if (x + maxWidth <= W - 20)
        x = row.right();
    else if (row.left() - maxWidth - 8 >= 20)
        x = row.left() - maxWidth - 8;
    out.x = (W - maxWidth - 20 < 20) ? 20 : std::clamp(x, 20.0, W - maxWidth - 20);
    const qreal H = overlay.height();
    out.y = (H - out.height - 20 < 20) ? 20 : std::clamp(row.top(), 20.0, H - out.height - 20);
    return out;
}

std::optional<int> ContextMenuHost::hitTestMenuIndex(const QList<ContextMenuItem>& items, qreal y, qreal itemHeight)
{
    qreal top = 0;
    for (int i = 0; i < items.size(); ++i) {
        const qreal h = items[i].isDivider ? kDividerHeight : itemHeight;
        if (y >= top && y < top + h)
            return items[i].isDivider ? std::nullopt : std::optional<int>(i);
        top += h;
    }
    return std::nullopt;
}

qint64 ContextMenuHost::viewId() const
{
    return window() ? static_cast<qint64>(reinterpret_cast<quintptr>(window())) : 0;
}

namespace {

// Asks the platform to give input focus to the window that shows `w`.
void requestViewFocus(QWidget* win)
{
    if (win && win->windowHandle())
        win->windowHandle()->requestActivate();
}

} // namespace

void ContextMenuHost::showAt(const QPoint& globalPos, QList<ContextMenuItem> items)
{
    const int requestId = ++m_showRequestId;
    m_trailingPressed = false;
    if (ContextMenuHost* other = openHostRef(); other && other != this) {
        other->close();
        openHostRef() = nullptr;
    }
    close();
    QWidget* win = window();
    if (win && m_watchedWindow != win) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = win;
        win->installEventFilter(this);
    }
    if (m_options.activateWindowOnShow || !m_windowFocused) {
        requestViewFocus(win);
        bool activated = false;
        const ContextMenuWindowHooks& h = hooksRef();
        try {
            if (h.activateWindowByViewId)
                activated = h.activateWindowByViewId(viewId());
            if (!activated) {
                if (h.focusCurrentWindow)
                    h.focusCurrentWindow();
                else if (win)
                    win->activateWindow();
            }
        } catch (...) {
            // Activation failures are ignored: the menu is shown all the same.
        }
        QPointer<ContextMenuHost> self(this);
        Clock::singleShot(16, this, [self, requestId, globalPos, items] {
            if (!self || self->m_showRequestId != requestId)
                return;
            // The window reports its focus once activated; an already active window sends no event.
            if (QWidget* w = self->window(); w && w->isActiveWindow())
                self->m_windowFocused = true;
            self->finishShow(requestId, globalPos, items);
        });
        return;
    }
    finishShow(requestId, globalPos, std::move(items));
}

void ContextMenuHost::finishShow(int requestId, QPoint globalPos, QList<ContextMenuItem> items)
{
    if (requestId != m_showRequestId)
        return;
    QWidget* root = window();
    requestViewFocus(root);
    if (!root)
        return;
    m_items = std::move(items);
    const QPointF pointer = root->mapFromGlobal(globalPos);
    const ContextMenuPlacement place = placeMenu(pointer, root->size(), m_options.maxWidth, m_items,
                                                 m_options.itemHeight, m_options.offset);
    auto* panel = new ContextMenuPanel(this, false, estimateHeight(m_items, m_options.itemHeight), place.height, root);
    panel->setGeometry(qRound(place.x), qRound(place.y), qRound(m_options.maxWidth), qRound(place.height) + 10);
    m_menu = panel;
    m_openPointerPosition = globalPos;
    m_menuPosition = QPointF(place.x, place.y);
    m_catcher = new OutsidePressCatcher(this, [this](QPoint, bool inside) {
        if (!inside)
            close();
    });
    m_catcher->addPopup(panel);
    panel->show();
    panel->raise();
    openHostRef() = this;
    // Opening hover check at the pointer position, after the panel's first frame.
    QPointer<ContextMenuHost> self(this);
    Clock::singleShot(0, this, [self] {
        if (!self || !self->m_menu || !self->m_openPointerPosition || !self->m_menuPosition)
            return;
        const QPointF p = self->window()->mapFromGlobal(*self->m_openPointerPosition);
        const qreal y = p.y() - self->m_menuPosition->y() - 5;
        self->m_openPointerPosition.reset();
        self->hoverByPosition(false, y);
    });
}

bool ContextMenuHost::isMenuOpen() const
{
    return m_menu != nullptr;
}

bool ContextMenuHost::hasSubMenu() const
{
    return m_subMenu != nullptr;
}

QRect ContextMenuHost::menuRect() const
{
    return m_menu ? m_menu->panelRect().translated(m_menu->pos()).toRect() : QRect();
}

QRect ContextMenuHost::subMenuRect() const
{
    return m_subMenu ? m_subMenu->panelRect().translated(m_subMenu->pos()).toRect() : QRect();
}

QWidget* ContextMenuHost::hoverTrailingView(bool sub) const
{
    const ContextMenuPanel* p = sub ? m_subMenu : m_menu;
    return p ? p->hoverTrailingView() : nullptr;
}

void ContextMenuHost::setHovered(bool sub, std::optional<int> index)
{
    std::optional<int>& slot = sub ? m_subHoveredIndex : m_hoveredIndex;
    if (slot == index)
        return;
    slot = index;
    if (ContextMenuPanel* p = sub ? m_subMenu : m_menu) {
        p->syncHoverTrailing();
        p->update();
    }
}

void ContextMenuHost::hoverByPosition(bool sub, qreal y)
{
    const auto index = hitTestMenuIndex(itemsOf(sub), y, m_options.itemHeight);
    setHovered(sub, index);
    if (!sub) {
        if (index && !m_items[*index].children.isEmpty()) {
            if (m_subParent != *index)
                openSubMenu(*index);
        } else {
            closeSubMenu();
        }
    }
}

void ContextMenuHost::openSubMenu(int index)
{
    closeSubMenu();
    if (!m_menu)
        return;
    QWidget* root = window();
    m_subItems = m_items[index].children;
    m_subParent = index;
    const QRectF rowRect = m_menu->rowRect(index).translated(m_menu->pos());
    const qreal width = m_options.maxWidth;
    const ContextMenuPlacement place = placeSubMenu(rowRect, root->size(), width, m_subItems, m_options.itemHeight);
    auto* panel = new ContextMenuPanel(this, true, estimateHeight(m_subItems, m_options.itemHeight), place.height, root);
    panel->setGeometry(qRound(place.x), qRound(place.y), qRound(width), qRound(place.height) + 10);
    m_subMenu = panel;
    if (m_catcher)
        m_catcher->addPopup(panel);
    panel->show();
    panel->raise();
}

void ContextMenuHost::closeSubMenu()
{
    if (m_subMenu) {
        m_subMenu->hide();
        m_subMenu->deleteLater();
    }
    m_subMenu = nullptr;
    m_subItems.clear();
    m_subParent = -1;
    m_subHoveredIndex.reset();
}

void ContextMenuHost::activateRow(bool sub, int index, bool onPress)
{
    const QList<ContextMenuItem>& items = itemsOf(sub);
    if (index < 0 || index >= items.size() || items[index].isDivider)
        return;
    const ContextMenuItem item = items[index];
    const bool pressActivates = sub && item.hoverTrailing.isEmpty();
    if (onPress != pressActivates)
        return;
    if (m_trailingPressed) {
        m_trailingPressed = false;
        return;
    }
    if (!sub && !item.children.isEmpty())
        return;
    if (item.onTap)
        item.onTap();
    close();
}

void ContextMenuHost::pressHoverTrailing(bool sub, int index)
{
    const QList<ContextMenuItem>& items = itemsOf(sub);
    if (index < 0 || index >= items.size())
        return;
    const auto action = items[index].onHoverTrailingTap;
    m_trailingPressed = true;
    struct CloseAfter
    {
        ContextMenuHost* host;
        ~CloseAfter() { host->close(); }
    } closer{this};
    if (action)
        action();
}

void ContextMenuHost::close()
{
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
    }
    m_menu = nullptr;
    closeSubMenu();
    m_hoveredIndex.reset();
    m_openPointerPosition.reset();
    m_menuPosition.reset();
    if (m_catcher)
        m_catcher->disarm();
    m_catcher = nullptr;
    if (openHostRef() == this)
        openHostRef() = nullptr;
}

bool ContextMenuHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::WindowActivate) {
            m_windowFocused = true;
        } else if (event->type() == QEvent::WindowDeactivate) {
            m_windowFocused = false;
            close();
        }
    }
    return false;
}

} // namespace morvi
