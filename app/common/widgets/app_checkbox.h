#pragma once

#include <functional>
#include <optional>

#include <QMargins>
#include <QWidget>

#include "common/widgets/text_widget.h"

class QVariantAnimation;

namespace morvi {

// Labelled check box; the owner keeps the value and rebuilds with the new one.
class AppCheckbox final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool enabled = true;
        qreal size = 14;
        qreal spacing = 6;
        qreal borderRadius = 4;
        std::optional<TextStyle> textStyle;
        QMargins padding{0, 2, 0, 2};
    };

    AppCheckbox(bool value, std::function<void(bool)> onChanged, const QString& label, QWidget* parent = nullptr);
    AppCheckbox(bool value, std::function<void(bool)> onChanged, const QString& label, Options options,
                QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    void setEnabledState(bool enabled);
    bool hasLabel() const { return m_label != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    Options m_options;
    TextWidget* m_label = nullptr;
    QVariantAnimation* m_anim = nullptr;
    qreal m_checkedAmount;
};

// Two-segment switch with a sliding thumb (the spot/futures switch).
class AppSwitch final : public QWidget
{
    Q_OBJECT

public:
    AppSwitch(bool value, const QString& leftLabel, const QString& rightLabel, std::function<void()> onLeftTap,
              std::function<void()> onRightTap, qreal width = 180, qreal height = 26, QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    QRectF thumbRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_value;
    QString m_left;
    QString m_right;
    std::function<void()> m_onLeft;
    std::function<void()> m_onRight;
    qreal m_innerWidth;
    qreal m_height;
    qreal m_thumbPos;  // 0 = left, 1 = right
    QVariantAnimation* m_anim = nullptr;
};

// On/off switch at half size in the house colours; no callback means disabled.
class AppToggleSwitch final : public QWidget
{
    Q_OBJECT

public:
    AppToggleSwitch(bool value, std::function<void(bool)> onChanged, Qt::Alignment alignment = Qt::AlignLeft,
                    QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    bool isInteractive() const { return static_cast<bool>(m_onChanged); }
    QSize sizeHint() const override;
    // The layout size of the stock switch with a shrink-wrapped tap target.
    static constexpr QSize kStockSize{60, 40};
    // Where the half-size switch is drawn, placed about the alignment point.
    QRectF drawnRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    Qt::Alignment m_alignment;
};

} // namespace morvi
