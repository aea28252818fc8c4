/*
 * Declares a button widget whose look and behaviour come from a type and one options struct, kept
 * as a member. Static helpers give the usual variants, setters change parts of the state
 * afterwards, and the event overrides follow hover, press, resize and show. The enabled flag and
 * the loading flag are read together as one effective state. A button can also be tied to a dialog
 * scope as its default action; the scope then triggers it through invokeTap instead of a mouse
 * press.
 */
#pragma once

#include <functional>
#include <limits>
#include <optional>

#include <QColor>
#include <QLinearGradient>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "common/widgets/house_style.h"

class QVariantAnimation;

namespace morvi {

// Forward declarations are enough because this header holds just pointers to these classes; a
// source file that calls into them needs their full headers.
class DefaultDialogActionScope;
class AppTooltip;

enum class ButtonWidgetType { primary, secondary, icon, child, custom };
QString toString(ButtonWidgetType type);

// An std::optional field keeps "not set" apart from a real value such as a transparent colour or a
// zero radius. Callers fill the struct with designated initializers, which C++ requires in
// declaration order, so moving a field can break them.
struct ButtonWidgetOptions
{
    std::function<void()> onTap;
    std::optional<QColor> iconColor;
    std::optional<QColor> iconHoverColor;
    std::optional<QColor> hoverBackgroundColor;
    QString tooltip;
    std::optional<qreal> borderRadius;
    std::optional<QColor> backgroundColor;
    std::optional<QLinearGradient> gradient;  // stops only; spans the button top to bottom
    std::optional<QList<house::InsetShadow>> boxShadows;
    bool border = false;
    std::optional<QColor> borderColor;
    std::optional<qreal> width;
    bool fullWidth = false;
    std::optional<qreal> height;  // infinity: as tall as allowed
    std::optional<QMargins> padding;
    bool isEnabled = true;
    bool showDisabledOverlay = true;
    bool loading = false;
    std::optional<QColor> loadingColor;
    qreal loadingSize = 12;
    bool tapOnPointerDown = false;
    // Three states: unset, true and false, so "no wish stated" differs from an explicit refusal.
    std::optional<bool> defaultDialogAction;
    // Text forms only.
    std::optional<QColor> textColor;
    std::optional<qreal> textSize;
};

// The one button of the program: text buttons, icon buttons and clickable content.
class ButtonWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kInfinite = std::numeric_limits<qreal>::infinity();

    ButtonWidget(ButtonWidgetType type, ButtonWidgetOptions options, QWidget* content = nullptr,
                 QWidget* parent = nullptr);
    ~ButtonWidget() override;

    static ButtonWidget* primary(const QString& text, ButtonWidgetOptions options = {}, QWidget* parent = nullptr);
    static ButtonWidget* secondary(const QString& text, std::function<void()> onTap, ButtonWidgetOptions options = {},
                                   QWidget* parent = nullptr);
    static ButtonWidget* custom(const QString& text, const QLinearGradient& gradient, std::function<void()> onTap,
                                QWidget* parent = nullptr);
    static ButtonWidget* iconButton(QWidget* icon, ButtonWidgetOptions options, QWidget* parent = nullptr);

    ButtonWidgetType type() const { return m_type; }
    QString text() const { return m_text; }
    const ButtonWidgetOptions& options() const { return m_options; }
    // Loading wins over isEnabled: with isEnabled true and loading true the result is false, and
    // isEnabled keeps its value for when loading ends.
    bool effectiveEnabled() const { return m_options.isEnabled && !m_options.loading; }
    bool isHovered() const { return m_hovered; }
    bool registeredAsDefault() const { return m_registered; }
    QWidget* content() const { return m_content; }

    void setOnTap(std::function<void()> onTap);
    void setButtonEnabled(bool enabled);
    void setLoading(bool loading);
    void setTextKey(const QString& text);
    void setDefaultDialogAction(std::optional<bool> value);

    // Runs the tap action as a press would (used by the dialog scope).
    void invokeTap();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyLayout();
    void syncDefaultDialogActionRegistration();
    void refreshState();
    QMargins resolvedPadding() const;
    std::optional<QLinearGradient> resolvedGradient() const;
    QList<house::InsetShadow> resolvedShadows() const;
    QColor baseBackground() const;
    QColor highlightColor() const;

    ButtonWidgetType m_type;
    ButtonWidgetOptions m_options;
    QString m_text;
    QWidget* m_content = nullptr;
    std::optional<QColor> m_iconOwnColor;  // the icon's colour before any tint
    bool m_iconOwnColorTaken = false;
    bool m_hovered = false;
    bool m_pressed = false;
    // A QPointer turns null by itself when the scope is destroyed before the button, so it must be
    // tested before use.
    QPointer<DefaultDialogActionScope> m_scope;
    bool m_registered = false;
    QVariantAnimation* m_spinner = nullptr;
    qreal m_spinAngle = 0;
    AppTooltip* m_tooltip = nullptr;
    QWidget* m_disabledLayer = nullptr;
};

} // namespace morvi
