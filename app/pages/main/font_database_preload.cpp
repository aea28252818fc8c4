#include "pages/main/font_database_preload.h"

#include <future>
#include <mutex>

#include <QFontDatabase>

#ifdef MORVI_HAS_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "pages/main/spread_thread.h"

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

std::once_flag loadStarted;
std::once_flag decided;
// Set once: whether Qt's family list is read after fontconfig's load.
std::promise<bool> familiesWanted;
std::shared_future<void> loaded;

void decide(bool families)
{
    std::call_once(decided, [families] { familiesWanted.set_value(families); });
}

} // namespace

void startConfiguration()
{
    std::call_once(loadStarted, [] {
        loaded = SpreadThread::run([wanted = familiesWanted.get_future().share()] {
#ifdef MORVI_HAS_FONTCONFIG
                     loadFontconfig();
#endif
                     if (wanted.get())
                         (void)QFontDatabase::families();
                 }).share();
    });
}

void start()
{
    startConfiguration();
    decide(true);
}

void wait()
{
    start();
    loaded.wait();
}

void finishWithoutFamilies()
{
    startConfiguration();
    decide(false);
    loaded.wait();
}

} // namespace morvi::FontDatabasePreload
