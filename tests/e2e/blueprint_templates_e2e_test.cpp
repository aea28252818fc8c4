/*
 * Runs the real app twice on the same folders, against fake backend and exchange servers, and
 * compares the template folder on disk with the bundled bytes. The first run must write the
 * templates; the second must restore one overwritten in between and leave an added file alone.
 * Files are read only after the process has stopped. The files then go through the codec and
 * compiler inside the test process.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "common/i18n/translation.h"
#include "common/services/database/bundled_template_sync.h"
#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHttpServer;

namespace {

// A file that can't be opened reads as empty, so a missing template shows up as a byte mismatch.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class BlueprintTemplatesE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(exchanges.listen());
        configure(app);
    }
    void configure(AppProcess& process)
    {
        process.useBackend(backend);
        process.useExchanges(exchanges);
    }
    QString templateFolder() const { return QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/template")); }
    void startAndStop(AppProcess& process)
    {
        ASSERT_TRUE(process.start());
        ASSERT_TRUE(process.waitForFirstFrame()) << process.output().toStdString();
        ASSERT_TRUE(process.stop()) << process.output().toStdString();
    }

    // Members are destroyed in reverse order, so the app goes before the servers it talks to.
    FakeBackend backend;
    FakeHttpServer exchanges;
    AppProcess app;
};

} // namespace

TEST_F(BlueprintTemplatesE2E, StartWritesTheShippedTemplatesAndRestoresEditedOnes)
{
    startAndStop(app);
    const QStringList assets = BundledBlueprintTemplates::assetPaths();
    // Without the count, an empty asset list would let the loop below pass with nothing compared.
    ASSERT_EQ(assets.size(), 5);
    for (const QString& asset : assets) {
        const QString target = QDir(templateFolder()).filePath(BundledBlueprintTemplates::fileNameFromPath(asset));
        EXPECT_EQ(readFile(target), BundledBlueprintTemplates::assetBytes(asset)) << target.toStdString();
    }

    // Between two starts: one template edited by hand, one foreign file added.
    const QString grid = QDir(templateFolder()).filePath(QStringLiteral("Grid Trading.qsvb"));
    {
        // The end of the block closes the file, so the edit is on disk before the second start.
        QFile f(grid);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"edited\":true}");
    }
    const QString foreign = QDir(templateFolder()).filePath(QStringLiteral("My Own.qsvb"));
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    // Shares the first process's folders, so templateFolder(), which asks `app`, still names the
    // right place.
    AppProcess again(app.folders());
    configure(again);
    startAndStop(again);
    EXPECT_EQ(readFile(grid), BundledBlueprintTemplates::assetBytes(QStringLiteral("assets/bluePrints/Grid Trading.qsvb")));
    EXPECT_EQ(readFile(foreign), "mine");

    // Each written file decodes and compiles.
    Translation::ensureRegistered();
    BlueprintFileCodecService codec;
    for (const QString& name : QDir(templateFolder()).entryList({QStringLiteral("*.qsvb")}, QDir::Files)) {
        // Holds plain text, not a blueprint, so it can't be decoded.
        if (name == u"My Own.qsvb")
            continue;
        const auto decoded = codec.decodeDocumentBytes(readFile(QDir(templateFolder()).filePath(name)));
        // Must stop the test on failure, since the next line dereferences the document.
        ASSERT_TRUE(decoded.ok()) << name.toStdString() << ": " << decoded.error.toStdString();
        EXPECT_TRUE(BlueprintCompilerService().compile(*decoded.document).success) << name.toStdString();
    }
}
