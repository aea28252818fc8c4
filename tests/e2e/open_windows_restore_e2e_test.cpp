// The windows kept from the last run come back as a screen can hold them: a file of ten thousand entries, a
// symbol of 100,000 characters and symbols the catalogue does not list reopen only the listed windows, at
// once, and the file is written back with what is open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;

namespace {

QJsonObject insights(const QString& symbol)
{
    return QJsonObject{{"scene", "market_insights"}, {"arguments", QJsonObject{{"symbol", symbol}, {"timeframe", "1h"}}}};
}

QJsonArray keptWindows(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("windows")).toArray();
}

} // namespace

TEST(OpenWindowsRestoreE2E, AHugeOrHostileFileReopensOnlyListedWindows)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess first;
    first.useBackend(backend);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    // The catalogue of the backend is stored.
    QStringList listed;
    ASSERT_TRUE(first.waitUntil([&] {
        listed.clear();
        for (const QVariantMap& row : first.queryDatabase(QStringLiteral("SELECT DISTINCT symbol FROM symbols ORDER BY symbol")))
            listed << row.value(QStringLiteral("symbol")).toString();
        return listed.size() >= 2;
    }, 30000)) << first.output().right(3000).toStdString();
    ASSERT_TRUE(first.stop()) << first.output().right(3000).toStdString();

    const QString path = QFileInfo(first.databasePath()).dir().filePath(QStringLiteral("windows/open_windows.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QJsonArray windows;
    windows.append(insights(QString(100'000, u'B')));
    windows.append(insights(listed[0]));
    windows.append(insights(listed[0]));
    for (int i = 0; i < 10'000; ++i)
        windows.append(insights(QStringLiteral("ZZNOTLISTED%1USDT").arg(i)));
    windows.append(insights(listed[1]));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonObject{{"windows", windows}}).toJson(QJsonDocument::Compact));
    }

    AppProcess app(first.folders());
    app.useBackend(backend);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AppWindowSession] kept=10004 reopening=2 refused=10001"), 30000))
        << app.output().right(3000).toStdString();
    // Written back with the two windows open, each once.
    const auto backToTwo = [&] { return keptWindows(path).size() == 2; };
    ASSERT_TRUE(app.waitUntil(backToTwo, 30000)) << app.output().right(3000).toStdString();
    const QJsonArray kept = keptWindows(path);
    QStringList symbols;
    for (const QJsonValue& w : kept)
        symbols << w.toObject().value(QStringLiteral("arguments")).toObject().value(QStringLiteral("symbol")).toString();
    symbols.sort();
    EXPECT_EQ(symbols, (QStringList{listed[0], listed[1]}));
    EXPECT_TRUE(app.stop()) << app.output().right(3000).toStdString();
}
