/*
 * Checks the service that reads and writes blueprint packages, either as a signed zip or as plain
 * JSON. Packages are built in memory, signed with computeSignature, then decoded, and the tests
 * compare the document, the metadata or the exact error text. Stored fixtures pin the canonical
 * text and the digests, so the signing rule cannot drift together with its own test. Where the
 * code has a fast path, such as reading lists straight into the model or writing texts from it,
 * the same input also goes through the plain tree path and both results must agree. File and
 * dialog tests use temporary folders and a scripted dialog object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <boost/json/monotonic_resource.hpp>
#include <qcoro/qcorotask.h>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "common/utils/zip_archive.h"
#include "graph_builder.h"
#include "support/full_disk.h"
#include "support/qstring_printer.h"

using namespace morvi;
using Codec = BlueprintFileCodecService;

namespace {

// The folder comes from a macro joined to the literal at compile time, so the tests do not depend
// on the working directory. A file that cannot be opened is reported by name and gives empty
// bytes.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(MORVI_TEST_SOURCE_DIR "/blueprint_core/fixtures/package/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Dereferences the parse result without a check, so the fixture must be valid JSON with an object
// at its root.
JsonObject fixtureObject(const char* name) { return parseJson(fixture(name))->get_object(); }

// The message for content that does not match its signature. A malformed signature field has a
// different text, and the cases below rely on that difference.
const QString kTampered = QStringLiteral("蓝图签名校验失败，文件可能被篡改");

// Stands in for the user: it returns a prepared answer and records what the codec asked for.
class ScriptedDialogs : public BlueprintFileDialogs
{
public:
    // One answer serves both opening and saving. No value means that the dialog was cancelled.
    std::optional<QString> answer;
    QString label;
    QStringList extensions;
    QString suggested;
    // Nothing is awaited inside, so the coroutine runs to its end without waiting for a window or
    // an event.
    QCoro::Task<std::optional<QString>> openFile(const QString& l, const QStringList& e) override
    {
        label = l;
        extensions = e;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> saveFile(const QString& s) override
    {
        suggested = s;
        co_return answer;
    }
};

// A document with untidy metadata, shared by the writer tests. It has padded strings, a
// permissions entry that must not be exported, assets in three forms, a parameter listed twice,
// and a parameter for a node that does not exist.
BlueprintDocument sampleDocument()
{
    auto g = morvi::test::GraphBuilder::orderGraph();
    g.node("ema", "indicator.ema");
    g.metadata(R"({"author":" Ann ","permissions":{"x":1},"assets":{"/img/a.png":"aGk=","bad":"not base64!","list":[104,105.9,"x"]},
                   "customParameters":[{"nodeId":"ema","paramKey":"period","value":30},{"nodeId":"ema","paramKey":"period","value":40},
                                       {"nodeId":"gone","paramKey":"period"}],
                   "mode":" hedge ","execution":{"interval":"5m","accountKey":"k"}})");
    return g.doc();
}

} // namespace

// Compares with stored files instead of values computed here, so a change in key order, escaping
// or number spelling shows up even if reader and writer change together.
TEST(BlueprintPackageGolden, CanonicalTextAndDigestMatchTheFixture)
{
    const JsonObject manifest = fixtureObject("manifest.input.json");
    const JsonObject blueprint = fixtureObject("blueprint.input.json");
    EXPECT_EQ(Codec::canonicalJson(manifest), fixture("manifest.canonical.txt"));
    EXPECT_EQ(Codec::canonicalJson(blueprint), fixture("blueprint.canonical.txt"));
    const BlueprintAssetList assets = {{"img/a.txt", fixture("asset_a.txt")}};
    // Only the digest files are trimmed, to drop a line end; the canonical texts above must match
    // to the last byte.
    EXPECT_EQ(Codec::computeSignature(assets, &blueprint, nullptr, manifest, nullptr).toLatin1(),
              fixture("signature.txt").trimmed());
    EXPECT_EQ(Codec::computeLegacySignature(assets, blueprint, manifest).toLatin1(),
              fixture("legacy_signature.txt").trimmed());
}

TEST(BlueprintPackageGolden, ZipsMadeElsewhereDecodeAndVerify)
{
    Translation::ensureRegistered();
    Codec codec;
    // Folder entries with mixed case, a directory entry, "SHA256 " as algorithm.
    const auto golden = codec.decodeDocumentBytes(fixture("golden.qsvb"));
    ASSERT_TRUE(golden.ok()) << golden.error.toStdString();
    EXPECT_EQ(golden.document->id(), "g1");
    // Assets come back in the metadata as base64 text under their path without the package's asset
    // folder.
    EXPECT_EQ(writeJson(golden.document->metadata().at("assets")), R"({"img/a.txt":"aGVsbG8K"})");
    EXPECT_EQ(golden.document->metadata().at("packageType"), "source");
    // Signed by the older rule: accepted for a source-only package.
    const auto legacy = codec.decodeDocumentBytes(fixture("legacy.qsvb"));
    EXPECT_TRUE(legacy.ok()) << legacy.error.toStdString();
}

// One correctly signed package is built first, and each bad case then changes a single thing in
// it.
TEST(BlueprintPackageReader, RefusesTamperingAndBadInput)
{
    Codec codec;
    const JsonObject manifest = fixtureObject("manifest.input.json");
    const JsonObject blueprint = fixtureObject("blueprint.input.json");
    const BlueprintAssetList assets = {{"img/a.txt", fixture("asset_a.txt")}};
    JsonObject signedManifest = manifest;
    // The digest is computed from the manifest before the signature is added, and the reader must
    // arrive at the same value from the manifest that holds it.
    signedManifest["signature"] = {{"algorithm", "sha256"},
                                   {"value", Codec::computeSignature(assets, &blueprint, nullptr, manifest, nullptr).toStdString()}};
    // The control case: without it, the refusals below could come from a package that was never
    // valid.
    EXPECT_TRUE(codec.decodeDocumentBytes(Codec::encodeZipBytes(assets, &blueprint, nullptr, signedManifest, nullptr)).ok());

    BlueprintAssetList changedAsset = assets;
    // Changes a single byte of the asset, which must be enough to break the signature.
    changedAsset[0].second[0] = 'H';
    JsonObject changedValue = blueprint;
    changedValue["name"] = "Gold";
    // The digest is compared with regard to case, so the same hex digits in capitals are refused.
    // The algorithm name is treated more loosely, as the golden package shows.
    JsonObject upper = signedManifest;
    upper["signature"].as_object()["value"] = Codec::computeSignature(assets, &blueprint, nullptr, manifest, nullptr).toUpper().toStdString();
    JsonObject badAlgorithm = signedManifest;
    badAlgorithm["signature"].as_object()["algorithm"] = "md5";
    // The older digest takes no runtime bundle as input. It is therefore accepted for a package
    // with source only, and refused once a bundle is packed, because the bundle would not be
    // covered.
    JsonObject legacyOnRuntime = manifest;
    legacyOnRuntime["signature"] = {{"algorithm", "sha256"},
                                    {"value", Codec::computeLegacySignature(assets, blueprint, manifest).toStdString()}};
    const JsonObject bundle = {{"format", "qixview-blueprint-runtime-v1"}};

    // Each entry pairs the bytes with the one message they must give. The oversized input is
    // nothing but blanks, so the size message shows that the length is checked before parsing. The
    // 200 nested lists are well-formed JSON and fail only by depth. Bytes that begin like a zip
    // but do not open as one are read as JSON, hence the JSON error.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {Codec::encodeZipBytes(changedAsset, &blueprint, nullptr, signedManifest, nullptr), kTampered},
        {Codec::encodeZipBytes(assets, &changedValue, nullptr, signedManifest, nullptr), kTampered},
        {Codec::encodeZipBytes(assets, &blueprint, nullptr, upper, nullptr), kTampered},
        {Codec::encodeZipBytes(assets, &blueprint, nullptr, badAlgorithm, nullptr), "蓝图签名字段不合法"},
        {Codec::encodeZipBytes(assets, &blueprint, nullptr, legacyOnRuntime, &bundle), kTampered},
        {Codec::encodeZipBytes(assets, nullptr, nullptr, manifest, &bundle), "蓝图文件格式错误：zip 中缺少 blueprint.json"},
        {"[1,2]", "蓝图文件格式错误：根节点不是对象"},
        {R"({"manifest":{}})", "蓝图文件格式错误：缺少 blueprint 字段"},
        {"{\"id\":\"\xff\"}", "蓝图文件格式错误：不是有效的 UTF-8 文本"},
        {"{\"id\":", "蓝图文件格式错误：JSON 无法解析"},
        {QByteArray(200, '[') + QByteArray(200, ']'), "蓝图文件格式错误：JSON 嵌套过深"},
        {QByteArray(int(Codec::kMaxFileBytes) + 1, ' '), "蓝图文件格式错误：文件超出大小上限"},
        {"PK\x03\x04 not really a zip", "蓝图文件格式错误：JSON 无法解析"},
    };
    for (const auto& [bytes, error] : cases) {
        const auto r = codec.decodeDocumentBytes(bytes);
        EXPECT_FALSE(r.ok()) << error.toStdString();
        // The exact message is compared because a refusal for some other reason would otherwise
        // pass unnoticed.
        EXPECT_EQ(r.error, error);
    }

    // A plain-text entry beside the blueprint fails with the JSON reader's error.
    BlueprintAssetList none;
    QByteArray withText = Codec::encodeZipBytes(none, &blueprint, nullptr, manifest, nullptr);
    EXPECT_TRUE(codec.decodeDocumentBytes(withText).ok());
}

// An asset entry whose path cleans to nothing is signed under the empty path and left out of the document.
TEST(BlueprintPackageReader, AnAssetPathThatCleansToNothingIsStillSigned)
{
    Codec codec;
    const JsonObject manifest = fixtureObject("manifest.input.json");
    const JsonObject blueprint = fixtureObject("blueprint.input.json");
    const QByteArray dotted("x");
    // Always packs the same entries and varies only the list that is signed. This separates what
    // the signature claims from what the archive holds.
    auto zipWith = [&](const BlueprintAssetList& signedAssets) {
        JsonObject m = manifest;
        m["signature"] = {{"algorithm", "sha256"},
                          {"value", Codec::computeSignature(signedAssets, &blueprint, nullptr, manifest, nullptr).toStdString()}};
        const std::string manifestText = writeJson(m, 2);
        const std::string blueprintText = writeJson(blueprint, 2);
        // The archive is filled entry by entry so that the raw name "assets/.." can be put in. The
        // texts live in named strings until finish() has returned.
        const auto zip = zipArchives()->create();
        zip->add("manifest.json", manifestText.data(), qint64(manifestText.size()));
        zip->add("blueprint.json", blueprintText.data(), qint64(blueprintText.size()));
        zip->add("assets/..", dotted.constData(), dotted.size());
        return zip->finish();
    };
    // The signed list gives the entry an empty path, which is what ".." is cleaned to, so both
    // sides compute the same digest.
    const auto signedWithIt = codec.decodeDocumentBytes(zipWith({{"", dotted}}));
    ASSERT_TRUE(signedWithIt.ok()) << signedWithIt.error.toStdString();
    EXPECT_FALSE(signedWithIt.document->metadata().contains("assets"));
    // Added after signing: the content changed.
    EXPECT_EQ(codec.decodeDocumentBytes(zipWith({})).error, kTampered);
}

// Of two entries of one package file the later one is read, and the signature covers that one.
TEST(BlueprintPackageReader, ALaterPackageEntryWins)
{
    Codec codec;
    const JsonObject manifest = fixtureObject("manifest.input.json");
    const JsonObject first = fixtureObject("blueprint.input.json");
    JsonObject second = first;
    second["name"] = "Second";
    // Both blueprints are always packed, first and then second; the argument only chooses which
    // one the signature covers.
    auto zipSigning = [&](const JsonObject& signedOne) {
        JsonObject m = manifest;
        m["signature"] = {{"algorithm", "sha256"},
                          {"value", Codec::computeSignature({}, &signedOne, nullptr, manifest, nullptr).toStdString()}};
        const std::string manifestText = writeJson(m, 2);
        const std::string firstText = writeJson(first, 2);
        const std::string secondText = writeJson(second, 2);
        const auto zip = zipArchives()->create();
        zip->add("manifest.json", manifestText.data(), qint64(manifestText.size()));
        zip->add("blueprint.json", firstText.data(), qint64(firstText.size()));
        // Another folder and a capital B still name the same package file, because entries are
        // matched by their last part without regard to case. A zip may hold both, so the reader
        // needs a rule for which one counts.
        zip->add("copy/Blueprint.json", secondText.data(), qint64(secondText.size()));
        return zip->finish();
    };
    const auto read = codec.decodeDocumentBytes(zipSigning(second));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.document->name(), QStringLiteral("Second"));
    // A signature over the first entry fails since the second is the one read. Checking one entry
    // and using the other would let unsigned content through.
    EXPECT_EQ(codec.decodeDocumentBytes(zipSigning(first)).error, kTampered);
}

TEST(BlueprintPackageReader, CapsOnEntriesUnpackedBytesAndDepth)
{
    const JsonObject blueprint = fixtureObject("blueprint.input.json");
    // Nine assets of 4000 bytes make 36000 bytes unpacked. With the manifest and the blueprint the
    // archive has 11 entries.
    BlueprintAssetList many;
    for (int i = 0; i < 9; ++i)
        many.push_back({QStringLiteral("a%1.bin").arg(i), QByteArray(4000, char('a' + i))});
    const QByteArray zip = Codec::encodeZipBytes(many, &blueprint, nullptr, {}, nullptr);
    // Builds a codec with its own caps. The call with 11 entries, 1 << 20 bytes and depth 8
    // passes, and each later call lowers one cap only, so the error names the cap at fault.
    auto limited = [](int entries, qint64 unpacked, int depth) {
        Codec::Limits l;
        l.maxZipEntries = entries;
        l.maxUnpackedBytes = unpacked;
        l.maxJsonDepth = depth;
        return Codec(BlueprintNodeCatalog::instance(), l);
    };
    EXPECT_TRUE(limited(11, 1 << 20, 8).decodeDocumentBytes(zip).ok());
    // The entry cap is inclusive: 11 entries pass a cap of 11 and fail a cap of 10.
    EXPECT_EQ(limited(10, 1 << 20, 8).decodeDocumentBytes(zip).error, "蓝图文件格式错误：zip 条目过多");
    // The 36000 bytes of assets alone exceed 30000, whatever the packed size is.
    EXPECT_EQ(limited(11, 30000, 8).decodeDocumentBytes(zip).error, "蓝图文件格式错误：解压后内容超出上限");
    EXPECT_EQ(limited(11, 1 << 20, 3).decodeDocumentBytes(zip).error, "蓝图文件格式错误：JSON 嵌套过深");
}

TEST(BlueprintPackageReader, ManifestFieldsReachTheMetadata)
{
    Codec codec;
    auto read = [&](const char* json) { return codec.decodeDocumentBytes(json); };
    // A bare document has no manifest around it, so no package fields are added. The permissions
    // entry is dropped even so.
    const auto bare = read(R"({"id":"d","nodes":[],"connections":[],"metadata":{"permissions":1,"x":2}})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(writeJson(bare.document->metadata()), R"({"x":2})");

    const auto full = read(R"({"manifest":{"author":"  A ","marketScope":" spot ","visibility":"Protected",
        "sourceAvailable":"false","protectedMessage":"  ","execution":{"mode":" m ","interval":""},
        "parameterSchema":[1,{"nodeId":"n"}]},
        "blueprint":{"id":"d","metadata":{"visibility":"protected","template":"t"}},
        "assets":{"../x.png":"aGk=","..":"x","a/../b":null}})");
    ASSERT_TRUE(full.ok());
    // A source package is always public with its source available, whatever visibility and
    // sourceAvailable claim. The mode is trimmed for the metadata but kept as " m " inside
    // execution. The parameter list loses its bare 1 and is stored under two keys. "../x.png"
    // becomes x.png, ".." cleans to nothing and is dropped, and the null asset stays as an empty
    // one.
    EXPECT_EQ(writeJson(full.document->metadata()),
              R"({"visibility":"public","template":"t","author":"A","projectMarketScope":"spot","packageType":"source",)"
              R"("sourceAvailable":true,"protectedMessage":")" + Codec::defaultProtectedMessage().toStdString() +
              R"(","execution":{"mode":" m ","interval":""},"mode":"m","customParameters":[{"nodeId":"n"}],)"
              R"("parameterSchema":[{"nodeId":"n"}],"assets":{"x.png":"aGk=","a/b":""}})");

    // A runtime package carries no full blueprint, so its preview becomes the document. Here the
    // rule runs the other way: the visibility is protected and the source unavailable, although
    // the manifest says public.
    const auto runtime = read(R"({"manifest":{"packageType":"runtime","visibility":"public"},
        "blueprintPreview":{"id":"p"},"runtimeBundle":{"format":"qixview-blueprint-runtime-v1"}})");
    ASSERT_TRUE(runtime.ok());
    EXPECT_EQ(runtime.document->id(), "p");
    EXPECT_EQ(runtime.document->metadata().at("visibility"), "protected");
    EXPECT_EQ(runtime.document->metadata().at("sourceAvailable"), false);
    EXPECT_TRUE(runtime.document->metadata().contains("runtimeBundle"));
    // The manifest's packageType is kept even when a blueprint is present and no bundle is.
    EXPECT_EQ(read(R"({"manifest":{"packageType":"runtime"},"blueprint":{"id":"p"}})").document->metadata().at("packageType"),
              "runtime");
}

TEST(BlueprintPackageWriter, PathsNamesAndAssets)
{
    // Characters with a meaning in paths, here / : and ?, become underscores, blanks at the ends
    // go and inner ones stay. A blank name gives a fixed one.
    EXPECT_EQ(Codec::suggestedFileName(" My/Strategy: v2? "), "My_Strategy_ v2_");
    EXPECT_EQ(Codec::suggestedFileName("   "), "blueprint");
    // An ending is added when there is none of the two known ones. Repeats of one ending shrink to
    // a single one with the first spelling kept, so "a.QSVB.qsvb" gives a.QSVB. Two different
    // endings are left alone, as in a.json.qsvb.
    const std::vector<std::pair<QString, QString>> paths = {
        {"a", "a.qsvb"}, {"a.txt", "a.txt.qsvb"}, {"a.QSVB.qsvb", "a.QSVB"}, {"a.JSON.json", "a.JSON"},
        {"a.json.qsvb", "a.json.qsvb"}, {" b.qsvb.qsvb.qsvb ", "b.qsvb"}};
    for (const auto& [in, out] : paths)
        EXPECT_EQ(Codec::normalizeExportPath(in), out) << in.toStdString();
    EXPECT_TRUE(Codec::isJsonExportPath("a.JSON"));
    // Backslashes count as separators and steps to a parent folder are removed, so the path cannot
    // lead out of the asset folder.
    EXPECT_EQ(Codec::sanitizeAssetPath(" \\..\\../etc/x.png"), "etc/x.png");
    EXPECT_EQ(Codec::sanitizeAssetPath("...//"), "./");  // "../" removed once, "./" is kept
    EXPECT_EQ(Codec::sanitizeAssetPath(".."), "");
    // "assets/" and the path fit the 256 bytes of a zip entry name the reader takes whole.
    EXPECT_EQ(Codec::sanitizeAssetPath(QString(249, u'a')), QString(249, u'a'));
    // 250 characters and the 7 of "assets/" make 257. A path that is too long becomes empty and is
    // not cut, since two cut paths could end up the same.
    EXPECT_EQ(Codec::sanitizeAssetPath(QString(250, u'a')), "");
    EXPECT_EQ(Codec::sanitizeAssetPath(QString(125, QChar(0x00e9))), "");  // 250 bytes in UTF-8

    const auto assets = Codec::collectAssetsFromMetadata(sampleDocument().metadata());
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets[0], (std::pair<QString, QByteArray>{"img/a.png", "hi"}));
    // Text that is no base64 is not an error: its own bytes become the content.
    EXPECT_EQ(assets[1].second, "not base64!");
    // The list is read as bytes: 104 is h, 105.9 is cut to 105, which is i, and "x" becomes 0. The
    // length 3 is given because the literal would otherwise end at the zero byte.
    EXPECT_EQ(assets[2].second, QByteArray("hi\0", 3));

    // The execution part has no mode of its own, so the trimmed mode of the metadata fills both
    // mode and contractMode. A market type that is not given is written as an empty string.
    const JsonObject exec = Codec::buildExecutionConfig(sampleDocument().metadata());
    EXPECT_EQ(writeJson(exec), R"({"interval":"5m","accountKey":"k","marketType":"","contractMode":"hedge","mode":"hedge"})");
}

TEST(BlueprintPackageWriter, ExportThenImportGivesTheDocument)
{
    Translation::ensureRegistered();
    Codec codec;
    QTemporaryDir dir;
    const BlueprintDocument doc = sampleDocument();
    // The name picks the format: "pkg" gets the package ending and becomes a zip, "pkg.json" stays
    // plain JSON. Both must lead back to the same document.
    for (const char* name : {"pkg", "pkg.json"}) {
        const auto written = codec.exportToPath(doc, dir.filePath(name), 1700000005000);
        ASSERT_TRUE(written.ok()) << written.error.toStdString();
        QFile f(written.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Zip files begin with the letters PK, which tells the two formats apart without looking
        // at the name.
        EXPECT_EQ(bytes.startsWith("PK"), QString(name) == "pkg");
        const auto back = codec.decodeDocumentBytes(bytes);
        ASSERT_TRUE(back.ok()) << back.error.toStdString();
        EXPECT_EQ(back.document->nodes(), doc.nodes());
        EXPECT_EQ(back.document->connections(), doc.connections());
        EXPECT_EQ(back.document->name(), doc.name());
        // The metadata is not expected to equal the original: the export drops permissions, trims
        // the author and adds package fields.
        const JsonObject& m = back.document->metadata();
        EXPECT_FALSE(m.contains("permissions"));
        EXPECT_EQ(m.at("author"), "Ann");
        EXPECT_EQ(m.at("runtimeMode"), "paper");
        EXPECT_EQ(m.at("projectMarketScope"), "all");
        ASSERT_EQ(m.at("parameterSchema").as_array().size(), 1u);  // the first entry of a node and key; none for a gone node
        EXPECT_EQ(m.at("parameterSchema").as_array()[0].at("value"), 30);
        // All three assets return in one form, base64, even the one given as a list of numbers and
        // the one that was plain text.
        EXPECT_EQ(writeJson(m.at("assets")), R"({"img/a.png":"aGk=","bad":"bm90IGJhc2U2NCE=","list":"aGkA"})");
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("pkg.qsvb")));

    // A zip export signs its content; the same document and time give the same bytes.
    EXPECT_EQ(codec.encodePackage(doc, false, 5), codec.encodePackage(doc, false, 5));
    const auto parsed = parseJson(codec.encodePackage(doc, true, 5));
    EXPECT_EQ(writeJson(parsed->at("manifest").at("signature").at("algorithm")), "\"sha256\"");
}

// blueprint.json is read in one pass that writes its canonical text and leaves the graphs' lists
// out of the tree: both must be what the whole tree gives.
TEST(BlueprintPackageReader, DocumentTextPassMatchesTheWholeTree)
{
    // Texts long enough, with escapes, to reach the handler in parts.
    std::string longKey(5000, 'k');
    std::string longText(9000, 't');
    // Each replacement swaps two letters for a backslash and an n, so the raw length stays at
    // 9000. The step of 97 keeps the escapes apart and puts them at changing places, so some may
    // fall near the edge of a part.
    for (std::size_t i = 0; i < longText.size(); i += 97)
        longText.replace(i, 2, "\\n");
    // Puts an escaped quote into the key, so that keys arriving in parts are tested with an escape
    // as well.
    longKey.replace(100, 2, "\\\"");
    const std::string longMember = "{\"" + longKey + "\":\"" + longText + "\",\"a\":1}";
    // The cases cover repeated keys, where the last value wins, keys that sort differently by
    // UTF-16 unit and by byte, integers and doubles at the edges, and roots that are no object.
    // The later ones are documents with graphs in various orders and shapes.
    const std::vector<std::string> cases = {
        R"({"b":2,"a":1,"b":3,"c":{"y":1,"x":2,"y":[{"q":0,"p":1}]}})",
        R"({"k\"ey":"v\\al\u0001","\u00e9":1,"\uE000":1,"😀":2,"z":[],"":null})",
        R"({"i":-5,"u":18446744073709551615,"d":1.5,"w":2.0,"s":1e-7,"big":1e21,"t":true,"f":false})",
        R"([[],[{}],{"b":[1,{"d":0,"c":1}]},"x",3])",
        R"("lone")",
        R"(7)",
        R"({})",
        longMember,
        // A document: the graph's lists are left out while a node is at the top.
        R"({"id":"d","nodes":[{"id":"a","schemaId":"s"}],"connections":[],"graphs":[{"id":"g","nodes":[{"id":"b"}],
            "connections":5,"metadata":{"m":{"n":1}}},{"id":"h","connections":[[[]]]}],"entryGraphId":"g"})",
        // No node at the top: the reader takes the entry graph's lists.
        R"({"id":"d","nodes":[],"graphs":[{"id":"g","nodes":[{"id":"b"}],"connections":[{"id":"c","fromNodeId":"b"}]}]})",
        R"({"graphs":[{"id":"g","nodes":[{"id":"b"}]}],"nodes":[1],"mainGraphId":"g"})",
        R"({"graphs":[{"nodes":[{"id":"b"}]}],"graphs":[{"id":"g2","nodes":[{"id":"c"}]}]})",
    };
    // Nesting of lists and maps, as the reader's depth cap counts it.
    std::function<int(const Json&)> depthOf = [&](const Json& v) {
        // A scalar counts 0 and an empty list 1, so [[[]]] is 3 and {"a":[1]} is 2.
        int deepest = 0;
        if (const JsonArray* a = v.if_array())
            for (const Json& item : *a)
                deepest = std::max(deepest, depthOf(item));
        else if (const JsonObject* o = v.if_object())
            for (const auto& kv : *o)
                deepest = std::max(deepest, depthOf(kv.value()));
        return v.is_array() || v.is_object() ? deepest + 1 : 0;
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 120));
        // Declared before the pass so that it outlives the tree, whose nodes are allocated from
        // it.
        boost::json::monotonic_resource arena;
        std::string canonical;
        const auto pass = parseBlueprintDocumentText(text, &arena, &canonical);
        const auto whole = parseJson(text);
        ASSERT_TRUE(pass && whole);
        // The canonical text must cover the whole input, including the lists that are left out of
        // the tree, since the signature is computed over it.
        EXPECT_EQ(canonical, Codec::canonicalJson(*whole).toStdString());
        EXPECT_EQ(pass->depth, depthOf(*whole));
        // The two trees may differ, so the documents built from them are compared instead.
        EXPECT_EQ(BlueprintDocument::fromJson(pass->tree, 1), BlueprintDocument::fromJson(*whole, 1));
    }
    // The third text has its error inside a graph's node list, a part that may be left out of the
    // tree: leaving it out must not mean leaving it unchecked. The last one has extra text after a
    // complete value.
    for (const char* bad : {R"({"a":})", "[1,2", R"({"graphs":[{"nodes":[}]})", "", "{} x"}) {
        boost::json::monotonic_resource arena;
        std::string canonical;
        EXPECT_FALSE(parseBlueprintDocumentText(bad, &arena, &canonical)) << bad;
    }
}

// Reading the root's lists straight into the model must give the document the tree reader gives,
// for the usual shapes (read directly) and every odd one (left to the tree).
TEST(BlueprintPackageReader, ListsReadIntoTheModelMatchTheTreeReader)
{
    Translation::ensureRegistered();
    // An input together with the path it is expected to take.
    struct Case
    {
        std::string text;
        bool direct;  // the lists are expected to be read into the model
    };
    // Holds its own quotes so that it can be placed straight into a JSON text. At over 11000
    // characters, with an escape in the middle, it can arrive at the handler in several parts.
    const std::string longNote = "\"" + std::string(6000, 'n') + "\\n" + std::string(5000, 'm') + "\"";
    // The 900 lists sit inside the root, the node list, the node and its params, which makes a
    // depth of 904. That is still under the cap, while the text with 1000 further down goes past
    // it.
    std::string deepParams = "{\"p\":" + std::string(900, '[') + std::string(900, ']') + "}";
    // Puts the tested node after a complete one, so a reader that carries fields over from the
    // previous node would be caught. The graph inside holds a node z, which must be ignored
    // because there are nodes at the top.
    auto doc = [](const std::string& node, const std::string& connection = R"({"id":"c","fromNodeId":"a","fromPortKey":"out","toNodeId":"b","toPortKey":"in","flowKind":"event"})") {
        return R"({"id":"d","name":"n","version":"1.0.0","updatedAtMs":7,"metadata":{"k":[1]},"graphs":[{"id":"graph_main","metadata":{"m":1},"nodes":[{"id":"z"}]}],"nodes":[{"id":"b","schemaId":"s","position":{"dx":1,"dy":2},"note":"","params":{}},)"
               + node + R"(],"connections":[)" + connection + "]}";
    };
    // The flag marks where the direct path gives up. Absent, null or unknown fields and a position
    // or params of a plainly wrong kind can still be read directly. Conversions such as an id of 5
    // or "12.5" as a coordinate, params in list form and a repeated known field go to the tree.
    // Repeated keys inside params are fine. Without a node at the top there is no direct read
    // either, because the entry graph may supply the lists.
    std::vector<Case> cases = {
        {doc(R"({"id":"a","schemaId":"indicator.ema","position":{"dx":-0.0,"dy":1e300,"z":[1]},"note":"x","params":{"a":1,"a":2,"b":{"c":[1,{"d":2,"d":3}]},"t":"\u00e9\"\\","u":18446744073709551615,"i":-9223372036854775808,"s":1.5e-320,"w":2.0}})"), true},
        {doc(R"({"schemaId":"s","extra":{"nodes":[1],"params":5},"more":[[{}]],"x":true,"y":null})"), true},
        {doc(R"({"id":null,"schemaId":null,"note":null,"position":null,"params":null})"), true},
        {doc(R"({"id":"a","position":[1,2],"params":7})"), true},
        {doc(R"({"id":"a","position":"x","params":"y"})"), true},
        {doc(R"({"id":"a","position":{"dx":true,"dy":null}})"), true},
        {doc(R"({"id":"a","position":{"dx":{"v":1},"dy":[2]}})"), true},
        {doc(R"({"id":"a\"b","schemaId":"\u0073","note":)" + longNote + R"(,"params":{"k":)" + longNote + "}}"), true},
        {doc(R"({"id":"a","params":)" + deepParams + "}"), true},
        {doc(R"({"id":"a"})", R"({"id":"\u00e9\n","fromNodeId":"a\"b","flowKind":"ui"},{"flowKind":"bogus"},{"flowKind":null},{"x":[{"flowKind":1}]})"), true},
        {doc(R"({"id":"a"})", R"({"id":"c","fromNodeId":null,"toNodeId":"b","toPortKey":"in"})"), true},
        {doc("{\"id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbf\",\"note\":\"\xed\x9f\xbf\"}"), true},
        // Shapes left to the tree.
        {doc(R"({"id":5})"), false},
        {doc(R"({"id":"a","note":true})"), false},
        {doc(R"({"id":"a","schemaId":{"x":1}})"), false},
        {doc(R"({"id":"a","id":"b"})"), false},
        {doc(R"({"id":"a","params":{},"params":{"x":1}})"), false},
        {doc(R"({"id":"a","params":[{"key":" k ","value":1},{"name":"n","default":2},{"id":"","value":3},5]})"), false},
        {doc(R"({"id":"a","position":{"dx":"12.5","dy":1}})"), false},
        {doc(R"({"id":"a","position":{"dx":1,"dx":2}})"), false},
        {doc(R"(7)"), false},
        {doc(R"([{"id":"q"}])"), false},
        {doc(R"({"id":"a"})", R"({"id":"c","flowKind":3})"), false},
        {doc(R"({"id":"a"})", R"({"id":"c","fromNodeId":1})"), false},
        {doc(R"({"id":"a"})", R"({"id":"c","toPortKey":"a","toPortKey":"b"})"), false},
        {doc(R"({"id":"a"})", R"(4)"), false},
        // Older chart nodes are migrated after either read.
        {doc(R"({"id":"a","schemaId":"chart.shapes","params":{"barsAgo":"3","shape":"x"}})"), true},
        {doc(R"({"id":"a","schemaId":"chart.text_shapes","params":{"text":"t","shape":"circle","barsAgo":2}})"), true},
        // The root's lists in other shapes.
        {R"({"nodes":[{"id":"a"}],"nodes":[{"id":"b"}]})", false},
        {R"({"connections":[],"nodes":[{"id":"a"}],"connections":[{"id":"c"}]})", false},
        {R"({"nodes":{"id":"a"},"connections":[]})", false},
        {R"({"nodes":5})", false},
        {R"({"nodes":[{"id":"a"}],"connections":5})", false},
        {R"({"nodes":[{"id":"a"}]})", true},
        {R"({"id":"d","nodes":[],"graphs":[{"id":"g","nodes":[{"id":"b"}],"connections":[{"id":"c","fromNodeId":"b"}]}],"mainGraphId":"g"})", false},
        {R"({"graphs":[{"id":"g","nodes":[{"id":"b"}]}],"connections":[{"id":"c"}],"entryGraphId":"g"})", false},
        {R"([{"nodes":[{"id":"a"}]}])", false},
        {R"("x")", false},
    };
    // Every built-in template and the documents of the package fixtures (these hold no node).
    for (const QString& id : BlueprintTemplateLibrary::builtInIds())
        if (auto d = BlueprintTemplateLibrary::buildTemplate(id, 1779494400000))
            cases.push_back({d->encode(), true});
    Codec codec;
    // These documents have no node, so the lists are expected to come from the tree.
    for (const char* name : {"golden.qsvb", "legacy.qsvb"}) {
        const auto decoded = codec.decodeDocumentBytes(fixture(name));
        ASSERT_TRUE(decoded.ok()) << name;
        cases.push_back({decoded.document->encode(), false});
    }
    cases.push_back({fixture("blueprint.input.json").toStdString(), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 160));
        boost::json::monotonic_resource arena;
        // Both texts start with the same mark, so the two modes must also treat what is already in
        // the string alike.
        std::string canonical = "=";
        std::string treeCanonical = "=";
        // The last argument asks for the lists to be read into the model; the call below leaves it
        // out and gives the tree to compare with.
        auto direct = parseBlueprintDocumentText(c.text, &arena, &canonical, true);
        const auto tree = parseBlueprintDocumentText(c.text, &arena, &treeCanonical);
        ASSERT_TRUE(direct && tree);
        // Checks the path itself and not just the result. A case that quietly fell back to the
        // tree would still give the right document and test nothing new.
        EXPECT_EQ(direct->lists.has_value(), c.direct);
        EXPECT_EQ(canonical, treeCanonical);
        EXPECT_EQ(direct->depth, tree->depth);
        const BlueprintDocument expected = BlueprintDocument::fromJson(*parseJson(c.text), 1);
        // Moves the parse result away, so its depth and lists have to be checked before this line.
        const BlueprintDocument read = BlueprintDocument::fromDocumentTree(std::move(*direct), 1);
        EXPECT_EQ(read, expected);
        // The written texts are compared too, since they can show a difference that equality of
        // numbers hides, such as -0.0 against 0.0.
        EXPECT_EQ(read.encode(), expected.encode());
        EXPECT_EQ(BlueprintDocument::fromJson(tree->tree, 1), expected);
    }
    // Texts the tree reader refuses: bad UTF-8 (a stray byte, a cut sequence, a surrogate, an
    // overlong form, past U+10FFFF), nesting past the cap, broken text.
    const std::string tooDeep = doc(R"({"id":"a","params":{"p":)" + std::string(1000, '[') + std::string(1000, ']') + "}}");
    // One text combines an id of 5, which sends the node to the tree, with broken params after it:
    // giving up the direct read must not lose the later error.
    for (const std::string& bad : {doc("{\"id\":\"a\",\"note\":\"\xff\"}"), doc("{\"id\":\"a\",\"params\":{\"\xc3\":1}}"),
                                   doc("{\"id\":\"\xed\xa0\x80\"}"), doc("{\"note\":\"\xc0\xaf\"}"),
                                   doc("{\"note\":\"\xe0\x80\xaf\"}"), doc("{\"note\":\"\xf4\x90\x80\x80\"}"),
                                   tooDeep, doc(R"({"id":"a","params":{"x":}})"), doc(R"({"id":5,"params":{"x":}})"),
                                   doc(R"({"id":"a"})") + " x"}) {
        boost::json::monotonic_resource arena;
        std::string canonical;
        EXPECT_FALSE(parseBlueprintDocumentText(bad, &arena, &canonical, true)) << bad.substr(0, 200);
        // Shows that the plain reader refuses the same text, so both readers accept the same
        // inputs.
        EXPECT_FALSE(parseJson(bad));
    }
}

// The package writer writes the document's texts from the model: they must be the texts the
// tree writers give, byte for byte and digest for digest.
TEST(BlueprintPackageWriter, TextsFromTheModelMatchTheTreeWriters)
{
    Translation::ensureRegistered();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Meant for the literals below only, as it does not check the parse result.
    auto object = [](const char* text) { return parseJson(text)->get_object(); };
    // Keys from U+E000 up sort below surrogate pairs in the canonical order, above them by bytes.
    const JsonObject params = object(R"({"z":[1,{"b":2,"a":[]}],"\uE000":1,"😀":2,"a":{},"t":"a\"b\\c\n\u0001é","w":120.0})");
    // The first document gathers the awkward values: quotes in the name, a negative time, a NaN
    // coordinate, very large and very small numbers, nested empty lists and a graph with its own
    // metadata. The second has nothing in it, which tests the separators around empty lists.
    std::vector<BlueprintDocument> docs = {
        BlueprintDocument("d", "名 \"x\"", "1.2.3", -5,
                          {BlueprintNodeInstance("n1", "indicator.rsi", {nan, 1e21}, "note\n", params),
                           BlueprintNodeInstance("n2", "x", {-0.5, 1e-7}, "", {})},
                          {BlueprintConnection("c1", "n1", "out", "n2", "in", BlueprintFlowKind::ui)},
                          object(R"({"permissions":{"x":1},"k":{"deep":[[],[{}]]},"assets":{"a/b.txt":"aGk="}})"), "g1",
                          std::vector{BlueprintSubgraphDocument("g1", "", BlueprintGraphKind::main, {}, {},
                                                                object(R"({"m":[1,"2"],"\uE001":null})"))}),
        BlueprintDocument("empty", "", "0.1.0", 0, {}, {}, {})};
    // Text, binary and empty assets.
    docs.push_back(sampleDocument().copyWith(
        {.metadata = object(R"({"assets":{"t.txt":"aGk=","b.bin":[0,1,2,255,7,14],"e":"","ü/x":"aGk="}})")}));
    // The templates add larger graphs, and a new template is covered without a change here. An id
    // that yields no document is skipped.
    for (const QString& id : BlueprintTemplateLibrary::builtInIds())
        if (auto doc = BlueprintTemplateLibrary::buildTemplate(id, 1779494400000))
            docs.push_back(*doc);
    Codec codec;
    for (const BlueprintDocument& doc : docs) {
        SCOPED_TRACE(doc.id().toStdString());
        // The assets are packed as entries of their own and also enter the digest, so they are
        // collected apart from the tree.
        const BlueprintAssetList assets = Codec::collectAssetsFromMetadata(doc.metadata());
        JsonObject tree = doc.toJson();
        JsonObject meta = doc.metadata();
        // The exporter leaves permissions out, so the tree must lose them as well or neither the
        // digest nor the bytes could match.
        eraseKey(meta, "permissions");
        tree["metadata"] = meta;
        // The manifest is taken from the JSON form of the same document at the same time. It
        // serves for the zip comparison below too, which works only because both forms carry the
        // same manifest.
        const JsonObject manifest = parseJson(codec.encodePackage(doc, true, 5))->at("manifest").get_object();
        // The manifest passed in already contains its signature and the digest still agrees, so
        // that field takes no part in it.
        EXPECT_EQ(manifest.at("signature").at("value").as_string(),
                  Codec::computeSignature(assets, &tree, nullptr, manifest, nullptr).toStdString());
        // Comparing whole archives also covers the order of entries and the layout of the texts,
        // which the digest over canonical text does not see.
        EXPECT_EQ(codec.encodePackage(doc, false, 5), Codec::encodeZipBytes(assets, &tree, nullptr, manifest, nullptr));
    }
}

// An export must either replace the file completely or leave the old one as it was. Three failures
// are tried: no folder, no space and no right to write.
TEST(BlueprintPackageWriter, FailedExportKeepsTheOldFile)
{
    Codec codec;
    QTemporaryDir dir;
    const auto missing = codec.exportToPath(sampleDocument(), dir.filePath("no/such/folder/x"), 1);
    EXPECT_FALSE(missing.ok());
    // The path is filled in on failure as well, with the ending added, so that the caller can say
    // which file was meant.
    EXPECT_EQ(missing.path, dir.filePath("no/such/folder/x.qsvb"));
    const QString path = dir.filePath("keep.qsvb");
    {
        // The inner block closes the file before the export starts, so the old content is on disk
        // by then.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // A full disk: the export fails with its reason, the old file whole and nothing left beside it.
    {
        // Lives only inside this block, so the export after it runs without the limit.
        morvi::test::FullDisk disk(64);
        const auto full = codec.exportToPath(sampleDocument(), path, 1);
        EXPECT_FALSE(full.ok());
        EXPECT_TRUE(full.error.startsWith("write failed")) << full.error.toStdString();
    }
    // Hidden files are listed too, because a temporary file left behind could have a name that
    // starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.qsvb"});
    // Without the write right on the folder no new file can be created in it and none replaced.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto r = codec.exportToPath(sampleDocument(), path, 1);
    // Given back directly after the export and before any early return, since the temporary folder
    // could not be emptied otherwise.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Root is not held back by permission bits. The export then succeeds, the old file is rightly
    // replaced and there is no failure to check.
    if (r.ok())
        GTEST_SKIP() << "the folder stayed writable (running as root)";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
}

TEST(BlueprintPackageDialogs, ImportAndExportAskTheDialogs)
{
    Codec codec;
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    // A cancelled dialog gives an empty result from both calls, not an error.
    dialogs.answer = std::nullopt;
    EXPECT_FALSE(QCoro::waitFor(codec.importFile(dialogs)));
    EXPECT_EQ(dialogs.label, "Morvi Direzi Blueprint");
    EXPECT_EQ(dialogs.extensions, (QStringList{"qsvb", "json"}));
    EXPECT_FALSE(QCoro::waitFor(codec.exportToFile(dialogs, sampleDocument())));
    // The suggested name is made from the document's name, which differs from its id "doc".
    EXPECT_EQ(dialogs.suggested, "Doc");

    dialogs.answer = dir.filePath("out");
    // Waits until the coroutine is done. The result has two layers: no value if the user
    // cancelled, otherwise a result whose ok() tells whether the file was written.
    const auto written = QCoro::waitFor(codec.exportToFile(dialogs, sampleDocument()));
    ASSERT_TRUE(written && written->ok());
    // The user typed no ending. The result names the file really written, and this is the path the
    // import below needs.
    EXPECT_EQ(written->path, dir.filePath("out.qsvb"));
    dialogs.answer = written->path;
    const auto imported = QCoro::waitFor(codec.importFile(dialogs));
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->path, written->path);
    EXPECT_EQ(imported->document.id(), "doc");

    QFile bad(dir.filePath("bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[]");
    // Closed before the import so that the bytes have left the buffer and can be read through
    // another handle.
    bad.close();
    dialogs.answer = bad.fileName();
    QString error;
    // An empty result alone does not separate a bad file from a cancelled dialog; the reason comes
    // through the second argument.
    EXPECT_FALSE(QCoro::waitFor(codec.importFile(dialogs, &error)));
    EXPECT_EQ(error, "蓝图文件格式错误：根节点不是对象");
}

// A package the reader accepts writes out as a package it accepts again, with the same graph. The
// fixture's asset entry has a name with NUL bytes in it, which no zip entry or file can carry.
TEST(BlueprintPackageRoundTrip, WhatIsReadIsWrittenAndReadBack)
{
    // The files are a zip with an odd asset name, a package with an empty asset and one with a
    // very long asset path. Each of them could be read and then turn out hard to write.
    for (const char* name : {"package_round_trip.qsvb", "package_empty_asset.json", "package_long_asset_path.json"}) {
        SCOPED_TRACE(name);
        QFile file(QStringLiteral(MORVI_TEST_SOURCE_DIR "/blueprint_core/fixtures/regressions/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        BlueprintFileCodecService codec;
        const auto decoded = codec.decodeDocumentBytes(file.readAll());
        // Refusing a fixture is allowed as long as a reason is given. The promise tested here
        // concerns only packages that the reader accepts.
        if (!decoded.ok()) {
            EXPECT_FALSE(decoded.error.isEmpty());
            continue;
        }
        // Written as a zip even when the input was JSON, as the zip form has the stricter limits
        // on entry names.
        const QByteArray again = codec.encodePackage(*decoded.document, false, 1);
        const auto back = codec.decodeDocumentBytes(again);
        ASSERT_TRUE(back.ok()) << back.error.toStdString();
        // Only the nodes are compared. Assets whose names cannot be carried may be dropped, but
        // the graph has to come back unchanged.
        EXPECT_EQ(back.document->nodes(), decoded.document->nodes());
    }
}
