#pragma once

#include <functional>
#include <utility>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "common/trading/chart_window_model.h"
#include "pages/home/home_controller.h"
#include "widget/qix_chart_widget.h"

namespace morvi {

class ChartWindowBoard;
class TextWidget;
class IconWidget;
class ButtonWidget;
class LoadingBar;
class ChartHistoryLoadingBadge;
struct MountChartTarget;

// Texts of a panel header.
QString chartPanelTitle(const ChartWindowModel& model);
QString chartIntervalLabel(const QString& interval);
// Quick-trade reference price: the last price when positive, else the last close, else 0.
double chartReferencePrice(const ChartWindowModel& model);
// A panel's drop shadow (black at 25 %, 4 down, blur 8), painted by the board under the panel at `panel`.
QRect chartPanelShadowRect(const QRect& panel);
qreal chartPanelCornerRadius();
void paintChartPanelShadow(QPainter& p, const QRect& panel);

// The header of a board panel: icon, title, contract tag, interval and four buttons; drags move
// the panel.
class ChartPanelHeader final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    ChartPanelHeader(ChartWindowBoard* board, ChartWindowModelPtr model, QWidget* parent);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    ButtonWidget* button(int index) const { return m_buttons.value(index); }
    QString titleText() const;
    QString intervalText() const;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyColors();
    QPointer<ChartWindowBoard> m_board;
    ChartWindowModelPtr m_model;
    bool m_active = false;
    bool m_dragging = false;
    IconWidget* m_icon = nullptr;
    TextWidget* m_title = nullptr;
    TextWidget* m_tag = nullptr;
    IconWidget* m_arrow = nullptr;
    TextWidget* m_interval = nullptr;
    QList<ButtonWidget*> m_buttons;
};

// One chart of the board: frame, header and the chart component built from its model.
class ChartPanel final : public QWidget
{
    Q_OBJECT
public:
    ChartPanel(ChartWindowBoard* board, ChartWindowModelPtr model, QWidget* parent);
    ~ChartPanel() override;

    const ChartWindowModelPtr& model() const { return m_model; }
    ChartPanelHeader* header() const { return m_header; }
    qix::QixChartWidget* chart() const { return m_chart; }
    // What the body shows: "loading", "empty" or "chart".
    QString bodyState() const;
    int paintCount() const { return m_paints; }
    void setActive(bool active);
    void refreshCursor();
    void setInputEnabled(bool enabled);
    // Rebuilds the chart's parameters from the model.
    void syncChart();
    qix::QixChartWidgetParams buildChartParams() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void layoutBody();
    // The frame, body and shadow over `region`, in the panel's coordinates.
    void paintFrame(QPainter& p, const QRegion& region) const;
    void paintChartBackdrop(QPainter& p, const QRegion& region) const;
    void drawChartBackdrop(QPainter& p, const QRegion& region) const;
    void syncBody();
    // A change of the live quick prices alone updates the chart's pads only.
    void scheduleSync(bool quickPricesOnly = false);
    std::pair<double, double> quickPrices() const;
    // The chart's parameters without the handlers, and the handlers.
    qix::QixChartWidgetParams chartLook() const;
    void addChartHandlers(qix::QixChartWidgetParams& p) const;
    void openContextMenu(QPoint globalPos);
    // The panel's chart as the mount badge and the blueprint drop read it.
    std::function<MountChartTarget()> mountTarget() const;
    QRect bodyRect() const;
    // The part of the body that is plain background, away from the frame.
    QRect plainBodyRect() const;
    bool maximized() const { return m_model->isMaximized().value(); }

    QPointer<ChartWindowBoard> m_board;
    ChartWindowModelPtr m_model;
    ChartPanelHeader* m_header = nullptr;
    QWidget* m_loading = nullptr;
    TextWidget* m_loadingTitle = nullptr;
    LoadingBar* m_loadingBar = nullptr;
    TextWidget* m_empty = nullptr;
    QWidget* m_chartFrame = nullptr;
    qix::QixChartWidget* m_chart = nullptr;
    QWidget* m_chartGuard = nullptr;
    QWidget* m_overlay = nullptr;
    ChartHistoryLoadingBadge* m_historyBadge = nullptr;
    QList<QWidget*> m_bands;
    // What lies under the whole chart, as drawn for the chart's place and the panel's size and state: the live
    // strips show it again from here.
    struct BackdropKey
    {
        QRect chart;
        QSize panel;
        bool maximized = false;
        bool chartBody = false;
        qreal dpr = 0;
        QImage::Format format = QImage::Format_Invalid;
        bool operator==(const BackdropKey&) const = default;
    };
    mutable QImage m_backdrop;
    mutable BackdropKey m_backdropKey;
    // What the last layout of the body was made for: a resync that finds the same lays nothing out again.
    struct BodyLayout
    {
        QSize panel;
        bool maximized = false;
        const QWidget* chart = nullptr;
        qsizetype children = 0;
        const QObject* topChild = nullptr;
        bool operator==(const BodyLayout&) const = default;
    };
    BodyLayout bodyLayout() const;
    BodyLayout m_bodyLayout;
    bool m_syncQueued = false;
    bool m_syncAll = false;
    mutable QPair<QString, QString> m_intervalName;
    bool m_resizing = false;
    int m_paints = 0;
};

} // namespace morvi
