/*
 * Declares a menu of choices tied to an anchor widget, with plain structs for its rows, their
 * trailing views and the computed position. The inline setters only store their argument: they
 * neither rebuild nor redraw anything. Behaviour is injected through std::function members for
 * selection, open state, search text and trailing views. Static functions give the open dropdown
 * and the placement, so neither needs an instance to be called on.
 */
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace morvi {

// Only pointers to these two types are held below, so forward declarations are enough and their
// definitions stay out of this header.
class OutsidePressCatcher;
class DropdownMenuPanel;

// One row: a value and the view that shows it (a text key, or a built view).
struct AppDropdownItem
{
    // A QVariant, so one list type can carry any kind of value; it is the type that the
    // m_onChanged callback takes.
    QVariant value;
    QString text;
    // Empty unless set. Calling an empty std::function throws std::bad_function_call, so test it
    // before use.
    std::function<QWidget*()> build;
};

struct AppDropdownItemTrailing
{
    std::function<QWidget*()> child;
    std::function<void()> onTap;
};

// Read below before y: with y = 300 the menu has its top edge at 300 when below is true, but its
// bottom edge there when it is false.
struct AppDropdownPlacement
{
    bool below = true;
    qreal x = 0;
    qreal y = 0;  // top edge when below, bottom edge when above
    qreal baseWidth = 0;
    qreal heightLimit = 0;
    qreal maxWidth = 0;
};

// A menu of choices attached to an anchor view; at most one is open in the application.
class AppDropdown : public QWidget
{
    Q_OBJECT

public:
    // Room around the menu for its shadow; it takes no pointer events.
    static constexpr int kShadowMargin = 32;

    explicit AppDropdown(QWidget* anchor, QWidget* parent = nullptr);
    ~AppDropdown() override;

    static AppDropdown* openDropdown();
    static AppDropdownPlacement computePlacement(const QRectF& anchor, const QSizeF& window,
                                                 std::optional<qreal> width, qreal maxHeight, qreal verticalOffset);

    void setItems(QList<AppDropdownItem> items);
    // Returns a reference to the member list, not a copy; take a copy if the rows must outlive
    // this object.
    const QList<AppDropdownItem>& items() const { return m_items; }
    void setOnChanged(std::function<void(const QVariant&)> fn) { m_onChanged = std::move(fn); }
    void setMenuWidth(std::optional<qreal> width) { m_width = width; }
    void setMaxHeight(qreal h) { m_maxHeight = h; }
    void setVerticalOffset(qreal v) { m_verticalOffset = v; }
    void setSearchable(bool s) { m_searchable = s; }
    void setSearchHintText(const QString& t) { m_searchHint = t; }
    void setEmptyText(const QString& t) { m_emptyText = t; }
    void setOnOpenChanged(std::function<void(bool)> fn) { m_onOpenChanged = std::move(fn); }
    void setItemSearchTextOf(std::function<QString(const AppDropdownItem&)> fn) { m_searchTextOf = std::move(fn); }
    void setItemTrailingBuilder(std::function<std::optional<AppDropdownItemTrailing>(const QVariant&, bool)> fn)
    {
        m_trailingBuilder = std::move(fn);
    }
    void setSelectOnTapDown(bool v) { m_selectOnTapDown = v; }

    QWidget* anchor() const { return m_anchor; }
    // Asks the application-wide openDropdown(), whereas isOpenFlag() reads this object's own
    // m_isOpen. They are two separate pieces of state, so code that opens or closes the menu has
    // to consider both.
    bool isMenuOpen() const { return openDropdown() == this; }
    bool isOpenFlag() const { return m_isOpen; }
    QWidget* menu() const;
    int menuRowCount() const;
    QWidget* menuRow(int visibleIndex) const;
    QWidget* menuRowTrailing(int visibleIndex) const;
    QWidget* searchField() const;
    QWidget* emptyRow() const;
    std::optional<int> hoveredIndex() const { return m_hoveredIndex; }
    QString searchQuery() const { return m_searchQuery; }
    QList<int> visibleItems() const;
    QString itemSearchText(const AppDropdownItem& item) const;
    // The menu's content rectangle in window coordinates.
    QRect menuRect() const;

    void toggleFromAnchorPress();
    void closeMenu(bool updateState = true, bool notifyStateChanged = true);
    void setSearchText(const QString& text);
    void updateHovered(std::optional<int> index);
    void selectVisible(int visibleIndex);
    void pressTrailing(int visibleIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu();
    void rebuildMenu();
    void cancelAnchorTap();
    void followAnchor();

    QWidget* m_anchor;
    QList<AppDropdownItem> m_items;
    std::function<void(const QVariant&)> m_onChanged;
    // No value means that no width was set, which differs from a width of 0.
    std::optional<qreal> m_width;
    qreal m_maxHeight = 800;
    qreal m_verticalOffset = 0;
    bool m_searchable = false;
    QString m_searchHint;
    QString m_emptyText;
    std::function<void(bool)> m_onOpenChanged;
    std::function<QString(const AppDropdownItem&)> m_searchTextOf;
    // May return std::nullopt, so a value can go without a trailing view.
    std::function<std::optional<AppDropdownItemTrailing>(const QVariant&, bool)> m_trailingBuilder;
    bool m_selectOnTapDown = false;

    bool m_isOpen = false;
    std::optional<int> m_hoveredIndex;
    bool m_suppressNextAnchorTap = false;
    bool m_trailingPressed = false;
    QString m_searchText;
    QString m_searchQuery;
    // QPointer turns null by itself once the panel is destroyed, so a null check also covers a
    // panel deleted elsewhere.
    QPointer<DropdownMenuPanel> m_menu;
    OutsidePressCatcher* m_catcher = nullptr;
    QList<QMetaObject::Connection> m_parentScroll;
    AppDropdownPlacement m_placement;
    bool m_anchorPressed = false;
    QPoint m_anchorOrigin;  // the anchor's place in its window when the menu opened
    QPoint m_menuOrigin;    // the menu's place for that anchor position
    // Entries can turn null one by one as their widgets are destroyed; check each before using it.
    QList<QPointer<QWidget>> m_followed;
};

} // namespace morvi
