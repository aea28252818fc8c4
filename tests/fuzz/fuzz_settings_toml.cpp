// Any text as config.toml: parse, read every value the way the settings do, write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QColor>

#include "common/services/config_toml.h"

using namespace morvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const ConfigToml::ParseResult parsed = ConfigToml::parse(text);
    // A refused text is a normal outcome, so the input just ends here.
    if (!parsed.tables)
        return 0;
    if (const JsonObject* tables = parsed.tables->if_object()) {
        for (const auto& table : *tables) {
            const Json section = ConfigToml::table(*parsed.tables, std::string_view(table.key().data(), table.key().size()));
            // Entries whose look-up gives no object hold no settings to read and are passed over.
            if (const JsonObject* values = section.if_object()) {
                for (const auto& kv : *values) {
                    // Each reader gets the value whatever its type, so a text also goes to the
                    // integer and colour readers. The results are ignored: what counts is that a
                    // mismatch does not crash.
                    ConfigToml::text(kv.value());
                    ConfigToml::boolean(kv.value(), false);
                    ConfigToml::integer(kv.value(), 0);
                    ConfigToml::floating(kv.value(), 0.0);
                    ConfigToml::colour(kv.value(), QColor(Qt::black));
                    ConfigToml::enumeration(kv.value(), {QStringLiteral("a"), QStringLiteral("b")}, QString());
                }
            }
        }
    }
    // What the settings write must read back.
    const QByteArray written = ConfigToml::write(*parsed.tables);
    // This checks that the written text parses again; the values are not compared with the first
    // ones.
    if (!ConfigToml::parse(written).tables)
        std::abort();
    return 0;
}
