#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace morvi {

class OutsidePressCatcher;
class TextWidget;

// The picked colour turned into the new draft: a swatch picked while the draft is
// fully transparent becomes opaque.
QColor resolveColorPickerDropdownValue(const QColor& current, const QColor& picked);

struct PaletteBand
{
    QString labelKey;
    qreal hue;
    qreal saturation;
};

class ColorPickerPalette final
{
public:
    ColorPickerPalette() = delete;
    static const QList<PaletteBand>& bands();
    // 120 colours: ten bands of twelve lightness steps, dark to light. Built once.
    static const QList<QColor>& colors();
    static QColor hslToRgb(qreal hue, qreal saturation, qreal lightness);
    // "Crimson 01" ... in the current language.
    static QString swatchName(int index);
    static QString colorCode(const QColor& c);
};

struct ColorPickerPanelGeometry
{
    qreal width = 0;
    qreal maxHeight = 0;
    qreal x = 0;
    qreal y = 0;
};

// The floating panel: header with the draft, the palette with an opacity slider, cancel / confirm.
class ColorPickerPanel final : public QWidget
{
    Q_OBJECT

public:
    ColorPickerPanel(const QColor& color, qreal maxWidth, qreal maxHeight, const QString& title,
                     const QString& confirmText, const QString& cancelText, std::function<void()> onCancel,
                     std::function<void(const QColor&)> onConfirm, std::function<void(const QColor&)> onDraftChanged,
                     QWidget* parent = nullptr);

    QColor draftColor() const { return m_draft; }
    // What the picker reports when a swatch is picked or the opacity slider moves.
    void pickerReported(const QColor& color);
    void pickSwatch(int index);
    void setOpacity(qreal alpha);
    void confirm();
    void cancel();
    QRect swatchRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // A swatch under the pointer shows its name.
    bool event(QEvent* event) override;

private:
    QRectF sliderRect() const;
    // The part between the header and the footer; the palette and the slider scroll inside it.
    QRectF pickerArea() const;
    int maxScroll() const;
    int swatchColumns() const;
    static int swatchColumnsFor(int width);
    QRectF headerRect() const;

    QColor m_draft;
    QString m_title;
    std::function<void()> m_onCancel;
    std::function<void(const QColor&)> m_onConfirm;
    std::function<void(const QColor&)> m_onDraftChanged;
    int m_selectedSwatch = -1;
    bool m_draggingSlider = false;
    int m_pickerHeight = 0;
    int m_scroll = 0;
};

struct ColorPickerDropdownOptions
{
    std::function<void(const QColor&)> onDraftChanged;
    std::function<QWidget*()> trigger;
    qreal triggerSize = 18;
    qreal triggerRadius = 4;
    qreal panelMaxWidth = 320;
    qreal panelMaxHeight = 520;
    QPointF panelOffset{0, 8};
    QString confirmText = QStringLiteral("confirm");
    QString cancelText = QStringLiteral("cancel");
};

// A colour square that opens the colour panel below itself.
class ColorPickerDropdown final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kShadow = 14;

    ColorPickerDropdown(const QColor& value, std::function<void(const QColor&)> onChanged, const QString& title,
                        ColorPickerDropdownOptions options = {}, QWidget* parent = nullptr);
    ~ColorPickerDropdown() override;

    static ColorPickerPanelGeometry placePanel(const QRectF& trigger, const QSizeF& window, qreal panelMaxWidth,
                                               qreal panelMaxHeight, const QPointF& offset);

    void setValue(const QColor& value);
    QColor value() const { return m_value; }
    bool isOpen() const { return m_isOpen; }
    ColorPickerPanel* panel() const { return m_panel; }
    void toggle();
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showOverlayPanel();

    QColor m_value;
    std::function<void(const QColor&)> m_onChanged;
    QString m_title;
    ColorPickerDropdownOptions m_options;
    QPointer<ColorPickerPanel> m_panel;
    OutsidePressCatcher* m_catcher = nullptr;
    QRect m_triggerRect;
    bool m_isOpen = false;
    bool m_ignoreNextToggle = false;
};

} // namespace morvi
