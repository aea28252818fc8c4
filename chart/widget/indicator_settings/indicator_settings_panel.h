#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "core/indicator_renderer.h"
#include "core/qix_chart_style.h"
#include "widget/chart_color_picker.h"
#include "widget/chart_controls.h"
#include "widget/chart_form_controls.h"
#include "widget/indicator_settings/chart_text_widget.h"
#include "widget/indicator_settings/indicator_settings_texts.h"

namespace qix {

// Holds the reset hook of the panel on show; Reset is enabled while there is one.
class IndicatorSettingsActions final : public QObject
{
    Q_OBJECT
public:
    using Hook = std::function<void()>;
    explicit IndicatorSettingsActions(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    bool hasReset() const { return bool(m_hook); }
    const Hook& onReset() const { return m_hook; }
    const void* resetOwner() const { return m_owner; }
    // Stores the hook of `owner`; notifies when it differs from the present one.
    void setOnReset(Hook hook, const void* owner)
    {
        const bool same = owner == m_owner && bool(hook) == bool(m_hook);
        m_hook = std::move(hook);
        m_owner = m_hook ? owner : nullptr;
        if (!same)
            emit changed();
    }
    // Clears the hook when `owner` installed it (any owner when null).
    void clearOnReset(const void* owner = nullptr)
    {
        if (!m_hook || (owner && owner != m_owner))
            return;
        m_hook = {};
        m_owner = nullptr;
        emit changed();
    }
    // Runs the hook if one is installed.
    void reset()
    {
        if (m_hook) {
            auto hook = m_hook;
            hook();
        }
    }

signals:
    void changed();

private:
    Hook m_hook;
    const void* m_owner = nullptr;
};

struct IndicatorSettingsInputs
{
    IndicatorInstance instance;
    QixChartStylePtr style;
    std::function<void()> onChanged;
    QPointer<IndicatorSettingsActions> actions;
};

// Base of the settings panels: working values edited live into the renderer, a reset hook, and row builders.
class IndicatorSettingsPanel : public QWidget
{
    Q_OBJECT
public:
    ~IndicatorSettingsPanel() override;
    // New inputs: nothing is reloaded; the reset hook moves to new settings actions.
    void setInputs(IndicatorSettingsInputs inputs);
    const IndicatorSettingsInputs& inputs() const { return m_in; }
    virtual void resetDefaults() = 0;
    // Number of change-callback calls, for tests and diagnostics.
    int applyCount() const { return m_applyCount; }

    static std::optional<qint64> parseInteger(const QString& text);
    static std::optional<double> parseDecimal(const QString& text);
    // Shortest text that reads back the same, whole numbers with ".0".
    static QString decimalText(double value);
    // fraction × 100: no decimals when whole, else one.
    static QString percentText(double fraction);
    static QString numberText(double value);

protected:
    IndicatorSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent);
    // Call at the point of creation each panel's order asks for.
    void installReset();
    // Rebuilds every row from the working values (number fields keep their controllers).
    void redraw();
    virtual void build() = 0;
    // Calls the change callback.
    void notifyChanged();

    QString t(IndicatorSettingsTexts::Key key) const { return texts().text(key); }
    IndicatorSettingsTexts texts() const;
    const QixChartStyle& style() const { return *m_style; }
    const QixChartStylePtr& stylePtr() const { return m_style; }
    ChartTextController* newController(const QString& text);
    void disposeController(ChartTextController*& controller);

    // Row builders; rows are 12 apart, label in the left half, control in the right.
    void addRow(QWidget* left, QWidget* right, int gap = 0);
    void addTitle(const QString& text);
    void addWidgetRow(QWidget* row);
    ChartTextWidget* label(const QString& text, std::optional<QColor> color = std::nullopt) const;
    QWidget* switchLabel(bool value, std::function<void(bool)> onChanged, const QString& text);
    ChartCheckWidget* check(bool value, std::function<void(bool)> onChanged);
    ChartInputWidget* numberField(ChartTextController* controller, const QString& hint, ChartKeyboardType keyboard,
        std::function<void(const QString&)> onText, const QString& suffix = {});
    ChartColorPickerDropdown* colorSwatch(QColor color, std::function<void(QColor)> onPicked);
    // A field filling its space with a swatch 12 to its right.
    QWidget* fieldWithSwatch(QWidget* field, QWidget* swatch);
    // Left-aligned control inside its half.
    QWidget* leftAligned(QWidget* control);
    QWidget* body() const { return m_body; }

    template<typename T>
    ChartSelectWidget<T>* select(std::optional<T> value, QList<ChartMenuItem<T>> items,
        std::function<void(const T&)> onChanged, std::function<QString(const std::optional<T>&)> text)
    {
        auto* s = new ChartSelectWidget<T>(std::move(value), std::move(items), std::move(onChanged), std::move(text),
            QMargins(10, 6, 10, 6));
        return s;
    }

    IndicatorSettingsInputs m_in;

private:
    QixChartStylePtr m_style;
    QVBoxLayout* m_outer = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_rows = nullptr;
    int m_applyCount = 0;
};

} // namespace qix
