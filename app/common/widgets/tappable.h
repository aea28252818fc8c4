#pragma once

#include <functional>
#include <utility>

#include <QMouseEvent>
#include <QWidget>

namespace morvi {

// A widget of type Base that runs its action when a left click is released inside it.
// The remaining constructor arguments go to Base: Tappable<TextWidget>(onTap, key, style).
template <class Base = QWidget>
class Tappable : public Base
{
public:
    template <class... BaseArgs>
    explicit Tappable(std::function<void()> onTap, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...)
        , m_onTap(std::move(onTap))
    {
        this->setCursor(Qt::PointingHandCursor);
    }

protected:
    // Taking the press is what brings the release here (and keeps it from the widgets below).
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && m_onTap) {
            e->accept();
            return;
        }
        Base::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && this->rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace morvi
