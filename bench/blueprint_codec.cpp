// Document encode/decode, package export and verified read, and a catalogue rebuild after a
// language change, on the largest built-in template.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <boost/json/monotonic_resource.hpp>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {

BlueprintDocument largestTemplate()
{
    return *BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_breakout_trading"), 1779494400000);
}

void BM_EncodeDocument(benchmark::State& state)
{
    const BlueprintDocument doc = largestTemplate();
    for (auto _ : state) {
        auto text = doc.encode();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(doc.encode().size());
}
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMicrosecond);

// Parsed by the document text reader, as the file codec reads a package's blueprint.json (there
// the same pass also writes the canonical text): the node and connection lists go straight into
// the model, the rest into a scratch arena, from which the document copies what it keeps.
void BM_DecodeDocument(benchmark::State& state)
{
    const std::string text = largestTemplate().encode();
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto parsed = parseBlueprintDocumentText(text, &arena, nullptr, true);
        if (!parsed || !parsed->lists)
            state.SkipWithError("lists not read into the model");
        auto doc = BlueprintDocument::fromDocumentTree(std::move(*parsed), 1);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_DecodeDocument)->Unit(benchmark::kMicrosecond);

// The reader the above replaces: the whole tree but the graphs' lists, then fromJson.
void BM_DecodeDocumentThroughTree(benchmark::State& state)
{
    const std::string text = largestTemplate().encode();
    for (auto _ : state) {
        boost::json::monotonic_resource arena;
        auto parsed = parseBlueprintDocumentText(text, &arena);
        auto doc = BlueprintDocument::fromJson(parsed->tree, 1);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_DecodeDocumentThroughTree)->Unit(benchmark::kMicrosecond);

// The same through the shared parser's default storage (one allocation per string, array and object).
void BM_DecodeDocumentDefaultStorage(benchmark::State& state)
{
    const std::string text = largestTemplate().encode();
    for (auto _ : state) {
        auto parsed = parseJson(text);
        auto doc = BlueprintDocument::fromJson(*parsed, 1);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_DecodeDocumentDefaultStorage)->Unit(benchmark::kMicrosecond);

// The lenient reader alone, from a parsed tree (the rest of a decode is the JSON parse).
void BM_ReadDocumentFromTree(benchmark::State& state)
{
    const Json tree = *parseJson(largestTemplate().encode());
    for (auto _ : state) {
        auto doc = BlueprintDocument::fromJson(tree, 1);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ReadDocumentFromTree)->Unit(benchmark::kMicrosecond);

void BM_ExportSignReadVerifyPackage(benchmark::State& state)
{
    const BlueprintDocument doc = largestTemplate();
    BlueprintFileCodecService codec;
    for (auto _ : state) {
        const QByteArray bytes = codec.encodePackage(doc, false, 1779494400000);
        auto decoded = codec.decodeDocumentBytes(bytes);
        if (!decoded.ok())
            state.SkipWithError("package did not verify");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_ExportSignReadVerifyPackage)->Unit(benchmark::kMicrosecond);

// The two halves of the above: writing (texts, signature, deflate) and the verified read.
void BM_ExportPackage(benchmark::State& state)
{
    const BlueprintDocument doc = largestTemplate();
    BlueprintFileCodecService codec;
    for (auto _ : state) {
        const QByteArray bytes = codec.encodePackage(doc, false, 1779494400000);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ExportPackage)->Unit(benchmark::kMicrosecond);

void BM_ReadVerifyPackage(benchmark::State& state)
{
    BlueprintFileCodecService codec;
    const QByteArray bytes = codec.encodePackage(largestTemplate(), false, 1779494400000);
    for (auto _ : state) {
        auto decoded = codec.decodeDocumentBytes(bytes);
        if (!decoded.ok())
            state.SkipWithError("package did not verify");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_ReadVerifyPackage)->Unit(benchmark::kMicrosecond);

void BM_CatalogueRebuildOnLanguageChange(benchmark::State& state)
{
    BlueprintNodeCatalog catalog;
    auto& host = TranslationHost::current();
    bool chinese = false;
    for (auto _ : state) {
        chinese = !chinese;
        host.setLocale(chinese ? AppLocale{QStringLiteral("zh"), QStringLiteral("CN")}
                               : AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        auto list = catalog.schemas();
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_CatalogueRebuildOnLanguageChange)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Translation::ensureRegistered();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
