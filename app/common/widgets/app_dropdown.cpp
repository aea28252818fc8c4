#include "common/widgets/app_dropdown.h"

#include <algorithm>
#include <typeinfo>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/popup_overlay.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

namespace {

AppDropdown*& openDropdownRef()
{
    static AppDropdown* open = nullptr;
    return open;
}

} // namespace

// One menu row: hover gradient, edge lines, content and trailing slot.
class DropdownMenuRow final : public QWidget
{
public:
    DropdownMenuRow(AppDropdown* owner, int visibleIndex, QWidget* content, QWidget* trailing, bool reserveTrailing,
                    bool trailingTappable, QWidget* parent)
        : QWidget(parent)
        , m_owner(owner)
        , m_index(visibleIndex)
        , m_content(content)
        , m_trailing(trailing)
        , m_trailingTappable(trailingTappable)
    {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setSpacing(0);
        layout->addWidget(content, 1);
        if (reserveTrailing) {
            m_slot = new QWidget(this);
            m_slot->setFixedSize(24, 24);
            auto* sl = new QHBoxLayout(m_slot);
            sl->setContentsMargins(0, 0, 0, 0);
            placeTrailing();
            layout->addWidget(m_slot);
        }
        applyColor();
    }

    // Swaps the trailing view in place: rows are never deleted while they handle their own events.
    void replaceTrailing(QWidget* trailing, bool tappable)
    {
        if (!m_slot) {
            delete trailing;
            return;
        }
        if (m_trailing) {
            m_trailing->hide();
            m_trailing->deleteLater();
        }
        m_trailing = trailing;
        m_trailingTappable = tappable;
        placeTrailing();
    }

    void setHovered(bool h)
    {
        if (h == m_hovered)
            return;
        m_hovered = h;
        applyColor();
        update();
    }
    bool hovered() const { return m_hovered; }
    int index() const { return m_index; }
    QWidget* trailing() const { return m_trailing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_trailing && event->type() == QEvent::MouseButtonPress) {
            m_owner->pressTrailing(m_index);
            return true;
        }
        return false;
    }
    void enterEvent(QEnterEvent*) override { m_owner->updateHovered(m_index); }
    void leaveEvent(QEvent*) override
    {
        if (m_owner->hoveredIndex() == m_index)
            m_owner->updateHovered(std::nullopt);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        m_pressed = e->button() == Qt::LeftButton;
        if (m_pressed && m_selectOnDown())
            m_owner->selectVisible(m_index);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (m_pressed && e->button() == Qt::LeftButton && !m_selectOnDown() && rect().contains(e->position().toPoint()))
            m_owner->selectVisible(m_index);
        m_pressed = false;
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_hovered)
            return;
        QPainter p(this);
        const QColor a = argb(house::kAccent);
        QLinearGradient bg(0, 0, width(), 0);
        bg.setColorAt(0, house::withAlpha(a, 0.2));
        bg.setColorAt(0.5, house::withAlpha(a, 0.4));
        bg.setColorAt(1, house::withAlpha(a, 0.2));
        p.fillRect(rect(), bg);
        QLinearGradient line(0, 0, width(), 0);
        line.setColorAt(0, house::withAlpha(a, 0.4));
        line.setColorAt(0.33, a);
        line.setColorAt(0.67, a);
        line.setColorAt(1, house::withAlpha(a, 0.4));
        p.fillRect(QRect(0, 0, width(), 1), line);
        p.fillRect(QRect(0, height() - 1, width(), 1), line);
    }

private:
    bool m_selectOnDown() const;
    void placeTrailing()
    {
        if (!m_trailing)
            return;
        static_cast<QHBoxLayout*>(m_slot->layout())->addWidget(m_trailing, 0, Qt::AlignCenter);
        if (m_trailingTappable) {
            m_trailing->setCursor(Qt::PointingHandCursor);
            m_trailing->installEventFilter(this);
        }
    }
    // Recolours the text controls of the row's view, descending only through plain containers.
    static void recolor(QWidget* w, const QColor& c)
    {
        if (auto* t = qobject_cast<TextWidget*>(w)) {
            t->setColor(c);
            return;
        }
        if (typeid(*w) != typeid(QWidget))
            return;
        for (QObject* child : w->children()) {
            if (child->isWidgetType())
                recolor(static_cast<QWidget*>(child), c);
        }
    }
    void applyColor() { recolor(m_content, m_hovered ? QColor(Qt::white) : argb(house::kText)); }

    AppDropdown* m_owner;
    int m_index;
    QWidget* m_content;
    QWidget* m_trailing;
    bool m_trailingTappable;
    QWidget* m_slot = nullptr;
    bool m_hovered = false;
    bool m_pressed = false;
};

class DropdownMenuPanel final : public PopupPanel
{
public:
    DropdownMenuPanel(AppDropdown* owner, QWidget* root)
        : PopupPanel(root)
        , m_owner(owner)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
        new PopupShadow(this, AppDropdown::kShadowMargin,
                        [](QPainter& p, const QRectF& r) { house::paintMenuPanel(p, r, 5); });
    }

    QLineEdit* search = nullptr;
    QScrollArea* scroll = nullptr;
    QList<DropdownMenuRow*> rows;
    TextWidget* emptyRow = nullptr;

private:
    AppDropdown* m_owner;
};

bool DropdownMenuRow::m_selectOnDown() const
{
    return m_owner->property("morviSelectOnTapDown").toBool();
}

AppDropdown::AppDropdown(QWidget* anchor, QWidget* parent)
    : QWidget(parent)
    , m_anchor(anchor)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(anchor);
    anchor->installEventFilter(this);
}

AppDropdown::~AppDropdown()
{
    if (openDropdownRef() == this)
        closeMenu(false, false);
    delete m_menu;
}

AppDropdown* AppDropdown::openDropdown()
{
    return openDropdownRef();
}

AppDropdownPlacement AppDropdown::computePlacement(const QRectF& anchor, const QSizeF& window,
                                                   std::optional<qreal> width, qreal maxHeight, qreal verticalOffset)
{
    AppDropdownPlacement p;
    const qreal H = window.height();
    const qreal V = verticalOffset;
    const qreal below = H - anchor.bottom() - 8 - V;
    const qreal above = anchor.top() - 8 - V;
    p.below = below > 0 || above <= 0;
    p.heightLimit = std::clamp(p.below ? below : above, 0.0, maxHeight);
    const qreal W = window.width();
    p.maxWidth = W > 16 ? W - 16 : W;
    qreal base = width ? *width : (anchor.width() == 0 ? 40 : anchor.width());
    p.baseWidth = std::clamp(base, 0.0, p.maxWidth);
    const qreal U = std::clamp(W - p.baseWidth - 8, 8.0, std::max(8.0, W));
    p.x = std::clamp(anchor.left(), 8.0, std::max(8.0, U));
    p.y = p.below ? anchor.bottom() + 6 + V : anchor.top() - 6 - V;
    return p;
}

void AppDropdown::setItems(QList<AppDropdownItem> items)
{
    m_items = std::move(items);
    if (isMenuOpen())
        rebuildMenu();
}

QString AppDropdown::itemSearchText(const AppDropdownItem& item) const
{
    if (m_searchTextOf) {
        const QString t = m_searchTextOf(item);
        if (!t.trimmed().isEmpty())
            return t;
    }
    return item.value.isValid() ? item.value.toString() : QString();
}

QList<int> AppDropdown::visibleItems() const
{
    QList<int> out;
    for (int i = 0; i < m_items.size(); ++i) {
        if (!m_searchable || m_searchQuery.isEmpty() || itemSearchText(m_items[i]).toLower().contains(m_searchQuery))
            out.push_back(i);
    }
    return out;
}

QWidget* AppDropdown::menu() const
{
    return m_menu;
}

int AppDropdown::menuRowCount() const
{
    return m_menu ? static_cast<int>(m_menu->rows.size()) : 0;
}

QWidget* AppDropdown::menuRow(int visibleIndex) const
{
    return m_menu && visibleIndex >= 0 && visibleIndex < m_menu->rows.size() ? m_menu->rows[visibleIndex] : nullptr;
}

QWidget* AppDropdown::menuRowTrailing(int visibleIndex) const
{
    auto* row = static_cast<DropdownMenuRow*>(menuRow(visibleIndex));
    return row ? row->trailing() : nullptr;
}

QWidget* AppDropdown::searchField() const
{
    return m_menu ? m_menu->search : nullptr;
}

QWidget* AppDropdown::emptyRow() const
{
    return m_menu ? m_menu->emptyRow : nullptr;
}

QRect AppDropdown::menuRect() const
{
    return m_menu ? m_menu->geometry() : QRect();
}

bool AppDropdown::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_anchor) {
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_anchorPressed = true;
            toggleFromAnchorPress();
        } else if (type == QEvent::MouseButtonRelease && m_anchorPressed
                   && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_anchorPressed = false;
            // A press released away from the anchor is a cancelled tap.
            if (!m_anchor->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                cancelAnchorTap();
        } else if (type == QEvent::Hide && m_menu) {
            m_menu->hide();
        } else if (type == QEvent::Show && m_menu) {
            followAnchor();
            m_menu->show();
            m_menu->raise();
        }
    }
    if (m_menu && (type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType()
        && (watched == m_anchor || static_cast<QWidget*>(watched)->isAncestorOf(m_anchor)))
        followAnchor();
    return false;
}

void AppDropdown::cancelAnchorTap()
{
    m_isOpen = false;
    update();
    if (m_onOpenChanged)
        m_onOpenChanged(false);
}

void AppDropdown::followAnchor()
{
    if (!m_menu)
        return;
    // The placement was made for the anchor where it stood at opening; the menu moves with it.
    const QPoint shift = PopupPanel::rectInRoot(m_anchor).topLeft() - m_anchorOrigin;
    m_menu->move(m_menuOrigin + shift);
}

void AppDropdown::toggleFromAnchorPress()
{
    if (m_suppressNextAnchorTap) {
        m_suppressNextAnchorTap = false;
        return;
    }
    if (isMenuOpen()) {
        closeMenu();
        return;
    }
    m_isOpen = true;
    showMenu();
}

void AppDropdown::showMenu()
{
    if (AppDropdown* other = openDropdownRef())
        other->closeMenu();
    m_trailingPressed = false;
    if (m_searchable) {
        m_searchText.clear();
        m_searchQuery.clear();
        m_hoveredIndex.reset();
    }
    QWidget* root = window();
    // An anchor without a size (not laid out) opens nothing; one 0 px wide opens at the base width.
    if (!root || m_anchor->size() == QSize(0, 0))
        return;
    const QRectF anchorRect = QRectF(PopupPanel::rectInRoot(m_anchor));
    m_anchorOrigin = anchorRect.topLeft().toPoint();
    m_placement = computePlacement(anchorRect, root->size(), m_width, m_maxHeight, m_verticalOffset);
    setProperty("morviSelectOnTapDown", m_selectOnTapDown);
    m_menu = new DropdownMenuPanel(this, root);
    openDropdownRef() = this;
    rebuildMenu();
    m_catcher = new OutsidePressCatcher(this, [this](QPoint global, bool inside) {
        if (inside)
            return;
        const QRect anchorRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        if (anchorRect.contains(global))
            m_suppressNextAnchorTap = true;
        closeMenu();
    });
    m_catcher->addPopup(m_menu);
    // The menu stays attached to the anchor: it follows the moves of the anchor and its containers.
    for (QWidget* w = m_anchor->parentWidget(); w && w != root; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_followed << w;
    }
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            auto close = [this](int) { closeMenu(); };
            m_parentScroll << connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, close);
            m_parentScroll << connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, close);
            break;
        }
    }
    m_menu->show();
    m_menu->raise();
    if (m_onOpenChanged)
        m_onOpenChanged(true);
    if (m_searchable) {
        QPointer<AppDropdown> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self && self->isMenuOpen() && self->m_menu && self->m_menu->search)
                self->m_menu->search->setFocus();
        }, Qt::QueuedConnection);
    }
}

void AppDropdown::rebuildMenu()
{
    if (!m_menu)
        return;
    DropdownMenuPanel* menu = m_menu;
    auto* layout = static_cast<QVBoxLayout*>(menu->layout());
    if (m_searchable && !menu->search) {
        auto* holder = new QWidget(menu);
        auto* hl = new QHBoxLayout(holder);
        hl->setContentsMargins(8, 8, 8, 4);
        menu->search = new QLineEdit(holder);
        menu->search->setFixedHeight(30);
        menu->search->setPlaceholderText(m_searchHint.isEmpty() ? QStringLiteral("Search") : m_searchHint);
        menu->search->setFont(house::font(12, 500));
        menu->search->setTextMargins(26, 0, 0, 0);
        menu->search->setStyleSheet(QStringLiteral(
            "QLineEdit { background: #4A4A4A; color: white; border: 1px solid #222222; border-radius: 4px;"
            " padding: 0 8px; selection-background-color: #FF5714; }"
            "QLineEdit:focus { border-color: #FF5714; }"));
        auto* icon = IconWidget::svg(QStringLiteral("assets/svg/search.svg"),
                                     IconOptions{.size = 15, .color = argb(house::kMuted)}, menu->search);
        icon->move(8, 7);
        menu->search->setText(m_searchText);
        connect(menu->search, &QLineEdit::textChanged, this, [this](const QString& t) { setSearchText(t); });
        hl->addWidget(menu->search);
        layout->addWidget(holder);
    }
    if (!menu->scroll) {
        menu->scroll = new QScrollArea(menu);
        menu->scroll->setFrameShape(QFrame::NoFrame);
        menu->scroll->setWidgetResizable(true);
        menu->scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        menu->scroll->setStyleSheet(QStringLiteral(
            "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"
            "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
        layout->addWidget(menu->scroll, 1);
    }
    const int keepScroll = menu->scroll->verticalScrollBar()->value();
    auto* list = new QWidget;
    list->setAttribute(Qt::WA_TranslucentBackground);
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    menu->rows.clear();
    menu->emptyRow = nullptr;
    const QList<int> visible = visibleItems();
    int contentWidth = 0;
    for (int vi = 0; vi < visible.size(); ++vi) {
        const AppDropdownItem& item = m_items[visible[vi]];
        const bool hovered = m_hoveredIndex == vi;
        QWidget* content = item.build ? item.build() : new TextWidget(item.text, TextStyle{argb(house::kText), 12, 500, {}});
        if (auto* t = qobject_cast<TextWidget*>(content))
            t->setSoftWrap(false);
        QWidget* trailing = nullptr;
        bool tappable = false;
        if (m_trailingBuilder) {
            if (auto pair = m_trailingBuilder(item.value, hovered)) {
                trailing = pair->child ? pair->child() : nullptr;
                tappable = static_cast<bool>(pair->onTap);
                if (trailing && tappable)
                    trailing->setObjectName(QStringLiteral("app-dropdown-item-trailing-") + item.value.toString());
            }
        }
        auto* row = new DropdownMenuRow(this, vi, content, trailing, static_cast<bool>(m_trailingBuilder), tappable, list);
        row->setHovered(hovered);
        menu->rows << row;
        ll->addWidget(row);
        contentWidth = std::max(contentWidth, row->sizeHint().width());
    }
    if (visible.isEmpty()) {
        auto* holder = new QWidget(list);
        auto* hl = new QHBoxLayout(holder);
        hl->setContentsMargins(14, 12, 14, 12);
        menu->emptyRow = new TextWidget(m_emptyText.isEmpty() ? QStringLiteral("No data") : m_emptyText,
                                        TextStyle{argb(house::kMuted), 11, 400, {}}, holder);
        menu->emptyRow->setSoftWrap(false);
        hl->addWidget(menu->emptyRow);
        ll->addWidget(holder);
        contentWidth = std::max(contentWidth, holder->sizeHint().width());
    }
    ll->addStretch(1);
    menu->scroll->setWidget(list);
    menu->scroll->verticalScrollBar()->setValue(keepScroll);

    // Size and position.
    qreal w = m_width ? m_placement.baseWidth
                      : std::clamp<qreal>(contentWidth + 8, m_placement.baseWidth, m_placement.maxWidth);
    const int searchH = menu->search ? 42 : 0;
    const qreal listH = list->sizeHint().height();
    const qreal h = std::min<qreal>(searchH + listH + 8, m_placement.heightLimit);
    const qreal top = m_placement.below ? m_placement.y : m_placement.y - h;
    m_menuOrigin = QPoint(qRound(m_placement.x), qRound(top));
    menu->setGeometry(QRect(m_menuOrigin + PopupPanel::rectInRoot(m_anchor).topLeft() - m_anchorOrigin,
                            QSize(qRound(w), qRound(h))));
    const int pad = h < 8 + searchH ? 0 : 4;
    layout->setContentsMargins(0, pad, 0, pad);
}

void AppDropdown::setSearchText(const QString& text)
{
    m_searchText = text;
    m_searchQuery = text.trimmed().toLower();
    m_hoveredIndex.reset();
    if (m_menu && m_menu->search && m_menu->search->text() != text)
        m_menu->search->setText(text);
    if (m_menu && m_menu->scroll)
        m_menu->scroll->verticalScrollBar()->setValue(0);
    rebuildMenu();
}

void AppDropdown::updateHovered(std::optional<int> index)
{
    if (index == m_hoveredIndex)
        return;
    m_hoveredIndex = index;
    if (!m_menu)
        return;
    const QList<int> visible = m_trailingBuilder ? visibleItems() : QList<int>();
    for (DropdownMenuRow* row : m_menu->rows) {
        const bool hovered = index == row->index();
        const bool changed = hovered != row->hovered();
        row->setHovered(hovered);
        // The trailing view depends on the hover: swap it for the rows that changed, in place.
        if (!changed || !m_trailingBuilder || row->index() < 0 || row->index() >= visible.size())
            continue;
        QWidget* trailing = nullptr;
        bool tappable = false;
        const AppDropdownItem& item = m_items[visible[row->index()]];
        if (auto pair = m_trailingBuilder(item.value, hovered)) {
            trailing = pair->child ? pair->child() : nullptr;
            tappable = static_cast<bool>(pair->onTap);
            if (trailing && tappable)
                trailing->setObjectName(QStringLiteral("app-dropdown-item-trailing-") + item.value.toString());
        }
        row->replaceTrailing(trailing, tappable);
    }
}

void AppDropdown::selectVisible(int visibleIndex)
{
    if (m_trailingPressed) {
        m_trailingPressed = false;
        return;
    }
    const QList<int> visible = visibleItems();
    if (visibleIndex < 0 || visibleIndex >= visible.size())
        return;
    const QVariant value = m_items[visible[visibleIndex]].value;
    closeMenu();
    if (m_onChanged)
        m_onChanged(value);
}

void AppDropdown::pressTrailing(int visibleIndex)
{
    const QList<int> visible = visibleItems();
    if (visibleIndex < 0 || visibleIndex >= visible.size() || !m_trailingBuilder)
        return;
    const auto pair = m_trailingBuilder(m_items[visible[visibleIndex]].value, m_hoveredIndex == visibleIndex);
    m_trailingPressed = true;
    closeMenu();
    if (pair && pair->onTap)
        pair->onTap();
}

void AppDropdown::closeMenu(bool updateState, bool notifyStateChanged)
{
    if (m_menu && m_menu->search)
        m_menu->search->clearFocus();
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    if (openDropdownRef() == this)
        openDropdownRef() = nullptr;
    if (m_catcher)
        m_catcher->disarm();
    m_catcher = nullptr;
    for (const auto& c : m_parentScroll)
        disconnect(c);
    m_parentScroll.clear();
    for (const QPointer<QWidget>& w : m_followed) {
        if (w)
            w->removeEventFilter(this);
    }
    m_followed.clear();
    const bool changed = m_isOpen || m_hoveredIndex.has_value();
    m_isOpen = false;
    m_hoveredIndex.reset();
    if (updateState && changed)
        update();
    if (notifyStateChanged && m_onOpenChanged)
        m_onOpenChanged(false);
}

} // namespace morvi
