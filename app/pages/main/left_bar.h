/*
 * Declares the left tab strip, its buttons and their delayed tooltips. LeftBar creates one button
 * per entry of items() and gives it a tap callback that leads to the shared controller; the button
 * owns its icon, marker, fade and tooltip as child objects. The active state flows the other way,
 * from the controller through the bar to the buttons, so a button never marks itself.
 */
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "global/clock.h"

class QScrollArea;
class QVariantAnimation;

namespace morvi {

class IconWidget;
class MainController;

struct LeftNavigationItem
{
    // A translation key, not display text; the tooltip looks it up.
    QString labelKey;
    QString icon;
};

// The label beside a left-bar button; ignores the pointer.
class LeftBarTooltipBubble final : public QWidget
{
    Q_OBJECT
public:
    LeftBarTooltipBubble(const QString& label, QWidget* parent);
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

// Shows its button's label 300 ms after the pointer enters, 8 px right of the button.
class LeftBarTooltip final : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kShowDelayMs = 300;

    // labelKey is looked up when the tooltip shows.
    LeftBarTooltip(QWidget* button, QString labelKey);
    ~LeftBarTooltip() override;

    // True from the moment the bubble is created, not during the delay before it.
    bool isShown() const { return m_shown; }
    LeftBarTooltipBubble* bubble() const { return m_shown; }
    void scheduleTooltip();
    void removeTooltip();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTooltip();
    void place();

    // Guarded, because the timer callback may run when the button is no longer usable.
    QPointer<QWidget> m_button;
    QString m_labelKey;
    ScopedTimer m_timer;
    // Parented to the popup root and deleted by this object; null while no label is up.
    QPointer<LeftBarTooltipBubble> m_shown;
};

class LeftNavigationButton final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double hoverAmount READ hoverAmount WRITE setHoverAmount)
public:
    LeftNavigationButton(int tabIndex, const LeftNavigationItem& item, std::function<void()> onTap,
                         QWidget* parent = nullptr);

    // Fixed at construction; LeftBar compares it with the controller's index.
    int tabIndex() const { return m_index; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isHovered() const { return m_hovered; }
    IconWidget* icon() const { return m_icon; }
    QWidget* activeIndicator() const { return m_indicator; }
    LeftBarTooltip* tooltip() const { return m_tooltip; }
    double hoverAmount() const { return m_hoverAmount; }
    void setHoverAmount(double v);

    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateHover(bool on);

    int m_index;
    // May be empty, in which case a click does nothing.
    std::function<void()> m_onTap;
    bool m_active = false;
    bool m_hovered = false;
    // From 0 (no fill) to 1 (full hover fill). Kept between animations so a new fade can start
    // from it.
    double m_hoverAmount = 0;
    IconWidget* m_icon;
    QWidget* m_indicator;
    QVariantAnimation* m_anim;
    LeftBarTooltip* m_tooltip;
};

// The column of tab buttons on the left of the main window.
class LeftBar final : public QWidget
{
    Q_OBJECT
public:
    // Equal to the button height of 48, which makes the buttons square.
    static constexpr int kWidth = 48;
    static const QList<LeftNavigationItem>& items();

    explicit LeftBar(QWidget* parent = nullptr);

    // Returns nullptr for an index without a button.
    LeftNavigationButton* button(int index) const;
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncActive();

    // Owned by the service registry, so the bar checks it before each use in case it has gone.
    QPointer<MainController> m_controller;
    QScrollArea* m_scroll;
    // In tab order, so a button's position here equals its tabIndex(). The buttons belong to the
    // widget tree, not to this list.
    QList<LeftNavigationButton*> m_buttons;
};

} // namespace morvi
