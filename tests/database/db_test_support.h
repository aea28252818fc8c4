/*
 * Gives database tests a private place to work in and a way to look at the file from outside.
 * DbTestBase points the program and application-data variables at temporary folders, then builds a
 * DatabaseService when a test first asks for one. RawDb opens its own SQLite connection to prepare
 * or inspect a file without going through that service. The variables must be set before the
 * service opens its database, and the service is released before the folders are removed.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include "common/services/database_service.h"
#include "support/async_wait.h"

namespace morvi::test {

// A second, direct connection to a database file (fixtures and inspection from the test thread).
class RawDb
{
public:
    explicit RawDb(const QString& path)
    {
        // Qt finds connections by name and replaces one that is added again under the same name,
        // so each object takes a new number: raw_fixture_1, raw_fixture_2 and so on.
        static int counter = 0;
        m_name = QStringLiteral("raw_fixture_%1").arg(++counter);
        // SQLite creates a missing database file but not the folder around it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // Waits up to a second for a lock held by another connection, such as the service's,
        // before giving up as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~RawDb()
    {
        {
            // The handle has to go out of scope before removeDatabase, or Qt warns that the
            // connection is still in use.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

    bool exec(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (int i = 0; i < binds.size(); ++i)
            q.bindValue(i, binds[i]);
        const bool ok = q.exec();
        EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return ok;
    }
    // Copies the whole result, so no open query holds a read lock afterwards. A failed statement
    // also returns an empty list, but marks the test as failed.
    QList<QVariantList> rows(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (int i = 0; i < binds.size(); ++i)
            q.bindValue(i, binds[i]);
        EXPECT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        QList<QVariantList> out;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            out << row;
        }
        return out;
    }
    QVariant scalar(const QString& sql, const QVariantList& binds = {})
    {
        const auto r = rows(sql, binds);
        return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
    }
    QStringList columns(const QString& table)
    {
        QStringList out;
        for (const QVariantList& r : rows(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
            out << r[0].toString();
        return out;
    }
    QSet<QString> objects(const QString& type)
    {
        QSet<QString> out;
        for (const QVariantList& r :
             rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'"), {type}))
            out.insert(r[0].toString());
        return out;
    }
    int userVersion() { return scalar(QStringLiteral("PRAGMA user_version")).toInt(); }

private:
    QString m_name;
};

// Temporary program and application-data folders for one test.
class DbTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid() && m_appData.isValid());
        qputenv("MORVI_PROGRAM_DIR", m_program.path().toUtf8());
        qputenv("APPDATA", m_appData.path().toUtf8());
    }
    void TearDown() override
    {
        m_service.reset();
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
    }

    QString programDataFolder() const { return m_program.path() + QStringLiteral("/data"); }
    QString dbPath() const { return programDataFolder() + QStringLiteral("/database.db"); }

    // The options count only when the service is built: at the first call, or the first after
    // closeService. Later calls return the existing service and ignore them.
    DatabaseService& service(DatabaseWorkerOptions options = {})
    {
        if (!m_service)
            m_service = std::make_unique<DatabaseService>(options);
        return *m_service;
    }
    // Opens and initialises the service.
    DatabaseService& started(DatabaseWorkerOptions options = {})
    {
        DatabaseService& s = service(options);
        await(s.init());
        return s;
    }
    void closeService() { m_service.reset(); }

    // Row changes made by the service's connection so far.
    qint64 totalChanges()
    {
        // SQLite counts from the opening of the connection, so compare two readings taken without
        // closing the service in between.
        return await(service().select(QStringLiteral("SELECT total_changes() AS n"))).first().value("n").toLongLong();
    }

    // Members are destroyed in reverse order, so a service that is still open goes before the
    // folders it works in.
    QTemporaryDir m_program;
    QTemporaryDir m_appData;
    std::unique_ptr<DatabaseService> m_service;
};

} // namespace morvi::test
