#pragma once

#include <functional>
#include <typeindex>
#include <unordered_map>

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "widget/indicator_settings/indicator_settings_panel.h"

namespace qix {

// Renderer type to settings panel; looked up by the renderer's exact run-time type.
class IndicatorSettingsRegistry
{
public:
    using Builder = std::function<IndicatorSettingsPanel*(IndicatorSettingsInputs)>;
    // The panel for the instance's renderer, or null when its type has none.
    static IndicatorSettingsPanel* buildPanel(IndicatorSettingsInputs inputs);
    static bool hasPanel(const IndicatorRenderer& renderer);

private:
    static const std::unordered_map<std::type_index, Builder>& registry();
};

// The movable settings dialog of one indicator: title bar, name and description, the panel, Reset and Confirm.
class IndicatorSettingsDialog final : public QWidget
{
    Q_OBJECT
public:
    IndicatorSettingsDialog(IndicatorInstance instance, QixChartStylePtr style, std::function<void()> onChanged,
        std::function<void()> onClose, QWidget* parent = nullptr);
    ~IndicatorSettingsDialog() override;

    IndicatorSettingsActions* actions() const { return m_actions; }
    IndicatorSettingsPanel* panel() const { return m_panel; }
    ChartButtonWidget* resetButton() const { return m_reset; }
    ChartButtonWidget* confirmButton() const { return m_confirm; }
    ChartButtonWidget* closeButton() const { return m_close; }
    QWidget* titleBar() const { return m_titleBar; }
    QString title() const;
    QString subtitle() const;
    QPoint dragOffset() const { return m_dragOffset; }
    // Moves the dialog by `delta` from where it is.
    void dragBy(QPoint delta);
    // Size limits for a window: at most 420 wide and 70 % of its height.
    void fitTo(QSize window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildFooter();

    IndicatorInstance m_instance;
    QixChartStylePtr m_style;
    std::function<void()> m_onClose;
    IndicatorSettingsActions* m_actions;
    IndicatorSettingsPanel* m_panel = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_titleBar = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_holder = nullptr;
    QWidget* m_footer = nullptr;
    ChartButtonWidget* m_reset = nullptr;
    ChartButtonWidget* m_confirm = nullptr;
    ChartButtonWidget* m_close = nullptr;
    QPoint m_dragOffset;
    std::optional<QPoint> m_dragFrom;
};

// Opens the settings dialog over the window of `context`; `onClosed` runs once it is closed.
ChartOverlayDialog* showIndicatorSettingsDialog(QWidget* context, const IndicatorInstance& instance,
    std::function<void()> onChanged, QixChartStylePtr style, std::function<void()> onClosed = {});

} // namespace qix
