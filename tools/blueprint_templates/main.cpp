// Writes the shipped strategy template packages from the template builders:
//   blueprint_template_packer <assets/bluePrints folder>
// Fixed build and export times and fixed zip entry times keep the bytes stable, so running it
// again only changes a file when a builder changed.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {
// 2026-05-23 00:00:00 UTC.
constexpr qint64 kFixedTimeMs = 1779494400000;

struct Shipped
{
    const char* templateId;
    const char* fileName;
};
const Shipped kShipped[] = {
    {"tpl_breakout_trading", "Breakout Strategy.qsvb"},
    {"tpl_demo_grid_trading", "Grid Trading.qsvb"},
    {"tpl_demo_martingale", "Martingale Trading.qsvb"},
    {"tpl_range_oscillation_trading", "Range Strategy.qsvb"},
    {"tpl_simple_trend_trading", "Trend Trading.qsvb"},
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    BlueprintFileCodecService codec;
    for (const Shipped& s : kShipped) {
        const auto doc = BlueprintTemplateLibrary::buildTemplate(QString::fromLatin1(s.templateId), kFixedTimeMs);
        const QByteArray bytes = doc ? codec.encodePackage(*doc, false, kFixedTimeMs) : QByteArray();
        QSaveFile file(out.filePath(QString::fromUtf8(s.fileName)));
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            std::fprintf(stderr, "cannot write %s\n", s.fileName);
            return 1;
        }
        std::printf("%s %lld bytes\n", s.fileName, static_cast<long long>(bytes.size()));
    }
    return 0;
}
