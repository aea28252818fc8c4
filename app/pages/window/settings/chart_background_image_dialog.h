/*
 * Declares the form that edits the background image settings as one group. The caller passes the
 * current values, the choices to offer, functions that turn choices into text, and an asynchronous
 * pick callback in Input. The edited values live in the dialog's own members, so the caller's
 * settings do not change while it is open. result() bundles those members, and the chart tab reads
 * them back from a QVariant once the dialog has closed.
 */
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/models/app_chart_settings.h"

class QSlider;

namespace morvi {

class ButtonWidget;
class ImageThumbnail;
class SelectWidget;
class TextWidget;

// What the background image dialog hands back on Confirm.
struct ChartBackgroundImageDialogResult
{
    QString imagePath;
    double opacity = 0.2;
    ChartBackgroundImageMode mode = ChartBackgroundImageMode::stretch;
    ChartBackgroundImagePosition position = ChartBackgroundImagePosition::center;
};

// Edits the chart background image, its opacity, fit and anchor together.
class ChartBackgroundImageDialog final : public QWidget
{
    Q_OBJECT
public:
    // The path of the imported copy, or nothing.
    using PickFunction = std::function<QCoro::Task<std::optional<QString>>()>;

    // Taken by value and kept in m_input. modes and positions hold the choices to offer, and the
    // label functions supply their display text.
    struct Input
    {
        QString imagePath;
        double opacity = 0.2;
        ChartBackgroundImageMode mode = ChartBackgroundImageMode::stretch;
        ChartBackgroundImagePosition position = ChartBackgroundImagePosition::center;
        QList<ChartBackgroundImageMode> modes;
        QList<ChartBackgroundImagePosition> positions;
        std::function<QString(ChartBackgroundImageMode)> modeLabel;
        std::function<QString(ChartBackgroundImagePosition)> positionLabel;
        // An empty result stands for a cancelled choice, a refused file and a failed import alike;
        // the chart tab's callback has shown the error itself by then.
        PickFunction pick;
    };

    explicit ChartBackgroundImageDialog(Input input, QWidget* parent = nullptr);

    QString imagePath() const { return m_imagePath; }
    double opacity() const { return m_opacity; }
    ChartBackgroundImageMode mode() const { return m_mode; }
    ChartBackgroundImagePosition position() const { return m_position; }
    bool isPickingImage() const { return m_isPickingImage; }
    // Positional initialisation: the order here must follow the member order of
    // ChartBackgroundImageDialogResult.
    ChartBackgroundImageDialogResult result() const { return {m_imagePath, m_opacity, m_mode, m_position}; }
    // The opacity as shown: a whole percentage.
    static QString percentText(double opacity);

    void handlePickImage();
    void clearImage();
    void setOpacity(double opacity);
    void setMode(ChartBackgroundImageMode mode);
    void setPosition(ChartBackgroundImagePosition position);
    // Close the dialog route with the result, or with none.
    void confirm();
    // The chart tab applies a result only if the QVariant converts to
    // ChartBackgroundImageDialogResult, so closing without one leaves its settings as they were.
    void cancel();

    ButtonWidget* chooseButton() const { return m_choose; }
    ButtonWidget* clearButton() const { return m_clear; }
    ButtonWidget* confirmButton() const { return m_confirm; }
    ButtonWidget* cancelButton() const { return m_cancel; }
    QSlider* opacitySlider() const { return m_slider; }
    TextWidget* percentLabel() const { return m_percent; }
    ImageThumbnail* preview() const { return m_preview; }
    SelectWidget* modeSelect() const { return m_modeSelect; }
    SelectWidget* positionSelect() const { return m_positionSelect; }

private:
    void refresh();
    void closeWith(const QVariant& result);

    Input m_input;
    QString m_imagePath;
    // This member and the next two have no initialiser here, so the constructor has to set them
    // before they are read.
    double m_opacity;
    ChartBackgroundImageMode m_mode;
    ChartBackgroundImagePosition m_position;
    bool m_isPickingImage = false;

    ImageThumbnail* m_preview = nullptr;
    ButtonWidget* m_choose = nullptr;
    ButtonWidget* m_clear = nullptr;
    ButtonWidget* m_confirm = nullptr;
    ButtonWidget* m_cancel = nullptr;
    QSlider* m_slider = nullptr;
    TextWidget* m_percent = nullptr;
    SelectWidget* m_modeSelect = nullptr;
    SelectWidget* m_positionSelect = nullptr;
};

} // namespace morvi

// Has to stand at global scope, after the complete type. It lets the chart tab call canConvert and
// value on the QVariant.
Q_DECLARE_METATYPE(morvi::ChartBackgroundImageDialogResult)
