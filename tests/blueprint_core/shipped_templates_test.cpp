/*
 * Holds the bundled template files to the builders in code, and checks how they are copied into a
 * user folder. The first test decodes each asset and compares it with a freshly built graph, the
 * second covers the path helpers, and the third runs the sync repeatedly on one temporary folder.
 * The steps of that last test build on each other, so their order matters. There the sync's result
 * is empty on success and holds an error text otherwise.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "common/services/database/bundled_template_sync.h"
#include "support/full_disk.h"
#include "support/qstring_printer.h"

using namespace morvi;
namespace Bundled = BundledBlueprintTemplates;

TEST(ShippedTemplates, EachFileDecodesVerifiesAndHoldsItsBuildersGraph)
{
    Translation::ensureRegistered();
    const QStringList assets = Bundled::assetPaths();
    EXPECT_EQ(assets, (QStringList{"assets/bluePrints/Breakout Strategy.qsvb", "assets/bluePrints/Grid Trading.qsvb",
                                   "assets/bluePrints/Martingale Trading.qsvb", "assets/bluePrints/Range Strategy.qsvb",
                                   "assets/bluePrints/Trend Trading.qsvb"}));
    // Paired with the assets by index, so both lists must keep the same order: entry 1 is Grid
    // Trading and tpl_demo_grid_trading.
    const QStringList ids = {"tpl_breakout_trading", "tpl_demo_grid_trading", "tpl_demo_martingale",
                             "tpl_range_oscillation_trading", "tpl_simple_trend_trading"};
    BlueprintFileCodecService codec;
    // The list comparison above does not stop the test on a mismatch, so the loop is bounded by
    // both sizes.
    for (qsizetype i = 0; i < assets.size() && i < ids.size(); ++i) {
        const QByteArray bytes = Bundled::assetBytes(assets[i]);
        // A ZIP archive begins with these two letters.
        ASSERT_TRUE(bytes.startsWith("PK")) << assets[i].toStdString();
        const auto decoded = codec.decodeDocumentBytes(bytes);
        ASSERT_TRUE(decoded.ok()) << assets[i].toStdString() << ": " << decoded.error.toStdString();
        // The builder is given the file's own time, so the build does not depend on when the test
        // runs.
        const auto built = BlueprintTemplateLibrary::buildTemplate(ids[i], decoded.document->updatedAtMs());
        EXPECT_EQ(JsonRead::asStr(decoded.document->metadata().at("template")), ids[i]);
        // The shipped file holds what the builder makes today: regenerate it with the packer tool otherwise.
        EXPECT_EQ(decoded.document->id(), built->id());
        EXPECT_EQ(decoded.document->nodes(), built->nodes()) << assets[i].toStdString();
        EXPECT_EQ(decoded.document->connections(), built->connections()) << assets[i].toStdString();
        EXPECT_EQ(decoded.document->metadata().at("canvasGroups"), built->metadata().at("canvasGroups"));
    }
}

TEST(ShippedTemplates, PathRules)
{
    // Both slash kinds separate, and runs of them count as one; the literal holds two backslashes
    // after b. A path of separators alone has an empty name.
    EXPECT_EQ(Bundled::fileNameFromPath("a//b\\\\c.qsvb"), "c.qsvb");
    EXPECT_EQ(Bundled::fileNameFromPath("///"), "");
    // The extension matches in any case, while a leading dot, another folder or another extension
    // rules a file out.
    EXPECT_TRUE(Bundled::isTemplateAsset("assets/bluePrints/X.JSON"));
    EXPECT_FALSE(Bundled::isTemplateAsset("assets/bluePrints/.hidden.qsvb"));
    EXPECT_FALSE(Bundled::isTemplateAsset("assets/other/X.qsvb"));
    EXPECT_FALSE(Bundled::isTemplateAsset("assets/bluePrints/readme.txt"));
}

TEST(ShippedTemplates, SyncWritesOnlyWhatDiffers)
{
    QTemporaryDir dir;
    ASSERT_FALSE(Bundled::syncInto(dir.path()));
    const QString grid = dir.filePath("Grid Trading.qsvb");
    // The folder started empty, so five files means one for each bundled template.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 5);
    const QByteArray shipped = Bundled::assetBytes("assets/bluePrints/Grid Trading.qsvb");
    EXPECT_TRUE(Bundled::hasSameBytes(grid, shipped));

    // An edited template is restored, a same-bytes one is left untouched, a foreign file stays.
    const QString trend = dir.filePath("Trend Trading.qsvb");
    // Three days back, so that a rewrite by the next sync would show up as a newer modification
    // time.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        // ReadWrite does not truncate: the bytes stay as shipped and only the time changes. The
        // file has to be open for setFileTime, and the block closes it before the sync.
        QFile f(trend);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    {
        QFile f(grid);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("edited");
    }
    QFile foreign(dir.filePath("mine.qsvb"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("keep");
    foreign.close();
    ASSERT_FALSE(Bundled::syncInto(dir.path()));
    EXPECT_TRUE(Bundled::hasSameBytes(grid, shipped));
    // Compared in whole seconds, as a file system may store times more coarsely than QDateTime
    // does.
    EXPECT_EQ(QFileInfo(trend).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_TRUE(Bundled::hasSameBytes(dir.filePath("mine.qsvb"), "keep"));

    // A folder that cannot be written reports an error and leaves the caller alone.
    EXPECT_TRUE(Bundled::syncInto(dir.filePath("missing/folder")).has_value());

    // A full disk: the sync says so, the edited template keeps its bytes whole and nothing is left beside it.
    {
        // Grid must differ from the shipped bytes again, or the sync would have nothing to write
        // and could not hit the full disk.
        QFile f(grid);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("edited again");
    }
    // Hidden files are listed too, so a leftover with a leading dot would also break the
    // comparison at the end.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    std::optional<QString> full;
    {
        // The disk object lives for this one call and is gone before the checks read the folder;
        // the result is declared outside to outlast it.
        morvi::test::FullDisk disk(1024);
        full = Bundled::syncInto(dir.path());
    }
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->contains("write failed")) << full->toStdString();
    EXPECT_TRUE(Bundled::hasSameBytes(grid, "edited again"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}
