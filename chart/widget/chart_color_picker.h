#pragma once

#include <functional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QMouseEvent>
#include <QWidget>

#include "core/qix_chart_style.h"

class QLabel;

namespace qix {

class ChartButtonWidget;

// "#" and the eight upper-case hexadecimal digits of the ARGB value.
QString formatChartColor(QRgb color);

struct ChartPaletteSwatch
{
    QRgb color;
    QString name;
};

// The 120 swatches of the colour panel: 10 bands of 12 lightness steps.
class ChartColorPickerPalette
{
public:
    static const QList<QRgb>& colors(); // built once per process
    // Names follow the texts: "<color> <band>-<position, two digits>".
    static QList<ChartPaletteSwatch> customColorSwatchesAndNames(const QixChartLocalizations& texts);
    static QRgb fromHsl(double hueDegrees, double saturation, double lightness);
    static constexpr int kBands = 10;
    static constexpr int kPerBand = 12;
};

// A palette page of named swatches with a mark on the selected one.
class ChartPalettePicker final : public QWidget
{
    Q_OBJECT
public:
    ChartPalettePicker(QString pageLabel, QList<ChartPaletteSwatch> swatches, QRgb selected, QRgb accent,
        std::function<void(QRgb)> onChanged, QWidget* parent = nullptr);
    void setSelected(QRgb color);
    QRgb selected() const { return m_selected; }
    // Swatch under a point of the widget, or -1.
    int swatchAt(QPoint pos) const;
    QRect swatchRect(int index) const;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    double cell() const;

    QString m_pageLabel;
    QList<ChartPaletteSwatch> m_swatches;
    QRgb m_selected;
    QRgb m_accent;
    std::function<void(QRgb)> m_onChanged;
    int m_hover = -1;
};

// The floating colour panel: header with the draft colour, the palette, and Close / Confirm.
class ChartColorPickerPanel final : public QWidget
{
    Q_OBJECT
public:
    ChartColorPickerPanel(QRgb color, std::function<void(QRgb)> onConfirm, std::function<void()> onClose,
        const QixChartStyle& style, QSize maxSize, QWidget* parent);
    QRgb draftColor() const { return m_draft; }
    void setDraftColor(QRgb color);
    // A new colour from the owner resets the draft.
    void resetColor(QRgb color);
    ChartPalettePicker* picker() const { return m_picker; }
    ChartButtonWidget* closeButton() const { return m_close; }
    ChartButtonWidget* confirmButton() const { return m_confirm; }
    // Largest panel for a window size: width in 240..360, height in 300..520.
    static QSize panelSizeFor(QSize window, QSize largest = {360, 520});

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QRgb m_draft;
    ChartPalettePicker* m_picker = nullptr;
    QWidget* m_swatch = nullptr;
    QLabel* m_code = nullptr;
    ChartButtonWidget* m_close = nullptr;
    ChartButtonWidget* m_confirm = nullptr;
};

// A trigger that opens the colour panel centred below it; a press outside closes it without a change.
class ChartColorPickerDropdown final : public QWidget
{
    Q_OBJECT
public:
    ChartColorPickerDropdown(QRgb color, std::function<void(QRgb)> onChanged, QixChartStylePtr style, QWidget* child,
        double panelWidth = 360, double panelHeight = 520, QWidget* parent = nullptr);
    ~ChartColorPickerDropdown() override;

    QRgb color() const { return m_color; }
    void setColor(QRgb color);
    bool isOpen() const { return m_panel != nullptr; }
    ChartColorPickerPanel* panel() const { return m_panel; }
    void open();
    void close();
    void toggle() { isOpen() ? close() : open(); }
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRgb m_color;
    std::function<void(QRgb)> m_onChanged;
    QixChartStylePtr m_style;
    QPointer<QWidget> m_child;
    QSize m_largest;
    QPointer<ChartColorPickerPanel> m_panel;
};

} // namespace qix
