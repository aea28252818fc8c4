#include "common/services/database/sqlite_native.h"

#include <atomic>
#include <functional>
#include <type_traits>

#include <QDebug>
#include <QLibrary>
#include <QObject>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

// The sanitizers' runtimes refuse libraries loaded with their own symbols first.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVI_NO_DEEPBIND
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MORVI_NO_DEEPBIND
#endif
#endif

namespace morvi {

namespace {

// The driver plugin's handle, noted when a connection opened.
std::atomic<void*> g_driverPlugin{nullptr};

// The functions of the SQLite library Qt's driver uses: looked up from the driver plugin, among its own
// symbols and those of the libraries it links, so that the handle is never used with another copy.
std::function<void*(const char*)> driverLibrary()
{
#ifdef Q_OS_UNIX
    void* handle = g_driverPlugin.load();
    if (!handle)
        return {};
    return [handle](const char* name) { return ::dlsym(handle, name); };
#else
    static QLibrary library(QStringLiteral("sqlite3"), 0);
    if (!library.load())
        return {};
    return [](const char* name) { return reinterpret_cast<void*>(library.resolve(name)); };
#endif
}

const SqliteNative* resolve()
{
    const std::function<void*(const char*)> symbol = driverLibrary();
    if (!symbol) {
        qWarning().noquote() << "[Database][native] the driver's SQLite library is not loaded";
        return nullptr;
    }
    static SqliteNative api;
    bool complete = true;
    const auto take = [&complete, &symbol](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol(name));
        complete = complete && fn;
    };
    take(api.prepare_v2, "sqlite3_prepare_v2");
    take(api.finalize, "sqlite3_finalize");
    take(api.reset, "sqlite3_reset");
    take(api.clear_bindings, "sqlite3_clear_bindings");
    take(api.bind_null, "sqlite3_bind_null");
    take(api.bind_int64, "sqlite3_bind_int64");
    take(api.bind_double, "sqlite3_bind_double");
    take(api.bind_blob, "sqlite3_bind_blob");
    take(api.bind_text16, "sqlite3_bind_text16");
    take(api.step, "sqlite3_step");
    take(api.column_count, "sqlite3_column_count");
    take(api.column_name, "sqlite3_column_name");
    take(api.column_type, "sqlite3_column_type");
    take(api.column_int64, "sqlite3_column_int64");
    take(api.column_double, "sqlite3_column_double");
    take(api.column_blob, "sqlite3_column_blob");
    take(api.column_text, "sqlite3_column_text");
    take(api.column_bytes, "sqlite3_column_bytes");
    take(api.stmt_readonly, "sqlite3_stmt_readonly");
    take(api.changes, "sqlite3_changes");
    take(api.last_insert_rowid, "sqlite3_last_insert_rowid");
    take(api.errmsg, "sqlite3_errmsg");
    take(api.extended_errcode, "sqlite3_extended_errcode");
    if (!complete) {
        qWarning().noquote() << "[Database][native] the SQLite library lacks a function";
        return nullptr;
    }
    return &api;
}

} // namespace

void SqliteNative::loadLibrary()
{
#if defined(Q_OS_UNIX) && defined(RTLD_DEEPBIND) && !defined(MORVI_NO_DEEPBIND)
    // The library refers to a thousand of its own functions (its extension table) through relocations:
    // bound in its own scope first, each is found at once instead of after every library of the
    // program. It defines no symbol of another library, and it is never unloaded.
    static void* const handle = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    (void)handle;
#endif
}

void SqliteNative::useLibraryOf(const QObject* driver)
{
#ifdef Q_OS_UNIX
    if (!driver || g_driverPlugin.load())
        return;
    // The driver's meta-object lies in the plugin that made it.
    Dl_info info = {};
    if (::dladdr(driver->metaObject(), &info) == 0 || !info.dli_fname)
        return;
    // Held open for the process, as Qt holds the plugin.
    g_driverPlugin.store(::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD));
#else
    (void)driver;
#endif
}

const SqliteNative* SqliteNative::get()
{
    static const SqliteNative* const api = resolve();
    return api;
}

} // namespace morvi
