#pragma once

#include <functional>

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace morvi {

class ColorPickerPanel;
class OutsidePressCatcher;


// The 26 x 26 colour trigger: an 18 x 18 swatch of the colour (a fully transparent colour
// shows the no-entry sign on a dark border). A press opens the picker panel below it;
// every colour the panel reports, while choosing and on confirming, goes to onChanged.
class ColorPickerDropdown final : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString title = QStringLiteral("choose_color");
        QString confirmText = QStringLiteral("confirm");
        QString cancelText = QStringLiteral("cancel");
    };

    ColorPickerDropdown(QColor color, std::function<void(QColor)> onChanged, QWidget* parent = nullptr);
    ColorPickerDropdown(QColor color, std::function<void(QColor)> onChanged, Options options,
                        QWidget* parent = nullptr);
    ~ColorPickerDropdown() override;

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool showsNoEntry() const { return m_color.alpha() == 0; }

    void openPicker();
    // cancelled: report the colour held when the panel opened.
    void closePicker(bool cancelled);
    bool isPickerOpen() const { return m_panel != nullptr; }
    ColorPickerPanel* panel() const { return m_panel; }

    QSize sizeHint() const override { return QSize(26, 26); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void report(const QColor& color);

    QColor m_color;
    QColor m_colorAtOpen;
    std::function<void(QColor)> m_onChanged;
    Options m_options;
    QPointer<ColorPickerPanel> m_panel;
    OutsidePressCatcher* m_catcher = nullptr;
    bool m_hover = false;
};

// The picker's panel: saturation/value field, hue and alpha strips, hexadecimal field, a row of
// preset colours, Cancel and Confirm.
class ColorPickerPanel final : public QWidget
{
    Q_OBJECT
public:
    ColorPickerPanel(QColor color, const ColorPickerDropdown::Options& options, QWidget* parent);

    QColor color() const { return m_color; }
    void setColor(const QColor& color, bool fromHexField = false);
    QWidget* confirmButton() const { return m_confirm; }
    QWidget* cancelButton() const { return m_cancel; }
    static const QList<QRgb>& presets();

signals:
    void colorChanged(const QColor& color);
    void confirmed();
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    double m_hue = 0;
    QWidget* m_field = nullptr;
    QWidget* m_hueStrip = nullptr;
    QWidget* m_alphaStrip = nullptr;
    QLineEdit* m_hex = nullptr;
    QWidget* m_confirm = nullptr;
    QWidget* m_cancel = nullptr;

};

} // namespace morvi
