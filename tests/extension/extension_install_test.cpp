/*
 * Hands packages to the extension service and checks the outcome, the document written to the
 * market folder and the absence of other files. The helpers at the top build archives from
 * blueprint parts, some signed as the service expects and some altered byte by byte so that they
 * break one rule at a time. Most tests go through the fixture's install(), which skips the network
 * and passes the bytes straight in; the last test downloads from a fake backend and so covers
 * addresses, redirects, headers and limits as well. A refused package must give a particular
 * message key, and the folder must look as it did before.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "accounts/backend_session.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "common/i18n/translation.h"
#include "common/services/database_service.h"
#include "blueprint_app/marketplace/extension_service.h"
#include "support/qstring_printer.h"
#include "support/async_wait.h"
#include "support/fake_market.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

// Parses without a check, so the text given must be a valid JSON object.
MarketExtension extensionOf(const char* json)
{
    return MarketExtension::fromJson(parseJson(json)->get_object());
}

// Opens a package and gives its document as JSON, which the tests alter and pack again. The
// document is dereferenced unchecked, so the package must be a readable one.
JsonObject documentJson(const QByteArray& package)
{
    return BlueprintFileCodecService().decodeDocumentBytes(package).document->toJson();
}

// A zip package of the given parts, signed over them (or with the given signature value).
QByteArray signedZip(const JsonObject& blueprint, JsonObject manifest, const JsonObject* runtime = nullptr,
                     const QString& forcedSignature = {})
{
    // The manifest is a copy, so the caller's stays unsigned and can be used again. The signature
    // is computed before it is added, since it can't cover its own value; a forced value replaces
    // it to get an archive whose signature doesn't fit.
    JsonObject sig;
    sig["algorithm"] = "sha256";
    sig["value"] = toStd(forcedSignature.isEmpty()
                             ? BlueprintFileCodecService::computeSignature({}, &blueprint, nullptr, manifest, runtime)
                             : forcedSignature);
    manifest["signature"] = sig;
    return BlueprintFileCodecService::encodeZipBytes({}, &blueprint, nullptr, manifest, runtime);
}

// A signed zip showing its graph as a preview only, beside a runtime bundle.
QByteArray previewZip(const JsonObject& preview, JsonObject manifest, const JsonObject& runtime)
{
    // Works like signedZip, but passes the graph in the preview's place and leaves the blueprint's
    // place null, both when signing and when packing. The two calls must get the same parts, or
    // the signature would not fit.
    JsonObject sig;
    sig["algorithm"] = "sha256";
    sig["value"] = toStd(BlueprintFileCodecService::computeSignature({}, nullptr, &preview, manifest, &runtime));
    manifest["signature"] = sig;
    return BlueprintFileCodecService::encodeZipBytes({}, nullptr, &preview, manifest, &runtime);
}

// Writes the entries just as given and in that order, without adding a manifest or signature. That
// allows names and repeats of a kind the codec's own packing is not asked for here.
QByteArray zipWithEntries(const QList<QPair<QString, QByteArray>>& entries)
{
    QByteArray out;
    QBuffer buffer(&out);
    QuaZip zip(&buffer);
    zip.open(QuaZip::mdCreate);
    for (const auto& [name, data] : entries) {
        QuaZipFile f(&zip);
        f.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
        f.write(data);
        f.close();
    }
    // Closing writes the archive's directory into the buffer. Until then the bytes in out are not
    // a complete zip.
    zip.close();
    return out;
}

// The bytes with those at the offset overwritten.
QByteArray patched(QByteArray bytes, int at, const QByteArray& with)
{
    // Replaces as many bytes as it puts in, so the length and all offsets in the archive stay
    // right and just the chosen bytes differ.
    bytes.replace(at, with.size(), with);
    return bytes;
}

// Every occurrence of a name, in local headers and the directory alike, replaced by one of the same length.
QByteArray renamed(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    // Both names must have the same length, because the directory stores offsets that a shift
    // would break. The checksums cover the contents and not the names, so the archive is still
    // sound apart from the new name.
    return bytes.replace(from, to);
}

// The end record's entry counts moved by delta.
QByteArray withEntryCount(QByteArray bytes, int delta)
{
    // Finds the end record by its signature, searching from the back because it closes the
    // archive. The explicit length of 4 takes the signature as raw bytes.
    const int eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    // Offsets 8 and 10 hold the entries on this disk and in total. Both are two bytes wide, low
    // byte first, and just the low one is changed, which is enough for these small archives: a
    // count of 3 with a delta of -1 becomes 2.
    for (int field : {8, 10}) {
        const int count = quint8(bytes[eocd + field]) + delta;
        bytes[eocd + field] = char(count);
    }
    return bytes;
}

// Hidden and system files are included, so that a temporary file or backup left by a failed
// install can't go unnoticed.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Has no backend of its own: these tests need a program folder and the service. The registry and
// the environment variable are shared by the whole process, which is why TearDown resets both.
class ExtensionInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        blueprintFolder = program.filePath("data/blueprint");
        market = blueprintFolder + "/market";
        QDir().mkpath(market);
        // The registry keeps the service and the fixture borrows it, until TearDown or a later put
        // for the same type.
        service = &ServiceRegistry::instance().put(std::make_unique<ExtensionService>());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_PROGRAM_DIR");
    }
    // Stands in for the download step by filling in the descriptor the server would have sent. The
    // version comes from the argument and not from the package, so the two can differ. An empty
    // listedHash means that the server listed no digest, and keepId is the id an upgrade has to go
    // on using.
    MarketInstallOutcome install(const QByteArray& bytes, const MarketExtension& e, const char* version = "1.0.0",
                                 bool upgrade = false, const QString& keepId = {}, const QString& listedHash = {})
    {
        MarketExtensionDownloadInfo info;
        info.pid = e.pidKey();
        info.version = QString::fromLatin1(version);
        info.packageHash = listedHash;
        return service->installPackageBytes(bytes, e, info, upgrade, keepId, market);
    }
    // A file that can't be opened is marked as a failure, and one that doesn't parse gives an
    // empty object, so a caller using at() on the result needs the file to be there.
    JsonObject readInstalled(const QString& name)
    {
        QFile f(market + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        auto doc = parseJson(f.readAll());
        return doc && doc->is_object() ? doc->get_object() : JsonObject();
    }
    // Puts a blueprint of the user's beside the market folder, not in it, with the id both as its
    // name and inside it. That makes the id taken for a later install.
    void writeLocalBlueprint(const QString& id)
    {
        QFile f(blueprintFolder + "/" + id + ".qsvb");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(marketPackageBytes(id, "Mine", "0.1.0"));
    }

    QTemporaryDir program;
    QString blueprintFolder;
    QString market;
    ExtensionService* service = nullptr;
    // Id and pid are both 42, while the packages carry ids such as pkg, so a result shows which of
    // the two it was built from. Tests that need another title change a copy.
    const MarketExtension grid = extensionOf(R"({"id":"42","pid":"42","title":"Grid Bot","version":"1.0.0","mode":"blueprint"})");
};

} // namespace

TEST_F(ExtensionInstall, FreshInstallWritesTheStampedDocumentAndNothingElse)
{
    const QByteArray package = marketPackageBytes("pkg-doc", "Grid Bot", "0.9.0");
    // Three versions meet here: 0.9.0 in the package, 1.0.0 in the extension and v1.2.3 in the
    // descriptor. The descriptor's is the one that counts.
    const MarketInstallOutcome r = install(package, grid, "v1.2.3");
    ASSERT_TRUE(r.ok()) << r.messageKey.toStdString();
    // The file name puts a v before the version as it was sent, so v1.2.3 appears as vv1.2.3. The
    // document's own version has the leading v taken off and reads 1.2.3.
    EXPECT_EQ(filesIn(market), QStringList{"Grid Bot-42-vv1.2.3.blueprint"});
    const JsonObject doc = readInstalled("Grid Bot-42-vv1.2.3.blueprint");
    EXPECT_EQ(JsonRead::str(Json(doc), "id"), "market_42");
    EXPECT_EQ(JsonRead::str(Json(doc), "version"), "1.2.3");
    const Json meta = doc.at("metadata");
    // The document gets the id market_42, so the id it came with is kept in the metadata.
    EXPECT_EQ(JsonRead::str(meta, "marketOriginalBlueprintId"), "pkg-doc");
    EXPECT_EQ(JsonRead::str(meta, "marketExtendId"), "42");
    EXPECT_EQ(JsonRead::str(meta, "marketExtendPid"), "42");
    EXPECT_EQ(JsonRead::str(meta, "marketVersion"), "v1.2.3");
    // The digest is that of the package as received, not of the stamped file on disk, which
    // differs from it.
    EXPECT_EQ(JsonRead::str(meta, "marketPackageHash"),
              QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    // Accepts a date and time without a zone, with either three or six digits for the fraction of
    // a second.
    static const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(\d{3}|\d{6})$)");
    EXPECT_TRUE(stamp.match(JsonRead::str(meta, "marketDownloadedAt")).hasMatch()) << JsonRead::str(meta, "marketDownloadedAt").toStdString();
    EXPECT_EQ(r.file->blueprintVersion, "1.2.3");
}

TEST_F(ExtensionInstall, TargetIdsAvoidTheUsersBlueprints)
{
    // Takes the first choice, the prefix with the pid, away from the installer, which then goes on
    // to the prefix with the package's id.
    writeLocalBlueprint("market_42");
    const MarketInstallOutcome second = install(marketPackageBytes("pkg", "Grid Bot", "1.0.0"), grid);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.file->blueprintId, "market_pkg");

    writeLocalBlueprint("market_pkg");
    // Now the pid alone is taken as well, and what remains is the package's id without a prefix.
    writeLocalBlueprint("42");
    // Every candidate but the package's own id is taken.
    const MarketInstallOutcome third = install(marketPackageBytes("pkg", "Grid Bot", "1.0.0"), grid);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third.file->blueprintId, "pkg");

    // Every candidate taken: the pid and the package digest, then a counter.
    writeLocalBlueprint("pkg");
    const QByteArray package = marketPackageBytes("pkg", "Grid Bot", "1.0.0");
    // The name of last resort uses the first 12 hex digits of the package's digest, so the same
    // package leads to the same id again.
    const QString stem = "market_42_" + QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()).left(12);
    const MarketInstallOutcome fourth = install(package, grid);
    ASSERT_TRUE(fourth.ok());
    EXPECT_EQ(fourth.file->blueprintId, stem);
    // With that id taken too, the next install of the same package adds a counter, starting at _1.
    writeLocalBlueprint(stem);
    const MarketInstallOutcome fifth = install(package, grid);
    ASSERT_TRUE(fifth.ok());
    EXPECT_EQ(fifth.file->blueprintId, stem + "_1");
}

TEST_F(ExtensionInstall, ReinstallUpgradeAndFailedSwapsKeepTheFolderWhole)
{
    // The packages in this test share the id pkg and differ in version, so that the file names
    // tell which one is in the folder.
    const QByteArray v1 = marketPackageBytes("pkg", "Grid Bot", "1.0.0");
    ASSERT_TRUE(install(v1, grid).ok());
    // The same version again replaces the file in place; no backup stays.
    ASSERT_TRUE(install(v1, grid).ok());
    EXPECT_EQ(filesIn(market), QStringList{"Grid Bot-42-v1.0.0.blueprint"});

    // A failed rename into place brings the earlier file back and leaves no temporary file.
    const QByteArray before = readInstalled("Grid Bot-42-v1.0.0.blueprint").at("metadata").at("marketDownloadedAt").as_string().c_str();
    MarketFileOps failing = MarketFileOps::system();
    // Fails just the move of the finished .download file to its final name; other renames still
    // work. The failure therefore comes at the last step, and putting the earlier file back is
    // still possible.
    failing.rename = [](const QString& from, const QString& to) {
        return from.endsWith(".download") ? false : QFile::rename(from, to);
    };
    service->setFileOps(failing);
    const MarketInstallOutcome failed = install(v1, grid);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.messageKey, "extension_install_write_failed");
    EXPECT_EQ(filesIn(market), QStringList{"Grid Bot-42-v1.0.0.blueprint"});
    // The same time as before shows that this is the earlier file itself and not a new one under
    // the same name.
    EXPECT_EQ(QString::fromUtf8(readInstalled("Grid Bot-42-v1.0.0.blueprint").at("metadata").at("marketDownloadedAt").as_string().c_str()),
              QString::fromUtf8(before));
    // The real file operations come back here, as the upgrades below have to succeed.
    service->setFileOps(MarketFileOps::system());

    // An upgrade keeps the installed id and removes the earlier version's file.
    const MarketInstallOutcome up = install(marketPackageBytes("pkg", "Grid Bot", "1.1.0"), grid, "1.1.0", true, "market_42");
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up.file->blueprintId, "market_42");
    EXPECT_EQ(filesIn(market), QStringList{"Grid Bot-42-v1.1.0.blueprint"});

    // Another extension whose package id is a key of the installed one installs beside it, and its upgrade
    // leaves the first extension's file alone.
    const MarketExtension other = extensionOf(R"({"id":"77","pid":"77","title":"Other Bot","version":"1.0.0","mode":"blueprint"})");
    // The package's own id is market_42, the id the first extension is installed under. The pid
    // decides: 77 gives market_77 and the two don't meet.
    const MarketInstallOutcome beside = install(marketPackageBytes("market_42", "Other Bot", "1.0.0"), other);
    ASSERT_TRUE(beside.ok()) << beside.messageKey.toStdString();
    EXPECT_EQ(beside.file->blueprintId, "market_77");
    // Clearing away the older version must go by this extension's identity. Going by the package's
    // id would match the Grid Bot file and delete it.
    ASSERT_TRUE(install(marketPackageBytes("market_42", "Other Bot", "1.1.0"), other, "1.1.0", true, "market_77").ok());
    EXPECT_EQ(filesIn(market), (QStringList{"Grid Bot-42-v1.1.0.blueprint", "Other Bot-77-v1.1.0.blueprint"}));
}

TEST_F(ExtensionInstall, NamesAreCleanedBeforeAnyFileOperation)
{
    // Characters that separate folders or drives become underscores, so a/b:c turns into a_b_c. In
    // the second title the leading dots go too: ..\..\evil ends as _.._evil. A title of blanks
    // counts as none, and the extension's own title is used.
    const struct
    {
        const char* title;
        const char* expected;
    } cases[] = {
        {"a/b:c", "a_b_c-42-v1.2.0.blueprint"},
        {"..\\..\\evil", "_.._evil-42-v1.2.0.blueprint"},
        {"   ", "Grid Bot-42-v1.2.0.blueprint"},
    };
    for (const auto& c : cases) {
        MarketExtensionDownloadInfo info;
        info.title = QString::fromLatin1(c.title);
        info.version = "1.2.0";
        EXPECT_EQ(ExtensionService::buildDownloadFileName(info, grid), c.expected) << c.title;
    }
    MarketExtensionDownloadInfo longName;
    // With 300 letters the name has to be cut to at most 140 characters. The cut falls in the
    // title, as the pid and version at the end are needed to tell files apart.
    longName.title = QString(300, u'x');
    longName.version = "1.2.0";
    const QString name = ExtensionService::buildDownloadFileName(longName, grid);
    EXPECT_LE(name.size(), 140);
    EXPECT_TRUE(name.endsWith("-42-v1.2.0.blueprint"));

    MarketExtension longTitle = grid;
    // The descriptor made by install() has no title, so the name comes from the extension's. This
    // one is too long and also holds a step up to the parent folder.
    longTitle.title = QString(300, u'y') + "/../" + QString(10, u'z');
    ASSERT_TRUE(install(marketPackageBytes("pkg", "Y", "1.0.0"), longTitle).ok());
    const QStringList files = filesIn(market);
    ASSERT_EQ(files.size(), 1);
    // Measured in UTF-8 bytes, since many file systems limit a name by bytes and not by
    // characters.
    EXPECT_LT(files[0].toUtf8().size(), 200);
    // A title taken as a path would have put the file one level up, in the blueprint folder
    // itself, which must hold no files.
    EXPECT_TRUE(filesIn(blueprintFolder).isEmpty());
}

TEST_F(ExtensionInstall, HostilePackagesAreRefusedAndNothingIsWritten)
{
    const QByteArray good = marketPackageBytes("pkg", "Grid Bot", "1.0.0");
    const JsonObject blueprint = documentJson(good);
    JsonObject plainManifest;
    plainManifest["format"] = BlueprintFileCodecService::kFormat;
    // Declares a package without source, for which a readable runtime bundle is required.
    JsonObject runtimeManifest = plainManifest;
    runtimeManifest["sourceAvailable"] = false;
    runtimeManifest["packageType"] = "runtime";
    JsonObject brokenBlueprint = blueprint;
    // A node of an unknown kind, with the connections emptied, so that the compile fails because
    // of the node and not because of links to nodes no longer there.
    brokenBlueprint["nodes"] = JsonArray{JsonObject{{"id", "n"}, {"schemaId", "no.such.node"}}};
    brokenBlueprint["connections"] = JsonArray{};
    // The format mark is there but the nodes are a text, so the bundle fails on reading, a
    // different case from having no bundle.
    const JsonObject bogusBundle{{"format", "qixview-blueprint-runtime-v1"}, {"nodes", "not a list"}};
    JsonObject otherIdentity = blueprint;
    otherIdentity["metadata"].as_object()["marketExtendPid"] = "someone-else";
    JsonObject localId = blueprint;
    // The id of a blueprint the user already has. Such a package is accepted near the end of this
    // test, under another id.
    localId["id"] = "my_own";
    writeLocalBlueprint("my_own");
    QByteArray tooBig = good;
    // Adds 2 MiB, which puts the package over the cap of 1 MiB set before the loop.
    tooBig.append(QByteArray(2 << 20, 'x'));
    // The parts of a signed package, and the same with a second copy of one of its files.
    const QByteArray goodBlueprint = writeJsonBytes(Json(blueprint), 2);
    JsonObject signedManifest = plainManifest;
    // The same signing as in signedZip, but the manifest is kept as text so that it can be packed
    // by hand beside a second manifest or another blueprint.
    signedManifest["signature"] = JsonObject{
        {"algorithm", "sha256"},
        {"value", toStd(BlueprintFileCodecService::computeSignature({}, &blueprint, nullptr, plainManifest, nullptr))}};
    const QByteArray manifestText = writeJsonBytes(Json(signedManifest), 2);
    JsonObject altered = blueprint;
    altered["name"] = "Altered";
    const QByteArray alteredBlueprint = writeJsonBytes(Json(altered), 2);
    const QByteArray unsignedManifest = writeJsonBytes(Json(plainManifest), 2);
    // A bundle that reads but runs other than the source beside it.
    const BlueprintCompileResult goodCompiled =
        BlueprintCompilerService().compile(*BlueprintFileCodecService().decodeDocumentBytes(good).document);
    ASSERT_TRUE(goodCompiled.compiled);
    JsonObject otherBundle = BlueprintRuntimeBundle::fromCompiled(*goodCompiled.compiled).toJson();
    // Changes one parameter in each compiled node. The bundle can still be read, so it gets past
    // the reading check and fails only when compared with what the source compiles to.
    for (Json& node : otherBundle["nodes"].as_array())
        node.as_object()["params"].as_object()["quantity"] = 99;
    const QString goodHash = QString::fromLatin1(QCryptographicHash::hash(good, QCryptographicHash::Sha256).toHex());

    // Each case names its flaw, the bytes, the message key expected and, where needed, a listed
    // digest; without one no digest is compared. The patch at offset 30 hits the first letter of
    // the first entry's name, since a local header has 30 fixed bytes before it, and the name then
    // no longer agrees with the directory. The key matters as much as the refusal: it shows that
    // the package failed on the intended check and not on some other one.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* key;
        QString listedHash = {};
    } cases[] = {
        {"json form other than the listed bytes", goodBlueprint, "extension_install_refused_hash", QString(64, u'0')},
        {"two zips one after the other", good + good, "extension_install_refused_package"},
        {"bytes after the archive", good + "trailing", "extension_install_refused_package"},
        {"a local header naming another entry", patched(good, 30, "X"), "extension_install_refused_package"},
        {"fewer entries counted than listed", withEntryCount(good, -1), "extension_install_refused_package"},
        {"a NUL in a name", renamed(zipWithEntries({{"manifest.json", manifestText}, {"blueprint.json", goodBlueprint},
                                                     {"assets/aXb", "x"}}),
                                      "assets/aXb", QByteArray("assets/a\0b", 10)),
         "extension_install_refused_package"},
        {"a control character in a name",
         renamed(zipWithEntries({{"manifest.json", manifestText}, {"blueprint.json", goodBlueprint}, {"assets/aXb", "x"}}),
                 "assets/aXb", "assets/a\x01b"),
         "extension_install_refused_package"},
        {"one asset path twice",
         renamed(zipWithEntries({{"manifest.json", manifestText}, {"blueprint.json", goodBlueprint},
                                 {"assets/a.png", "x"}, {"assets/b.png", "y"}}),
                 "assets/b.png", "assets/a.png"),
         "extension_install_refused_package"},
        {"unsigned zip", BlueprintFileCodecService::encodeZipBytes({}, &blueprint, nullptr, plainManifest, nullptr),
         "extension_install_refused_signature"},
        {"tampered signature", signedZip(blueprint, plainManifest, nullptr, QString(64, u'0')),
         "extension_install_refused_signature"},
        {"entry leaving its folder", zipWithEntries({{"manifest.json", "{}"}, {"../../evil.json", "{}"}}),
         "extension_install_refused_package"},
        {"absolute entry", zipWithEntries({{"/etc/evil", "{}"}}), "extension_install_refused_package"},
        {"over the size cap", tooBig, "extension_install_refused_size"},
        {"runtime only without bundle", signedZip(blueprint, runtimeManifest), "extension_install_refused_runtime"},
        {"runtime bundle that does not read", signedZip(blueprint, runtimeManifest, &bogusBundle),
         "extension_install_refused_runtime"},
        {"does not compile", signedZip(brokenBlueprint, plainManifest), "extension_install_refused_compile"},
        {"another extension's identity", signedZip(otherIdentity, plainManifest), "extension_install_refused_identity"},
        // A file named twice: the later entry is the one read, and the signature does not cover it.
        {"two manifests", zipWithEntries({{"manifest.json", manifestText}, {"Manifest.JSON", unsignedManifest},
                                          {"blueprint.json", goodBlueprint}}),
         "extension_install_refused_signature"},
        {"two blueprints", zipWithEntries({{"manifest.json", manifestText}, {"blueprint.json", goodBlueprint},
                                           {"pkg/Blueprint.json", alteredBlueprint}}),
         "extension_install_refused_signature"},
        {"an unsigned manifest in a sub-folder after the signed one",
         zipWithEntries({{"manifest.json", manifestText}, {"blueprint.json", alteredBlueprint},
                         {"pkg/manifest.json", unsignedManifest}}),
         "extension_install_refused_signature"},
        {"only an unsigned manifest in a sub-folder",
         zipWithEntries({{"pkg/manifest.json", unsignedManifest}, {"pkg/blueprint.json", alteredBlueprint}}),
         "extension_install_refused_signature"},
        {"bytes other than the listed ones", good, "extension_install_refused_hash", QString(64, u'0')},
        {"source and a bundle it does not compile to", signedZip(blueprint, plainManifest, &otherBundle),
         "extension_install_refused_bundle_mismatch"},
        {"a preview graph and a bundle it does not compile to", previewZip(blueprint, plainManifest, otherBundle),
         "extension_install_refused_bundle_mismatch"},
    };
    MarketPackageLimits limits;
    // 1 MiB, so that the oversized package fails while the others are small enough to reach their
    // own check.
    limits.maxPackageBytes = 1 << 20;
    service->setPackageLimits(limits);
    for (const auto& c : cases) {
        const MarketInstallOutcome r = install(c.bytes, grid, "1.0.0", false, {}, c.listedHash);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.messageKey, c.key) << c.name << " " << r.detail.toStdString();
        // Looked at after each case, so a file left by one of them is reported under its name.
        EXPECT_TRUE(filesIn(market).isEmpty()) << c.name;
    }
    // A zip whose entries unpack past the cap.
    limits.maxUnpackedBytes = 256;
    service->setPackageLimits(limits);
    EXPECT_EQ(install(good, grid).messageKey, "extension_install_refused_size");

    // A runtime-only package with a bundle that reads installs without a compile.
    service->setPackageLimits({});
    const BlueprintCompileResult compiled = BlueprintCompilerService().compile(*BlueprintFileCodecService().decodeDocumentBytes(good).document);
    ASSERT_TRUE(compiled.compiled);
    // Compiled from the good document itself, so this bundle agrees with its source, unlike the
    // altered one used above.
    const JsonObject bundle = BlueprintRuntimeBundle::fromCompiled(*compiled.compiled).toJson();
    EXPECT_TRUE(install(signedZip(blueprint, runtimeManifest, &bundle), grid).ok());
    // The same as plain JSON carries no signature: only a listed digest lets its compiled code in.
    JsonObject emptyPreview = blueprint;
    // Nodes, connections and graphs are all taken out, which leaves the bundle as the one part
    // with content to run.
    emptyPreview["nodes"] = JsonArray{};
    emptyPreview["connections"] = JsonArray{};
    emptyPreview.erase("graphs");
    const JsonObject runtimeJson{{"manifest", runtimeManifest}, {"blueprintPreview", emptyPreview}, {"runtimeBundle", bundle}};
    const QByteArray runtimeText = writeJsonBytes(Json(runtimeJson), 2);
    EXPECT_EQ(install(runtimeText, grid).messageKey, "extension_install_refused_signature");
    // The same bytes once more, now with their own digest listed. That is the single difference
    // from the refused call above, so it is the digest that lets them in.
    const MarketInstallOutcome vouched = install(runtimeText, grid, "1.0.0", false, {},
        QString::fromLatin1(QCryptographicHash::hash(runtimeText, QCryptographicHash::Sha256).toHex()));
    EXPECT_TRUE(vouched.ok()) << vouched.messageKey.toStdString() << " " << vouched.detail.toStdString();
    // A package whose own id is a local blueprint's gets a market id of its own.
    const MarketInstallOutcome local = install(signedZip(localId, plainManifest), grid);
    ASSERT_TRUE(local.ok()) << local.messageKey.toStdString();
    EXPECT_EQ(local.file->blueprintId, "market_42");
    // A JSON-form package installs, its listed digest checked when there is one.
    const MarketInstallOutcome json = install(goodBlueprint, grid, "1.0.0", false, {},
                                              QString::fromLatin1(QCryptographicHash::hash(goodBlueprint, QCryptographicHash::Sha256).toHex()));
    ASSERT_TRUE(json.ok()) << json.messageKey.toStdString() << " " << json.detail.toStdString();
    // The listed digest is compared without regard to letter case.
    EXPECT_TRUE(install(good, grid, "1.0.0", false, {}, goodHash.toUpper()).ok());
}

TEST_F(ExtensionInstall, DownloadsOnlyFromSafeAddressesWithAPlainClient)
{
    BackendSession session;
    // A token has to exist for the header check below to mean anything; without a login there
    // would be nothing to leak to the package's host.
    session.auth->token().set(QStringLiteral("tok-1"));
    ServiceRegistry::instance().put(std::make_unique<DatabaseService>());
    // Takes the place of the service registered by SetUp, so the fixture's pointer has to be set
    // again.
    service = &ServiceRegistry::instance().put(std::make_unique<ExtensionService>());
    FakeBackend& backend = session.backend;
    backend.market.seed(2);
    const QString packageUrl = backend.baseUrl() + "/market/packages/ext-1-1.0.0.qsvb";
    // Id and pid differ here, 101 and ext-1; the file name expected below uses the pid.
    const MarketExtension ext1 = extensionOf(R"({"id":"101","pid":"ext-1","title":"Grid Bot","version":"1.0.0"})");
    // Runs the whole path from an address to an installed file. The descriptor lists no digest, so
    // the address and the package itself decide the outcome.
    auto download = [&](const QString& url) {
        MarketExtensionDownloadInfo info;
        info.pid = "ext-1";
        info.version = "1.0.0";
        info.downloadUrl = url;
        return await(service->downloadExtensionPackage(ext1, info, false, {}));
    };
    // No folder is passed to the download, so the service has to find this one itself from the
    // program folder set in SetUp.
    const QString marketFolder = program.filePath("data/blueprint/market");
    // A local file, a built-in resource, inline data, another host over plain http, another
    // protocol and a text without a scheme. The fake backend's own address, used further down, is
    // accepted.
    for (const QString& url : {QStringLiteral("file:///etc/passwd"), QStringLiteral("qrc:/i18n/en_US.json"),
                               QStringLiteral("data:application/zip;base64,UEsDBA=="),
                               QStringLiteral("http://example.com/x.qsvb"), QStringLiteral("ftp://127.0.0.2/x"),
                               QStringLiteral("no scheme at all")}) {
        // Emptied for each address, so that the check after the download shows that this one was
        // refused before a request went out.
        backend.clearRequests();
        const MarketInstallOutcome r = download(url);
        EXPECT_EQ(r.messageKey, "extension_install_refused_address") << url.toStdString();
        EXPECT_TRUE(backend.requests().isEmpty());
    }
    EXPECT_FALSE(download(backend.baseUrl() + "/market/packages/missing.qsvb").ok());
    EXPECT_TRUE(filesIn(marketFolder).isEmpty());

    const MarketInstallOutcome ok = download(packageUrl);
    ASSERT_TRUE(ok.ok()) << ok.messageKey.toStdString() << ok.detail.toStdString();
    EXPECT_EQ(filesIn(marketFolder), QStringList{"Grid Bot-ext-1-v1.0.0.blueprint"});
    const auto fetch = backend.requestsTo("/market/packages/ext-1-1.0.0.qsvb");
    ASSERT_EQ(fetch.size(), 1);
    // The package is fetched without the login's headers although a token is set. The names are in
    // lower case, as the fake server stores them for this lookup.
    for (const QByteArray h : {"authorization", "x-auth-token", "access-token", "token"})
        EXPECT_FALSE(fetch[0].headers.contains(h)) << h.toStdString();
    // A redirect is followed only to an address a download may start from.
    FakeHttpServer::Reply away = Reply::withStatus(302);
    // The first address is an accepted one and just the target is not, so the check has to be
    // repeated for the redirect.
    away.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://example.com/x.qsvb")));
    backend.enqueue("/market/packages/moved.qsvb", away);
    EXPECT_FALSE(download(backend.baseUrl() + "/market/packages/moved.qsvb").ok());
    FakeHttpServer::Reply moved = Reply::withStatus(302);
    // A relative target, which has to be joined with the address of the first request before it
    // can be checked and fetched.
    moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/market/packages/ext-1-1.0.0.qsvb")));
    backend.enqueue("/market/packages/moved.qsvb", moved);
    const MarketInstallOutcome redirected = download(backend.baseUrl() + "/market/packages/moved.qsvb");
    ASSERT_TRUE(redirected.ok()) << redirected.messageKey.toStdString() << redirected.detail.toStdString();
    EXPECT_EQ(filesIn(marketFolder), QStringList{"Grid Bot-ext-1-v1.0.0.blueprint"});

    // A package host that never ends its answer, or sends more than the cap, is cut off.
    MarketPackageLimits limits;
    // Half a second, so that the answer that trickles in is cut off quickly and the test doesn't
    // hang.
    limits.downloadDeadlineMs = 500;
    limits.maxPackageBytes = 64 * 1024;
    service->setPackageLimits(limits);
    backend.enqueue("/market/packages/ext-1-1.0.0.qsvb", Reply::withFault(FakeHttpServer::Fault::drip));
    EXPECT_FALSE(download(packageUrl).ok());
    // The body has no end, so the size must be counted while the data comes in; waiting for the
    // whole package would run into the deadline and give another message.
    backend.enqueue("/market/packages/ext-1-1.0.0.qsvb", Reply::withFault(FakeHttpServer::Fault::endlessBody));
    EXPECT_EQ(download(packageUrl).messageKey, "extension_install_refused_size");
    // The file installed earlier has the same name as the one these downloads would have written,
    // and it outlives both failures.
    EXPECT_EQ(filesIn(marketFolder), QStringList{"Grid Bot-ext-1-v1.0.0.blueprint"});
}
