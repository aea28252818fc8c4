#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

namespace morvi {

class OutsidePressCatcher;
class ContextMenuPanel;

// One row of a context menu. Icons are SVG asset names ("assets/svg/check.svg").
struct ContextMenuItem
{
    QString label;
    QString id;
    std::function<void()> onTap;
    QString leading;
    QString icon;
    // The icon's colour instead of the menu's text colour (also while hovered).
    std::optional<QRgb> iconColor;
    // The icon's side in px, centred where a 13 px icon sits; 13 when none.
    std::optional<qreal> iconSize;
    QString checkedIcon;
    bool checked = false;
    QString shortcut;
    QString trailing;
    // A filled 6-px dot of this colour in the trailing slot, shown at all times.
    std::optional<QRgb> trailingDot;
    QString hoverTrailing;
    std::function<void()> onHoverTrailingTap;
    QList<ContextMenuItem> children;
    bool isDivider = false;

    static ContextMenuItem divider()
    {
        ContextMenuItem d;
        d.isDivider = true;
        return d;
    }
};

struct ContextMenuHostOptions
{
    qreal minWidth = 140;
    qreal maxWidth = 230;
    qreal itemHeight = 36;
    QPointF offset{5, -20};
    bool activateWindowOnShow = true;
    bool showIcons = true;
};

// Window activation through the window chrome services; unset hooks fall back to Qt.
struct ContextMenuWindowHooks
{
    std::function<bool(qint64 viewId)> activateWindowByViewId;  // true on success
    std::function<void()> focusCurrentWindow;
};

struct ContextMenuPlacement
{
    qreal x = 0;
    qreal y = 0;
    qreal height = 0;
    bool scrolls = false;
};

// The application's context menu: shown next to the pointer in the window; one open at a time.
class ContextMenuHost final : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kDividerHeight = 13;
    // Room around a panel for its shadow; it takes no pointer events.
    static constexpr int kShadowMargin = 32;

    ContextMenuHost(QWidget* child, ContextMenuHostOptions options = {}, QWidget* parent = nullptr);
    ~ContextMenuHost() override;

    static ContextMenuHost* openHost();
    static void setWindowHooks(ContextMenuWindowHooks hooks);

    static qreal estimateHeight(const QList<ContextMenuItem>& items, qreal itemHeight);
    static ContextMenuPlacement placeMenu(const QPointF& pointer, const QSizeF& overlay, qreal maxWidth,
                                          const QList<ContextMenuItem>& items, qreal itemHeight,
                                          const QPointF& offset);
    static ContextMenuPlacement placeSubMenu(const QRectF& row, const QSizeF& overlay, qreal maxWidth,
                                             const QList<ContextMenuItem>& items, qreal itemHeight);
    static std::optional<int> hitTestMenuIndex(const QList<ContextMenuItem>& items, qreal y, qreal itemHeight);

    // Opens the menu at a global pointer position (after activating the window when needed).
    void showAt(const QPoint& globalPos, QList<ContextMenuItem> items);
    void close();

    bool isMenuOpen() const;
    bool hasSubMenu() const;
    std::optional<int> hoveredIndex() const { return m_hoveredIndex; }
    std::optional<int> subHoveredIndex() const { return m_subHoveredIndex; }
    QRect menuRect() const;
    QRect subMenuRect() const;
    // The pressable hover trailing view of the hovered row, while it is shown.
    QWidget* hoverTrailingView(bool sub) const;
    bool windowFocused() const { return m_windowFocused; }
    const ContextMenuHostOptions& options() const { return m_options; }

    // Row interaction, also used by the panels.
    void hoverByPosition(bool sub, qreal y);
    void setHovered(bool sub, std::optional<int> index);
    void activateRow(bool sub, int index, bool onPress);
    void pressHoverTrailing(bool sub, int index);
    const QList<ContextMenuItem>& itemsOf(bool sub) const { return sub ? m_subItems : m_items; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishShow(int requestId, QPoint globalPos, QList<ContextMenuItem> items);
    void openSubMenu(int index);
    void closeSubMenu();
    qint64 viewId() const;

    ContextMenuHostOptions m_options;
    int m_showRequestId = 0;
    QPointer<ContextMenuPanel> m_menu;
    QPointer<ContextMenuPanel> m_subMenu;
    QList<ContextMenuItem> m_items;
    QList<ContextMenuItem> m_subItems;
    int m_subParent = -1;
    std::optional<int> m_hoveredIndex;
    std::optional<int> m_subHoveredIndex;
    bool m_windowFocused = false;
    bool m_trailingPressed = false;
    std::optional<QPoint> m_openPointerPosition;
    std::optional<QPointF> m_menuPosition;
    OutsidePressCatcher* m_catcher = nullptr;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace morvi
