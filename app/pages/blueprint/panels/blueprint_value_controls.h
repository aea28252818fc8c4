#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "blueprint_core/models/node_schema.h"
#include "global/json.h"

class QLabel;
class QScrollArea;
class QHBoxLayout;
class QVariantAnimation;

namespace morvi {

class AppDropdown;
class AppToggleSwitch;
class ColorPickerDropdown;
class InputWidget;

namespace blueprint_panels {

constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kMuted = 0xFF808080;
constexpr QRgb kGrey = 0xFFB2B2B2;
constexpr QRgb kLight = 0xFFE6E6E6;
constexpr QRgb kBorder = 0xFF3A3A3A;
constexpr QRgb kFieldFill = 0xFF262626;

// Strategy colour texts: trimmed, upper-cased, "0X" and then "#" dropped; six hex digits are opaque, exactly
// eight are alpha, red, green, blue. Anything else is no colour.
std::optional<QColor> parseBlueprintColorText(const QString& text);
std::optional<QColor> parseBlueprintColorValue(const Json& value);
// "#AARRGGBB" in upper-case digits.
QString formatBlueprintColorValue(const QColor& color);
// A text parameter whose key holds "color" or whose label holds "颜色".
bool isBlueprintColorParam(const BlueprintParamSchema& param);
// "2.50" -> "2.5", "3.0" -> "3"; texts with an exponent or without "." unchanged.
QString trimBlueprintTrailingZeros(const QString& text);
// Known marker shape names (the "_sharp" icons).
bool isBlueprintShapeIconName(const QString& name);

QString formatBlueprintParamDisplayText(const BlueprintParamSchema& param, const Json& value);
std::optional<QString> resolveBlueprintShapeGlyph(const QString& option);
QString resolveBlueprintOptionDisplayText(const BlueprintParamSchema& param, const QString& option);
QString resolveBlueprintOptionNote(const BlueprintParamSchema& param, const QString& option);
QString resolveBlueprintGenericParamDescription(const BlueprintParamSchema& param);
QString resolveBlueprintParamHelpText(const BlueprintParamSchema& param, const QString& valueText);
QColor resolveBlueprintEditorColor(const BlueprintParamSchema& param, const Json& value);
// The value a select editor shows: the shown text when it is an option, else the first option (or "").
QString resolveShownSelectValue(const BlueprintParamSchema& param, const QString& shown);
// The text a tile's help line is computed from: select and boolean values as the editor shows them.
QString resolveEffectiveValueText(const BlueprintParamSchema& param, const QString& shown);
// A vertically scrolling area of the panels' look (thin bar, transparent background).
QScrollArea* panelScrollArea(QWidget* content = nullptr);
// A small label of the panels' look.
QLabel* panelLabel(const QString& text, QRgb color, qreal size, int weight = 400, QWidget* parent = nullptr);

// One line cut with an ellipsis at whatever width it gets.
class ElidedLabel final : public QWidget
{
    Q_OBJECT
public:
    ElidedLabel(QString text, QRgb color, qreal size, int weight = 400, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QRgb m_color;
};

// A text wrapped into at most a number of lines in its width, the last one cut with an ellipsis.
class LinesLabel final : public QWidget
{
    Q_OBJECT
public:
    LinesLabel(QString text, QRgb color, qreal size, int maxLines, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    // The lines the text shows as in a width.
    static QStringList layOut(const QString& text, const QFont& font, qreal width, int maxLines);
    QStringList shownLines() const { return layOut(m_text, font(), width(), m_maxLines); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QRgb m_color;
    int m_maxLines;
};

// A 32 px field that opens a menu of option texts below (or above) itself.
class RuntimeDropdownField final : public QWidget
{
    Q_OBJECT
public:
    struct Item
    {
        QString value;
        QString text;
        QString note;
        bool shapeIcon = false;
    };
    RuntimeDropdownField(std::optional<QString> value, QString displayText, QList<Item> items,
                         std::function<void(const QString&)> onChanged, bool enabled = true, bool shapePreview = false,
                         QWidget* parent = nullptr);
    ~RuntimeDropdownField() override;

    static constexpr int kTurnMs = 180;

    bool isOpen() const { return m_open; }
    // How far the arrow has turned towards its open position, 0 .. 1.
    qreal arrowTurn() const { return m_turn; }
    bool arrowTurning() const;
    std::optional<QString> value() const { return m_value; }
    QString displayText() const { return m_displayText; }
    // Opens the menu as a click does.
    void openMenu();
    // Chooses an entry as a click on the open menu's row does.
    void choose(int index);
    AppDropdown* dropdown() const { return m_dropdown; }

private:
    void paintFace(QWidget* face);
    std::optional<QString> m_value;
    QString m_displayText;
    QList<Item> m_items;
    std::function<void(const QString&)> m_onChanged;
    bool m_enabled = true;
    bool m_shapePreview = false;
    bool m_open = false;
    qreal m_turn = 0;
    QVariantAnimation* m_turnAnimation = nullptr;
    AppDropdown* m_dropdown = nullptr;
    QWidget* m_face = nullptr;
};

// The select editor both callers build: "No available options" without options, else the dropdown field.
QWidget* buildBlueprintSelectEditor(const BlueprintParamSchema& param, const QString& shown,
                                    std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

// A colour swatch, the colour text and a clear button; a tap opens the colour picker.
class BlueprintColorEditorField final : public QWidget
{
    Q_OBJECT
public:
    BlueprintColorEditorField(const BlueprintParamSchema& param, const Json& value,
                              std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);
    QColor swatchColor() const { return m_color; }
    QString shownText() const;
    bool hasClearButton() const { return m_clear != nullptr; }
    void clear();
    // What a confirmed pick reports.
    void pick(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    BlueprintParamSchema m_param;
    QString m_text;
    QColor m_color;
    std::function<void(const QString&)> m_onChanged;
    QWidget* m_clear = nullptr;
    ColorPickerDropdown* m_picker = nullptr;
};

// One typed value editor: a switch for booleans, the select editor, the colour field, or a bordered text field.
// Every change goes out through the callback at once; the field takes a new value only while unfocused.
class BlueprintValueEditor final : public QWidget
{
    Q_OBJECT
public:
    BlueprintValueEditor(std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);
    // Shows the value; a text field with focus keeps what the user typed.
    void sync(const BlueprintParamSchema& param, const Json& value);
    InputWidget* input() const { return m_input; }
    QString fieldText() const;
    bool fieldHasFocus() const;
    AppToggleSwitch* toggle() const { return m_toggle; }
    QWidget* current() const { return m_current; }

private:
    enum class Kind { none, boolean, select, color, text };
    static Kind kindOf(const BlueprintParamSchema& param);
    void rebuildWidget(Kind kind, const BlueprintParamSchema& param, const Json& value, const QString& shown);

    std::function<void(const QString&)> m_onChanged;
    QHBoxLayout* m_layout = nullptr;
    Kind m_kind = Kind::none;
    BlueprintParamSchema m_param;
    QString m_shown;
    QString m_signature;
    QWidget* m_current = nullptr;
    InputWidget* m_input = nullptr;
    AppToggleSwitch* m_toggle = nullptr;
    QLabel* m_state = nullptr;
    bool m_edited = false;
};

} // namespace blueprint_panels
} // namespace morvi
