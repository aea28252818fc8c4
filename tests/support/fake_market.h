#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "support/fake_http_server.h"

namespace morvi::test {

// A signed blueprint package (zip) of a small strategy that compiles; `metadata` is merged into the document's.
QByteArray marketPackageBytes(const QString& documentId, const QString& name, const QString& version,
                              const QJsonObject& metadata = {});
// A small PNG picture of the given colour.
QByteArray marketPicturePng(int width, int height, quint32 argb);

// The service backend's marketplace: categories, lists, the user's extensions, detail, comments, rating, download
// descriptor, packages, blueprint preview, removal and pictures, on the backend's own server.
class FakeMarket
{
public:
    struct Entry
    {
        QJsonObject item;         // the list row; "pid" is its key
        QString detail;           // long Markdown description, only in the detail answer
        QJsonArray changeLogs;    // only in the detail answer
        QJsonArray comments;      // the comment list
        QByteArray package;       // served under /market/packages/<pid>-<version>.qsvb
        QString packageVersion;   // the descriptor's version
        QString downloadUrl;      // replaces the package address when set (hostile descriptors)
        QByteArray previewBody;   // the preview answer; by default the package's document
    };

    explicit FakeMarket(FakeHttpServer& server);

    // Adds or replaces the extension with the entry's pid and registers its routes.
    void put(Entry entry);
    Entry* entry(const QString& pid);
    // The path the entry's current package is served under.
    QString packageRoute(const QString& pid) { const Entry* e = entry(pid); return e ? packagePath(*e) : QString(); }
    // Publishes a new version: a new package and descriptor version.
    void publish(const QString& pid, const QString& version);
    // `count` extensions over three categories; pictures that load, fail and are missing.
    void seed(int count = 6);

    QJsonArray categories;
    QList<Entry> entries;
    QStringList userPids;  // the user's extensions ("/user/extend/list")
    struct Score
    {
        QString pid;
        int score = 0;
        QString details;
        QByteArray token;
    };
    QList<Score> scores;
    QStringList removals;
    // When set, "/user/..." calls need the token in "x-auth-token".
    QString requiredToken;

private:
    void registerRoutes(const QString& pid);
    QByteArray listBody(const QList<Entry>& list) const;
    QString packagePath(const Entry& e) const;
    bool authorised(const FakeHttpServer::Request& r) const;

    FakeHttpServer& m_server;
};

} // namespace morvi::test
