#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QRgb>
#include <QWidget>

class QScrollArea;
class QSpacerItem;

namespace morvi {

class AppTooltip;
class IconWidget;

// One control of the canvas toolbar: an icon and an optional label, tappable, with a tooltip built from a label
// key and the shortcut of its command. The execution style draws it in the raised 26 px box.
class BlueprintToolbarItem final : public QWidget
{
    Q_OBJECT
public:
    struct Spec
    {
        QString icon;
        qreal iconSize = 16;
        std::optional<QRgb> iconColor;
        QString labelKey;
        // Shown as typed, never looked up (the zoom level).
        QString plainLabel;
        QRgb labelColor = 0xFFB2B2B2;
        qreal labelPointSize = 11;  // pixels
        QString tooltipKey;
        QString commandId;
        bool execution = false;
        std::function<void()> onTap;
    };

    explicit BlueprintToolbarItem(Spec spec, QWidget* parent = nullptr);

    void setSpec(Spec spec);
    const Spec& spec() const { return m_spec; }
    void setTappable(bool tappable);
    bool isTappable() const { return m_tappable; }
    QString labelText() const;
    QString tooltipText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refreshTooltip();

    QString shownLabel() const;

    Spec m_spec;
    IconWidget* m_icon = nullptr;
    AppTooltip* m_tooltip = nullptr;
    bool m_tappable = true;
    bool m_hovered = false;
};

// The one-line strip above the canvas: the breadcrumb, New, Open, Save, the board switch, the zoom controls and
// the connection display modes in a group that scrolls sideways when narrow, then the backtest and debug buttons
// kept at the right edge. Rebuilt from the editor's state whenever a value it shows changes.
class BlueprintCanvasToolbar final : public QWidget
{
    Q_OBJECT
public:
    explicit BlueprintCanvasToolbar(QWidget* parent = nullptr);

    void refresh();
    BlueprintToolbarItem* item(const QString& name) const;
    QScrollArea* scrollGroup() const { return m_scroll; }
    QWidget* executionGroup() const { return m_execution; }

    // The three faces of the backtest button, first match wins: paused, launching or running, idle.
    enum class BacktestFace { paused, running, idle };
    static BacktestFace backtestFace(bool paused, bool launching, bool running);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    BlueprintToolbarItem* add(const QString& name, BlueprintToolbarItem::Spec spec, QWidget* row);
    void addSeparator(QWidget* row);

    QScrollArea* m_scroll = nullptr;
    QWidget* m_execution = nullptr;
    std::vector<std::pair<QString, BlueprintToolbarItem*>> m_items;
};

// The 2 s "saved" notice over the canvas viewport's top-left corner; at most one at a time.
class BlueprintCanvasSaveNotice final
{
public:
    static void show(QWidget* viewport);
    static void hide();
    static QWidget* current();
    // Where the notice goes in an overlay of the given size, for a viewport at `viewportTopLeft` in it.
    static QRect placement(QPoint viewportTopLeft, int viewportWidth, QSize overlay);
};

// Asks for a name (blank gives the translated default) and creates the blueprint when confirmed.
void showCreateBlueprintDialog(QWidget* context, std::optional<QString> loadingMessageKey);

// Saves the active blueprint and shows the notice over the canvas of `page`'s window when it was written.
void saveActiveBlueprintFromToolbar(QWidget* page);

// Whether the focus is in a text field (a line, a text area, a spin box or an editable list).
bool isBlueprintTextEditingFocused();

// Keeps the save key to one save per press and away from text fields, for the keys that reach `area`.
void guardBlueprintSaveKey(QWidget* area);

// Hands the ten "blueprint_toolbar" commands their handlers; `context` is the page the dialogs open over.
void registerBlueprintToolbarShortcutHandlers(QWidget* context);

} // namespace morvi
