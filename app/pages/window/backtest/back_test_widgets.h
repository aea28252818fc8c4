#pragma once

#include <QBasicTimer>

#include <QTimeZone>

#include <QPointer>
#include <QScrollArea>
#include <QHash>
#include <QWidget>

#include "pages/window/backtest/back_test_controller.h"

class QLabel;
class QSlider;
class QStackedWidget;
class QTextBrowser;
class QToolButton;
class QHBoxLayout;

namespace morvi {

class AppTable;
class InputWidget;
class SelectWidget;
class AppDatePickerChip;

// Texts and colours of the result figures.
namespace BacktestFigureText {
// Green above 0, red below, white for a value that shows as 0 with two decimals.
QRgb signColor(double value);
QRgb sideColor(const QString& side);
QString formatNumber(double value, const QString& suffix = {});
QString format(double value, int decimals, const QString& suffix = {});
// Net profit and cumulative return: "500.5 (12.35%)".
QString netProfitText(double netProfit, double roiPct);
// The width of the first figure: the wider of title and value, plus 6, within 138..260.
double measureMetricWidth(const QString& titleKey, const QString& value);
} // namespace BacktestFigureText

// One figure of the toolbar: grey title over a right-aligned value.
class BacktestMetricCard final : public QWidget
{
    Q_OBJECT
public:
    BacktestMetricCard(const QString& titleKey, QWidget* parent = nullptr);
    void setValue(const QString& value, QRgb color, double width);
    QString valueText() const { return m_value; }
    QRgb valueColor() const { return m_color; }
    QString titleKey() const { return m_titleKey; }

    static constexpr int kTooltipDelayMs = 300;
    static constexpr int kTooltipShowMs = 3000;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QBasicTimer m_tipTimer;
    QString m_titleKey;
    QString m_value;
    QRgb m_color = 0xFFFFFFFF;
};

// The row under the title bar: chart styles, zoom, playback controls and the result figures.
class BacktestToolbar final : public QWidget
{
    Q_OBJECT
public:
    explicit BacktestToolbar(BackTestController* controller, QWidget* parent = nullptr);

    QToolButton* playButton() const { return m_play; }
    QToolButton* replayButton() const { return m_replay; }
    QSlider* slider() const { return m_slider; }
    const QList<BacktestMetricCard*>& metrics() const { return m_metrics; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshStyles();
    void layoutParts();

    QPointer<BackTestController> m_controller;
    QScrollArea* m_left = nullptr;
    QScrollArea* m_right = nullptr;
    QList<QToolButton*> m_styleButtons;
    QToolButton* m_play = nullptr;
    QToolButton* m_replay = nullptr;
    QSlider* m_slider = nullptr;
    QList<BacktestMetricCard*> m_metrics;
    bool m_sliderDragging = false;
};

// The strip of the three result tabs with its bottom line open under the selected tab.
class BacktestTabStrip final : public QWidget
{
    Q_OBJECT
public:
    explicit BacktestTabStrip(BackTestController* controller, QWidget* parent = nullptr);
    static double measureTabWidth(const QString& labelKey);
    QRectF tabRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<BackTestController> m_controller;
};

// The trade, history and log tabs.
class BacktestTabContent final : public QWidget
{
    Q_OBJECT
public:
    explicit BacktestTabContent(BackTestController* controller, QWidget* parent = nullptr);
    static constexpr int kTradeCardMinWidth = 168;

    AppTable* positionsTable() const { return m_positions; }
    AppTable* historyTable() const { return m_history; }
    QTextBrowser* logView() const { return m_log; }
    const QList<QLabel*>& tradeFigures() const { return m_tradeValues; }

    // Rows of the tables, for the view and the checks.
    static std::vector<Json> historyRows(const std::vector<BlueprintOrderRecord>& records);
    static std::vector<Json> positionRows(const BlueprintBacktestRuntimeSnapshot& snapshot, const QString& symbol,
                                          const std::vector<BlueprintOrderRecord>& records, const QString& marketType,
                                          double leverage);

private:
    void refreshTrade();
    void fitTradeCards();
    void refreshHistory();
    void refreshLog();
    void showTab();

    QPointer<BackTestController> m_controller;
    QStackedWidget* m_stack = nullptr;
    AppTable* m_positions = nullptr;
    AppTable* m_history = nullptr;
    QTextBrowser* m_log = nullptr;
    QWidget* m_logEmpty = nullptr;
    QStackedWidget* m_logStack = nullptr;
    QList<QLabel*> m_tradeValues;
    QWidget* m_tradeStrip = nullptr;
};

// The parameters of the run, one control per row.
class BacktestParametersPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit BacktestParametersPanel(BackTestController* controller, QWidget* parent = nullptr);
    static QStringList resolveSymbolOptions(const QList<Json>& catalog, const QString& ownSymbol);
    // The time zone of the app's settings, and the first and last millisecond of a day in a zone.
    static QTimeZone appTimeZone();
    static qint64 startOfDayMs(const QDate& day, const QTimeZone& zone);
    static qint64 endOfDayMs(const QDate& day, const QTimeZone& zone);
    void setRowWidth(int width);
    InputWidget* capitalInput() const { return m_capital; }
    InputWidget* feeInput() const { return m_fee; }
    QWidget* leverageRow() const { return m_leverageRow; }
    // The reason shown under a number field while its typed text is refused (hidden otherwise).

private:
    void refresh();
    QList<struct AppDropdownItem> items(const QStringList& options, const QString& current,
                                        const std::function<QString(const QString&)>& display = {}) const;

    QPointer<BackTestController> m_controller;
    SelectWidget* m_symbol = nullptr;
    SelectWidget* m_market = nullptr;
    SelectWidget* m_interval = nullptr;
    SelectWidget* m_direction = nullptr;
    QWidget* m_leverageRow = nullptr;
    InputWidget* m_leverage = nullptr;
    InputWidget* m_capital = nullptr;
    InputWidget* m_fee = nullptr;
    AppDatePickerChip* m_start = nullptr;
    AppDatePickerChip* m_end = nullptr;
    QList<QWidget*> m_rows;
    // The reason under each number field while its typed text is refused.
};

// The workspace: parameters panel, the 1 px divider with its 6 px drag handle, and the chart over the tabs.
class BacktestWorkspace final : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kMinPanelWidth = 180;
    static constexpr double kRightRoom = 360;

    BacktestWorkspace(BackTestController* controller, QWidget* chartArea, QWidget* parent = nullptr);
    static double maxPanelWidth(double workspaceWidth);
    static double shownPanelWidth(double stored, double workspaceWidth);
    // The stored width after a drag of dx; unchanged when the clamp leaves it where it was.
    static std::optional<double> resizedPanelWidth(double stored, double dx, double workspaceWidth);

    QWidget* handle() const { return m_handle; }
    QWidget* panel() const { return m_panelScroll; }
    BacktestTabContent* tabs() const { return m_tabs; }
    BacktestParametersPanel* parameters() const { return m_parameters; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<BackTestController> m_controller;
    QScrollArea* m_panelScroll = nullptr;
    BacktestParametersPanel* m_parameters = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_right = nullptr;
    QWidget* m_handle = nullptr;
    BacktestTabContent* m_tabs = nullptr;
    double m_dragLastX = 0;
    bool m_dragging = false;
};

} // namespace morvi
