/*
 * Checks the export of a chart as a PNG: the file name, the capture and its background, the write
 * to disk and the whole flow from folder choice to outcome. The lower steps are tested one by one,
 * then joined in the flow test, where a picker with a fixed answer replaces the folder dialog and
 * a manual clock fixes the time in the file name. The picker, the clock and the write fault are
 * process-wide settings, so a test that sets one must put it back before it ends.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include "common/components/chart_image_export.h"
#include "common/services/database/durable_file.h"
#include "global/clock.h"
#include "common/i18n/translation.h"
#include "support/async_wait.h"

using namespace morvi;

namespace {

// Answers at once with a folder chosen beforehand; nullopt plays the user who closes the dialog
// without choosing. It keeps the confirm label it was given so the test can check its wording.
class FixedPicker final : public DirectoryPicker
{
public:
    explicit FixedPicker(std::optional<QString> answer) : m_answer(std::move(answer)) {}
    QCoro::Task<std::optional<QString>> pickDirectory(QWidget*, QString confirm) override
    {
        ++calls;
        confirmText = confirm;
        // The copy is what co_return may move from, so the stored answer stays whole for a second
        // pick by the same object.
        std::optional<QString> answer = m_answer;
        co_return answer;
    }
    int calls = 0;
    QString confirmText;

private:
    std::optional<QString> m_answer;
};

// Paints a red square in its middle and leaves the rest transparent.
class PartlyPainted final : public QWidget
{
public:
    PartlyPainted()
    {
        // Without this the widget would fill its own background, and the capture would have no
        // transparent pixels to test.
        setAttribute(Qt::WA_TranslucentBackground);
        resize(60, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Covers x 20 to 39 and y 10 to 29 of 60 by 40, so pixel (30, 20) is red and the corner
        // (0, 0) stays unpainted.
        p.fillRect(QRect(20, 10, 20, 20), Qt::red);
    }
};

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed too, so a temporary file left behind under a dot name would also be
    // counted.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

TEST(ChartImageExport, FileNamesKeepOnlySafeCharacters)
{
    struct Case
    {
        QString name, want;
    };
    // Each character outside letters, digits, "-" and "_" becomes one underscore, without merging
    // runs. "../../etc" has six of them, which with the one after "chart" makes seven, and no path
    // separator is left to lead out of the chosen folder.
    const Case cases[] = {
        {"BTC/USDT", "chart_BTC_USDT_1700000000123"},
        {"BTC USDT.P", "chart_BTC_USDT_P_1700000000123"},
        {"../../etc", "chart_______etc_1700000000123"},
        {"ETH-USDT_SWAP", "chart_ETH-USDT_SWAP_1700000000123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartImageExport::buildFileBaseName(c.name, 1700000000123), c.want);
}

TEST(ChartImageExport, TransparentPartsShowTheBackground)
{
    struct Case
    {
        QColor given;
        QRgb wantCorner;
    };
    const Case cases[] = {
        {QColor(0, 0, 0, 0), 0xFF262626},          // fully transparent: the fallback
        {QColor(0x10, 0x20, 0x30), 0xFF102030},     // opaque: as given
    };
    PartlyPainted chart;
    // At ratio 1 image pixels match widget coordinates, which the pixel checks below rely on.
    const QImage capture = ChartImageExport::capture(&chart, 1);
    for (const Case& c : cases) {
        const QImage out =
            ChartImageExport::composeImageWithBackground(capture, ChartImageExport::resolveExportBackgroundColor(c.given));
        EXPECT_EQ(out.pixel(0, 0), c.wantCorner);
        // The background goes under the drawing, so the painted part stays pure red whatever
        // colour is given.
        EXPECT_EQ(out.pixel(30, 20), 0xFFFF0000);
    }
    // A semi-transparent colour is used unchanged.
    EXPECT_EQ(ChartImageExport::resolveExportBackgroundColor(QColor(1, 2, 3, 128)), QColor(1, 2, 3, 128));
    // Pixel ratio 2: twice the logical size.
    EXPECT_EQ(ChartImageExport::capture(&chart, 2).size(), QSize(120, 80));
}

// Two saves of one name (the same millisecond) into one folder leave one file, the second's bytes.
TEST(ChartImageExport, ASecondExportOfTheSameNameReplacesTheFirst)
{
    QTemporaryDir dir;
    const QByteArray first = "first", second = "second";
    const auto a = ChartImageExport::writePng(dir.path(), "chart_X_1.png", first);
    // The trailing slash must not show in the result: both calls have to report the same path.
    const auto b = ChartImageExport::writePng(dir.path() + "/", "chart_X_1.png", second);
    ASSERT_TRUE(a.ok()) << a.error.toStdString();
    ASSERT_TRUE(b.ok()) << b.error.toStdString();
    EXPECT_EQ(a.path, dir.path() + "/chart_X_1.png");
    EXPECT_EQ(b.path, a.path);
    QFile f(b.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), second);
    EXPECT_EQ(filesIn(dir.path()).size(), 1);
    // The finished image has to be readable by other users too, not just by its owner.
    EXPECT_TRUE(QFile::permissions(a.path) & QFileDevice::ReadOther);
}

TEST(ChartImageExport, UnwritableFolderSaysSoAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString locked = dir.path() + "/locked";
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    // Root ignores permission bits, so the probe finds out whether the lock has any effect here.
    // Where it has none, the denied case is skipped, since the write would succeed.
    const bool rootCanWrite = QFile(locked + "/probe").open(QIODevice::WriteOnly);
    QFile::remove(locked + "/probe");
    const auto missing = ChartImageExport::writePng(dir.path() + "/nope", "chart_X_1.png", "png");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error.isEmpty());
    if (!rootCanWrite) {
        const auto denied = ChartImageExport::writePng(locked, "chart_X_1.png", "png");
        EXPECT_FALSE(denied.ok());
        EXPECT_TRUE(filesIn(locked).isEmpty());
    }
    // Gives the owner write access back before the temporary folder is cleaned up.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A full disk: the export fails with the reason, and no partial image is left.
    setDurableWriteFaultForTests(DurableWriteStep::write, QStringLiteral("chart_X_2"));
    const auto full = ChartImageExport::writePng(dir.path(), "chart_X_2.png", QByteArray(4096, 'p'));
    // Disarmed right after the write and before the checks, so that later writes in this process
    // run normally.
    setDurableWriteFaultForTests(DurableWriteStep::none);
    EXPECT_FALSE(full.ok());
    EXPECT_TRUE(full.error.contains("No space left on device")) << full.error.toStdString();
    // The locked subfolder still exists, but only files are listed, so empty means that neither
    // failed write left anything here.
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

TEST(ChartImageExport, FlowEndsInOneOutcomeEach)
{
    // The confirm label is compared as English text below, so the translations must be in place
    // first.
    Translation::ensureRegistered();
    ManualClock clock(1700000000555);
    Clock::setInstance(&clock);
    QTemporaryDir dir;
    QWidget page;
    PartlyPainted chart;
    using Kind = ChartImageExportOutcome::Kind;

    FixedPicker cancel(std::nullopt);
    DirectoryPicker::setCurrent(&cancel);
    // The three ways to stop early: no chart widget, no page to show the dialog on, and a dialog
    // closed without a choice. Each has its own kind, so the caller can tell them apart.
    EXPECT_EQ(test::await(ChartImageExport::exportChart(Qt::black, nullptr, "BTC", &page)).kind, Kind::notRendered);
    EXPECT_EQ(test::await(ChartImageExport::exportChart(Qt::black, &chart, "BTC", nullptr)).kind, Kind::noPageContext);
    EXPECT_EQ(test::await(ChartImageExport::exportChart(Qt::black, &chart, "BTC", &page)).kind, Kind::cancelled);
    EXPECT_EQ(cancel.confirmText, "Save");
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());

    FixedPicker pick(dir.path());
    DirectoryPicker::setCurrent(&pick);
    const ChartImageExportOutcome saved =
        test::await(ChartImageExport::exportChart(QColor(0, 0, 0, 0), &chart, "BTC/USDT", &page));
    ASSERT_EQ(saved.kind, Kind::saved) << saved.error.toStdString();
    // The name joins the cleaned symbol and the clock's milliseconds, which stand still during the
    // test.
    EXPECT_EQ(saved.path, dir.path() + "/chart_BTC_USDT_1700000000555.png");
    const QImage image(saved.path);
    EXPECT_EQ(image.pixel(0, 0), 0xFF262626);
    const ChartImageExportOutcome again = test::await(ChartImageExport::exportChart(Qt::black, &chart, "BTC/USDT", &page));
    // The same millisecond: the second save replaces the first.
    EXPECT_EQ(again.path, saved.path);
    EXPECT_EQ(filesIn(dir.path()).size(), 1);

    // The picker succeeds but names a folder that does not exist, so the failure comes from the
    // write and must carry a message key for the user.
    FixedPicker gone(dir.path() + "/missing");
    DirectoryPicker::setCurrent(&gone);
    const ChartImageExportOutcome failed = test::await(ChartImageExport::exportChart(Qt::black, &chart, "BTC", &page));
    EXPECT_EQ(failed.kind, Kind::failed);
    EXPECT_EQ(failed.messageKey(), "save_image_failed");

    // The picker and clock set above are locals; both globals are cleared before those objects go
    // out of scope.
    DirectoryPicker::setCurrent(nullptr);
    Clock::setInstance(nullptr);
}

} // namespace
