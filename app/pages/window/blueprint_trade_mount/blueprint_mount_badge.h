#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"

class QVariantAnimation;

namespace morvi {

// The chart a badge or a drop target belongs to, read when it is needed.
struct MountChartTarget
{
    QString symbol;
    QString marketType;
    QString interval;
    // The home board's key of its chart panel; empty for other charts.
    QString sourceChartWindowKey;
};
using MountChartTargetSource = std::function<MountChartTarget()>;

// The blueprint mounted on a chart's symbol and market for the current account: a dot (green while it runs) and
// its name. A tap opens the mount's editor on its parameters. No matching mount: no size.
class ChartMountedBlueprintBadge final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 220;
    static constexpr int kHeight = 14;
    static constexpr int kResizeMs = 140;
    static constexpr int kTooltipDelayMs = 500;

    explicit ChartMountedBlueprintBadge(MountChartTargetSource target, QWidget* parent = nullptr);

    const std::optional<BlueprintTradeMount>& mount() const { return m_mount; }
    // Looks at the mounts and the account again.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The size the badge settles at once a size change has played.
    QSize targetSize() const;
    bool resizing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void openEditor();
    // Keeps the overlay it sits in as wide as what it holds, right edge kept.
    void fitParent();

    MountChartTargetSource m_target;
    std::optional<BlueprintTradeMount> m_mount;
    bool m_quitting = false;
    QVariantAnimation* m_resize = nullptr;
    QTimer m_tooltip;
};

// Lets a blueprint be dragged onto a chart: a hint while it hovers, the mount window for that chart on drop.
// Installed on the chart widget, which it leaves unchanged otherwise.
class BlueprintTradeMountDropTarget final : public QObject
{
    Q_OBJECT
public:
    static BlueprintTradeMountDropTarget* install(QWidget* chart, MountChartTargetSource target);

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool isHintShown() const;

private:
    BlueprintTradeMountDropTarget(QWidget* chart, MountChartTargetSource target);
    void setHint(bool shown);

    QPointer<QWidget> m_chart;
    MountChartTargetSource m_target;
    QPointer<QWidget> m_hint;
};

// The drop's checks (market, account, compile) and then the mount window for the chart, symbol locked.
QCoro::Task<void> openBlueprintTradeMountFromDrop(QPointer<QWidget> context, QString marketType, QString blueprintId,
                                                  QString interval, QString sourceChartWindowKey, QString symbol);

} // namespace morvi
