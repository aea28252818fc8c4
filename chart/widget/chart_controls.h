#pragma once

#include <functional>
#include <limits>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QSvgRenderer;

namespace qix {

enum class IconWidgetType { svg };

// A picture from the chart's assets ("assets/svg/eye.svg"), filling a square of `size`.
struct ChartIconSpec
{
    IconWidgetType type = IconWidgetType::svg;
    QString path;
    double size = 16;
    std::optional<QRgb> color; // tint replacing the picture's colours
};

// Paints and caches the chart's svg pictures.
class ChartIcons
{
public:
    // ":/chart/svg/<file>" for an asset name; empty when no such picture exists.
    static QString resourcePath(const QString& assetPath);
    static bool exists(const QString& assetPath);
    // Draws the picture scaled into `rect`, tinted with `tint` when given.
    static void paint(QPainter& canvas, const QRectF& rect, const QString& assetPath, std::optional<QRgb> tint);
};

class ChartIconWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit ChartIconWidget(ChartIconSpec spec, QWidget* parent = nullptr);
    const ChartIconSpec& spec() const { return m_spec; }
    void setSpec(ChartIconSpec spec);
    // Tint used instead of the spec's colour (the icon button's hover tint); none keeps the spec's.
    void setTintOverride(std::optional<std::optional<QRgb>> tint);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChartIconSpec m_spec;
    std::optional<std::optional<QRgb>> m_tintOverride;
};

// Tooltip of the chart controls: shown after the pointer rests 300 ms on its child, below it when there is room.
class UtilsTip final : public QObject
{
    Q_OBJECT
public:
    UtilsTip(QString message, QWidget* child);
    const QString& message() const { return m_message; }
    void setMessage(QString message);
    QWidget* child() const { return m_child; }
    // The floating box while shown, else null (one for the whole process).
    static QWidget* visibleTip();
    static constexpr int kShowDelayMs = 300;
    static constexpr int kTouchHoldMs = 3000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void hide();

    QString m_message;
    QPointer<QWidget> m_child;
    QTimer m_showTimer;
    QTimer m_touchTimer;
};

enum class ButtonWidgetType { primary, secondary, icon, child };

struct ChartButtonParams
{
    ButtonWidgetType type = ButtonWidgetType::child;
    std::function<void()> onTap;
    QWidget* child = nullptr; // taken over by the button
    std::optional<ChartIconSpec> icon;
    std::optional<QRgb> color;
    std::optional<QRgb> hoverColor;
    QString tooltip; // empty: none
    double borderRadius = 4;
    bool border = false;
    QRgb borderColor = 0xFFFF5714;
    std::optional<double> width;
    std::optional<double> height; // infinity: as tall as the parent allows
    bool isEnabled = true;
    bool tapOnPointerDown = false;
};

class ChartButtonWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit ChartButtonWidget(ChartButtonParams params, QWidget* parent = nullptr);

    static ChartButtonWidget* primary(const QString& label, std::function<void()> onTap, double height, double width,
        double borderRadius = 4, QWidget* parent = nullptr);
    struct SecondaryOptions
    {
        bool border = false;
        QRgb borderColor = 0xFFFF5714;
        double borderRadius = 4;
        bool isEnabled = true;
    };
    static ChartButtonWidget* secondary(const QString& label, std::function<void()> onTap, double height, double width,
        SecondaryOptions options, QWidget* parent = nullptr);
    static ChartButtonWidget* secondary(const QString& label, std::function<void()> onTap, double height, double width,
        QWidget* parent = nullptr)
    {
        return secondary(label, std::move(onTap), height, width, SecondaryOptions{}, parent);
    }

    const ChartButtonParams& params() const { return m_params; }
    bool isHovered() const { return m_hovered; }
    UtilsTip* tip() const { return m_tip; }
    QWidget* content() const { return m_content; }
    // Rebuilds from new parameters; the hover and pointer-down flags stay.
    void setParams(ChartButtonParams params);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void applyHoverTint();
    QMargins padding() const;

    ChartButtonParams m_params;
    QWidget* m_content = nullptr;
    ChartIconWidget* m_iconContent = nullptr;
    UtilsTip* m_tip = nullptr;
    QWidget* m_veil = nullptr;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_firedOnPointerDown = false;
};

// A check box without state of its own: the owner stores `value` and passes it back.
class ChartCheckWidget final : public QWidget
{
    Q_OBJECT
public:
    ChartCheckWidget(bool value, std::function<void(bool)> onChanged, double size = 16, QMargins padding = {2, 2, 2, 2},
        QWidget* parent = nullptr);
    bool value() const { return m_value; }
    void setValue(bool value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    double m_size;
    QMargins m_padding;
};

// A dialog floating over the whole window with a transparent barrier; a press outside its content closes it.
class ChartOverlayDialog final : public QWidget
{
    Q_OBJECT
public:
    ChartOverlayDialog(QWidget* window, std::function<void(std::optional<QVariant>)> onClosed);
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Closes with a result; close() without one is a dismissal.
    void finish(std::optional<QVariant> result);
    static ChartOverlayDialog* current();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();

    QPointer<QWidget> m_content;
    std::function<void(std::optional<QVariant>)> m_onClosed;
    bool m_finished = false;
};

// Handle given to a dialog's content to close it with a typed result.
template<typename T>
class ChartDialogRoute
{
public:
    explicit ChartDialogRoute(ChartOverlayDialog* dialog)
        : m_dialog(dialog)
    {
    }
    void pop(std::optional<T> result = std::nullopt) const
    {
        if (!m_dialog)
            return;
        if (result)
            m_dialog->finish(QVariant::fromValue(*result));
        else
            m_dialog->finish(std::nullopt);
    }
    ChartOverlayDialog* dialog() const { return m_dialog; }

private:
    QPointer<ChartOverlayDialog> m_dialog;
};

// Opens `builder`'s content over the window of `context`; `onResult` gets the result (none when dismissed).
template<typename T>
ChartOverlayDialog* showChartOverlayDialog(QWidget* context, std::function<QWidget*(ChartDialogRoute<T>)> builder,
    std::function<void(std::optional<T>)> onResult = {})
{
    if (!context)
        return nullptr;
    auto* dialog = new ChartOverlayDialog(context->window(), [onResult](std::optional<QVariant> v) {
        if (!onResult)
            return;
        if (v && v->canConvert<T>())
            onResult(v->value<T>());
        else
            onResult(std::nullopt);
    });
    dialog->setContent(builder(ChartDialogRoute<T>(dialog)));
    return dialog;
}

// The chart's label styles.
QFont chartButtonFont(); // 13 px, medium

} // namespace qix
