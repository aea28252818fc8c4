#include "pages/main/font_database_preload.h"

#include <mutex>

#include <QFontDatabase>
#include <QFuture>
#include <QtConcurrent>

#ifdef MORVI_HAS_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace morvi::FontDatabasePreload {

namespace {

#ifdef MORVI_HAS_FONTCONFIG
// fontconfig's own first load also parses every rule file of its template folder, to describe them
// to the configuration tools; nothing here reads those descriptions, and the pass takes a third of
// the load. The configuration is loaded as that load does without it and made the current one, so
// Qt's font database finds it ready. Whatever this does not cover (no configuration file, no cache
// folder, fontconfig's debug output asked) is left to fontconfig's own load.
void loadFontconfig()
{
    if (!qEnvironmentVariableIsEmpty("FC_DEBUG") || !qEnvironmentVariableIsEmpty("FONTCONFIG_SYSROOT"))
        return;
    FcConfig* config = FcConfigCreate();
    if (!config)
        return;
    bool usable = FcConfigParseAndLoad(config, nullptr, FcFalse);
    if (usable) {
        FcStrList* cacheDirs = FcConfigGetCacheDirs(config);
        usable = cacheDirs && FcStrListNext(cacheDirs) != nullptr;
        if (cacheDirs)
            FcStrListDone(cacheDirs);
    }
    if (usable && FcConfigBuildFonts(config))
        FcConfigSetCurrent(config);
    FcConfigDestroy(config);
}
#endif

std::once_flag started;
QFuture<void> loaded;

} // namespace

void start()
{
    std::call_once(started, [] {
        loaded = QtConcurrent::run([] {
#ifdef MORVI_HAS_FONTCONFIG
            loadFontconfig();
#endif
            (void)QFontDatabase::families();
        });
    });
}

void wait()
{
    start();
    QFuture<void> copy = loaded;
    copy.waitForFinished();
}

} // namespace morvi::FontDatabasePreload
