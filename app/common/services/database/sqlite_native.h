#pragma once

#include <sqlite3.h>

class QObject;

namespace morvi {

// The SQLite functions the database worker calls on the handle of Qt's driver, taken from the
// library the driver loaded with its first connection. The program does not link the library
// itself: it is mapped on the database thread when the database opens, not by the loader at start.
struct SqliteNative
{
    decltype(&::sqlite3_prepare_v2) prepare_v2;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_clear_bindings) clear_bindings;
    decltype(&::sqlite3_bind_null) bind_null;
    decltype(&::sqlite3_bind_int64) bind_int64;
    decltype(&::sqlite3_bind_double) bind_double;
    decltype(&::sqlite3_bind_blob) bind_blob;
    decltype(&::sqlite3_bind_text16) bind_text16;
    decltype(&::sqlite3_step) step;
    decltype(&::sqlite3_column_count) column_count;
    decltype(&::sqlite3_column_name) column_name;
    decltype(&::sqlite3_column_type) column_type;
    decltype(&::sqlite3_column_int64) column_int64;
    decltype(&::sqlite3_column_double) column_double;
    decltype(&::sqlite3_column_blob) column_blob;
    decltype(&::sqlite3_column_text) column_text;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_stmt_readonly) stmt_readonly;
    decltype(&::sqlite3_changes) changes;
    decltype(&::sqlite3_last_insert_rowid) last_insert_rowid;
    decltype(&::sqlite3_errmsg) errmsg;
    decltype(&::sqlite3_extended_errcode) extended_errcode;

    // Null when the library or one of the functions cannot be found. Resolved once.
    static const SqliteNative* get();

    // Maps the library ahead of the driver, which then finds it loaded. Once per process; a
    // library that cannot be loaded here is left to the driver.
    static void loadLibrary();
    // The functions are taken from the library the given driver (of an open connection) uses: a
    // driver built with a copy of its own never sees another copy's functions. Before get().
    static void useLibraryOf(const QObject* driver);
};

} // namespace morvi
