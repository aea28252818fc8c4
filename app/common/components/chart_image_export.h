#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace morvi {

// Asks the user for a folder. The default shows the platform's folder dialog; MORVI_PICK_FOLDER
// answers with that folder without asking (runs without a display).
class DirectoryPicker
{
public:
    virtual ~DirectoryPicker() = default;
    // The chosen folder, or nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent, QString confirmText) = 0;

    static DirectoryPicker& current();
    // Tests put their own; nullptr restores the default.
    static void setCurrent(DirectoryPicker* picker);
};

// How one export ended; the message key is what the dialog shows.
struct ChartImageExportOutcome
{
    enum class Kind
    {
        notRendered,
        renderFailed,
        noPageContext,
        encodeFailed,
        cancelled,
        failed,
        saved,
    };
    Kind kind = Kind::failed;
    QString path;   // saved
    QString error;  // failed

    QString messageKey() const;
};

// Saves what a chart shows as a PNG file on an opaque background.
class ChartImageExport
{
public:
    static constexpr QRgb kFallbackBackground = 0xFF262626;

    // The colour when it is not fully transparent, else the opaque fallback.
    static QColor resolveExportBackgroundColor(const QColor& color);
    static QImage composeImageWithBackground(const QImage& capture, const QColor& background);
    // "chart_" + the name with every character outside [A-Za-z0-9_-] as "_" + "_" + epochMs.
    static QString buildFileBaseName(const QString& name, qint64 epochMs);
    // The chart's pixels at the given device pixel ratio.
    static QImage capture(QWidget* chart, qreal devicePixelRatio);
    // Writes the bytes beside a temporary name and renames them over "<folder>/<fileName>": a file of that
    // name is replaced, and a failed write leaves it as it was. The full path written, or the error text.
    struct WriteResult
    {
        QString path;
        QString error;
        bool ok() const { return !path.isEmpty(); }
    };
    static WriteResult writePng(const QString& folder, const QString& fileName, const QByteArray& png);

    // The whole flow without dialogs: capture, compose, encode, pick a folder, write.
    static QCoro::Task<ChartImageExportOutcome> exportChart(QColor background, QPointer<QWidget> chart, QString name,
                                                           QPointer<QWidget> pageContext);
    // The flow with its dialogs: every outcome but a cancel is reported. Never fails.
    static QCoro::Task<void> saveChartAsImageByContext(QColor background, QPointer<QWidget> chart, QString name);
};

} // namespace morvi
