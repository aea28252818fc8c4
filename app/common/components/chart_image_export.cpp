/*
 * Turns a chart widget into a PNG file in a folder the user picks, then reports how it went.
 * saveChartAsImageByContext wraps exportChart and maps its outcome to a dialog. exportChart
 * renders, composes and encodes before it asks for the folder, so the picture shows the chart as
 * it was when the export began and the chart is not touched after the wait. The folder comes from
 * one process-wide picker that setCurrent can replace.
 */
#include "common/components/chart_image_export.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>

#include "common/services/database/durable_file.h"

#include "common/i18n/translation.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/clock.h"

namespace morvi {

namespace {

class DialogDirectoryPicker final : public DirectoryPicker
{
public:
    QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, QString confirmText) override
    {
        const QString preset = qEnvironmentVariable("MORVI_PICK_FOLDER");
        if (!preset.isEmpty())
            co_return preset;
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, confirmText);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            co_return std::nullopt;
        co_return dialog.selectedFiles().constFirst();
    }
};

// Returns a reference to the pointer itself, so setCurrent can assign through it. Null means that
// no picker is installed and current() uses the fallback.
DirectoryPicker*& installedPicker()
{
    static DirectoryPicker* picker = nullptr;
    return picker;
}

} // namespace

DirectoryPicker& DirectoryPicker::current()
{
    static DialogDirectoryPicker fallback;
    return installedPicker() ? *installedPicker() : fallback;
}

// Ownership stays with the caller: the picker must live until another one, or nullptr, is set.
void DirectoryPicker::setCurrent(DirectoryPicker* picker)
{
    installedPicker() = picker;
}

QString ChartImageExportOutcome::messageKey() const
{
    switch (kind) {
    case Kind::notRendered: return QStringLiteral("chart_not_rendered_yet");
    case Kind::renderFailed: return QStringLiteral("chart_render_failed_cannot_save");
    case Kind::noPageContext: return QStringLiteral("page_context_unavailable");
    case Kind::encodeFailed: return QStringLiteral("image_generation_failed");
    // The empty key is not looked up, because saveChartAsImageByContext returns on a cancel first.
    case Kind::cancelled: return {};
    case Kind::failed: return QStringLiteral("save_image_failed");
    case Kind::saved: return QStringLiteral("saved_to_path");
    }
    return {};
}

QColor ChartImageExport::resolveExportBackgroundColor(const QColor& color)
{
    // Both tests are needed: a default QColor() is invalid yet reports alpha 255, so the alpha
    // test alone would let it through.
    if (color.isValid() && color.alpha() > 0)
        return color;
    return QColor::fromRgba(kFallbackBackground);
}

QImage ChartImageExport::composeImageWithBackground(const QImage& capture, const QColor& background)
{
    QImage out(capture.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(capture.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(QPoint(0, 0), capture.size()), background);
    // Back to blending, so the background shows through transparent pixels of the capture. In
    // Source mode they would overwrite it.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QImage source = capture;
    source.setDevicePixelRatio(1);
    p.drawImage(QPoint(0, 0), source);
    p.end();
    return out;
}

QString ChartImageExport::buildFileBaseName(const QString& name, qint64 epochMs)
{
    // Matches one character at a time, so runs are not merged: "BTC/USDT" at 1700000000000 gives
    // "chart_BTC_USDT_1700000000000", and "a//b" becomes "a__b". Different names can map to the
    // same text, which leaves the time to tell the files apart.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString safe = name;
    safe.replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("chart_") + safe + u'_' + QString::number(epochMs);
}

// The chart must not be null; exportChart checks that before calling.
QImage ChartImageExport::capture(QWidget* chart, qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // The image is sized in device pixels: a 400 by 300 widget at ratio 1.5 gives 600 by 450.
    const QSize pixels = (QSizeF(chart->size()) * ratio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before rendering, so that the widget paints in its own logical coordinates and fills the
    // larger image.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's window background out of the
    // capture, leaving those pixels for composeImageWithBackground.
    chart->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

ChartImageExport::WriteResult ChartImageExport::writePng(const QString& folder, const QString& fileName,
                                                          const QByteArray& png)
{
    WriteResult result;
    const QDir dir(folder);
    // A missing folder is an error and is not created.
    if (!dir.exists()) {
        result.error = QStringLiteral("folder does not exist: ") + folder;
        return result;
    }
    // Joined with "/" on every platform.
    const QString path = QDir::fromNativeSeparators(folder).chopped(folder.endsWith(u'/') ? 1 : 0) + u'/' + fileName;
    // Written whole and synced beside it, then renamed over a file of that name.
    const DurableWriteResult written = writeFileDurably(path, png);
    if (!written.ok) {
        result.error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + written.error;
        return result;
    }
    // Set only on success, since ok() is derived from a non-empty path.
    result.path = path;
    return result;
}

// The arguments are taken by value because they must survive in the coroutine frame across the
// wait. The QPointers turn null if their widgets are destroyed.
QCoro::Task<ChartImageExportOutcome> ChartImageExport::exportChart(QColor background, QPointer<QWidget> chart,
                                                                   QString name, QPointer<QWidget> pageContext)
{
    using Kind = ChartImageExportOutcome::Kind;
    ChartImageExportOutcome outcome;
    if (!chart) {
        outcome.kind = Kind::notRendered;
        co_return outcome;
    }
    if (chart->width() <= 0 || chart->height() <= 0) {
        outcome.kind = Kind::renderFailed;
        co_return outcome;
    }
    // The page supplies the pixel ratio and is the parent of the folder dialog. It is checked
    // after the chart, so when both are gone the outcome is notRendered.
    if (!pageContext) {
        outcome.kind = Kind::noPageContext;
        co_return outcome;
    }
    QByteArray png;
    {
        // Both images are released at the end of this block, so only the encoded bytes are held
        // while the user chooses.
        const QImage captured = capture(chart, pageContext->devicePixelRatioF());
        const QImage composed = composeImageWithBackground(captured, resolveExportBackgroundColor(background));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A failed save may leave part of the data in the buffer. Clearing it lets the single
        // isEmpty test below catch that too.
        if (!composed.save(&buffer, "PNG"))
            png.clear();
    }
    if (png.isEmpty()) {
        outcome.kind = Kind::encodeFailed;
        co_return outcome;
    }
    // The time is taken before the folder is asked for.
    const QString baseName = buildFileBaseName(name, Clock::instance().epochMs());
    const std::optional<QString> folder =
        co_await DirectoryPicker::current().pickDirectory(pageContext.data(), lookUpText(QStringLiteral("save")));
    // A blank folder counts as a cancel. The trimming is for this test only; the folder is passed
    // on as given.
    if (!folder || folder->trimmed().isEmpty()) {
        outcome.kind = Kind::cancelled;
        co_return outcome;
    }
    const WriteResult written = writePng(*folder, baseName + QStringLiteral(".png"), png);
    if (!written.ok()) {
        outcome.kind = Kind::failed;
        outcome.error = written.error;
        co_return outcome;
    }
    outcome.kind = Kind::saved;
    outcome.path = written.path;
    co_return outcome;
}

QCoro::Task<void> ChartImageExport::saveChartAsImageByContext(QColor background, QPointer<QWidget> chart,
                                                             QString name)
{
    using Kind = ChartImageExportOutcome::Kind;
    // With the chart already gone this starts from nullptr, and exportChart reports notRendered
    // whatever page results.
    QPointer<QWidget> page = AppAlertDialog::resolveDialogContext(chart ? chart->window() : nullptr);
    ChartImageExportOutcome outcome;
    try {
        outcome = co_await exportChart(background, chart, name, page);
    } catch (const std::exception& e) {
        // An exception from the picker or the write ends up in the same error dialog as a failed
        // write.
        outcome.kind = Kind::failed;
        outcome.error = QString::fromUtf8(e.what());
    }
    if (outcome.kind == Kind::cancelled)
        co_return;
    AppAlertDialogOptions options;
    options.showCancelButton = false;
    // Warning stays for the outcomes that stop before a folder is asked for; saved and failed
    // override it below.
    AppAlertType type = AppAlertType::warning;
    QString message = lookUpText(outcome.messageKey());
    if (outcome.kind == Kind::saved) {
        type = AppAlertType::success;
        options.title = QStringLiteral("save_success");
        // Replaces the plain lookup above, because this text needs the path filled in.
        message = lookUpTextWithParams(QStringLiteral("saved_to_path"), {{QStringLiteral("path"), outcome.path}});
        qDebug().noquote() << "[chart][image-saved] path=" << outcome.path;
    } else if (outcome.kind == Kind::failed) {
        type = AppAlertType::error;
        // The detailed error goes to the log only; the dialog shows the general message.
        qDebug().noquote() << "save chart image failed: " + outcome.error;
    }
    // Resolved again because the page may have been destroyed during the wait. Without a context
    // the outcome is not shown.
    QWidget* context = AppAlertDialog::resolveDialogContext(page.data());
    if (!context)
        co_return;
    co_await AppAlertDialog::show(context, message, type, options);
}

} // namespace morvi
