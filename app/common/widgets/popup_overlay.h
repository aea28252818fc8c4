#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class QMouseEvent;
class QPainter;

namespace morvi {

// Identity of one press: its copies handed on to parent widgets share it.
struct PressKey
{
    quint64 timestamp = 0;
    QPointF global;
    int button = 0;
    bool valid = false;
};
// True once per press (false for the copies delivered to parents).
bool isNewPress(const QMouseEvent* event, PressKey& last);

// The full-window catcher of a pop-up: sees every mouse press of the application
// before it is delivered, reports it, and always lets it pass on.
class OutsidePressCatcher final : public QObject
{
public:
    // onPress(global position, the press fell inside one of the given pop-up widgets).
    OutsidePressCatcher(QObject* owner, std::function<void(QPoint, bool insidePopup)> onPress);
    ~OutsidePressCatcher() override;
    void addPopup(QWidget* popup) { m_popups.append(popup); }
    void clearPopups() { m_popups.clear(); }
    // Stops reporting at once and deletes itself later (safe inside its own report).
    void disarm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QPoint, bool)> m_onPress;
    QList<QPointer<QWidget>> m_popups;
    PressKey m_last;
    bool m_armed = false;
};

// A pop-up panel placed in its window's root (a child of the top-level widget, raised).
class PopupPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PopupPanel(QWidget* window);
    static QWidget* rootOf(const QWidget* w);
    // A rectangle of `w` in the coordinates of its window root.
    static QRect rectInRoot(const QWidget* w);
};

// The shadow (and fill) drawn around a pop-up panel. It sits just under the panel, follows it,
// and never takes the pointer: presses beside the panel reach what lies beneath.
class PopupShadow final : public QWidget
{
public:
    PopupShadow(QWidget* panel, int margin, std::function<void(QPainter&, const QRectF& panelRect)> paint);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void follow();

    QPointer<QWidget> m_panel;
    int m_margin;
    std::function<void(QPainter&, const QRectF&)> m_paint;
};

} // namespace morvi
