/*
 * Serves a small extension marketplace from memory on a FakeHttpServer, so client code can list,
 * open, rate, download and remove strategies. The constructor registers the routes that belong to
 * no single extension; put() stores an Entry and has registerRoutes() add those for its pid, and
 * seed() and publish() build on that. Handlers find the entry by pid when a request arrives, so
 * edits show in the next answer, except for the package bytes, which are captured at registration.
 * Downloads and removals change userPids, which the user's list route reads back. Handlers hold
 * this object's address, so it must outlive the requests.
 */
#include "support/fake_market.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QUrl>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/file_codec.h"

namespace morvi::test {

namespace {

using Reply = FakeHttpServer::Reply;

// The graph is the smallest with both kinds of link: "src" triggers "ord" over an event
// connection, and "risk" feeds its risk input over a data connection. The node ids in the
// connections must match those given to the nodes above them.
BlueprintDocument marketDocument(const QString& documentId, const QString& name, const QString& version,
                                 const QJsonObject& extra)
{
    BlueprintNodeList nodes;
    nodes.emplace_back(QStringLiteral("src"), QStringLiteral("event.on_bar"), BlueprintOffset{0, 0}, QString(), JsonObject{});
    nodes.emplace_back(QStringLiteral("ord"), QStringLiteral("strategy.entry"), BlueprintOffset{10, 0}, QString(), JsonObject{});
    nodes.emplace_back(QStringLiteral("risk"), QStringLiteral("risk.kill_switch"), BlueprintOffset{20, 0}, QString(),
                       JsonObject{});
    BlueprintConnectionList connections;
    connections.emplace_back(QStringLiteral("e1"), QStringLiteral("src"), QStringLiteral("out"), QStringLiteral("ord"),
                             QStringLiteral("eventIn"), BlueprintFlowKind::event);
    connections.emplace_back(QStringLiteral("r1"), QStringLiteral("risk"), QStringLiteral("intent"), QStringLiteral("ord"),
                             QStringLiteral("riskInputs"), BlueprintFlowKind::data);
    JsonObject metadata;
    metadata["displayName"] = name.toStdString();
    // Qt's JSON and the document's JSON are different types, so the extra metadata crosses over as
    // compact text. The merge runs after displayName is set, so an extra "displayName" replaces
    // the name passed in.
    if (auto parsed = parseJson(QJsonDocument(extra).toJson(QJsonDocument::Compact)); parsed && parsed->is_object())
        for (const auto& kv : parsed->get_object())
            metadata[kv.key()] = kv.value();
    return BlueprintDocument(documentId, name, version, 1700000000000, nodes, connections, metadata);
}

// Wraps a payload as {"code":0,"msg":"success","data":...}. Error answers are written out by hand
// in the handlers, since they carry another code and no data.
QByteArray envelope(const QJsonValue& data)
{
    QJsonObject o{{"code", 0}, {"msg", "success"}, {"data", data}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray marketPackageBytes(const QString& documentId, const QString& name, const QString& version,
                              const QJsonObject& metadata)
{
    const BlueprintFileCodecService codec;
    return codec.encodePackage(marketDocument(documentId, name, version, metadata), false, 1700000000000);
}

// The colour is read as 0xAARRGGBB, alpha included, so 0xFF2E6BD6 is opaque with red 0x2E. A width
// or height of zero gives a null image, which can't be saved, and the returned array is then
// empty.
QByteArray marketPicturePng(int width, int height, quint32 argb)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(argb));
    QPainter p(&image);
    p.setPen(QColor(255, 255, 255, 160));
    p.drawLine(0, 0, width, height);
    // Painting has to be finished before the image is encoded, so the painter is ended here and
    // not left to its destructor at the end of the function.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeMarket::FakeMarket(FakeHttpServer& server)
    : m_server(server)
{
    m_server.route(QStringLiteral("/api/extend/category/list"), [this](const auto&) {
        return Reply::json(envelope(categories));
    });
    // The public list needs no token and ignores the query: filters, sorting and page numbers sent
    // by a client don't change the rows.
    m_server.route(QStringLiteral("/api/extend/list"), [this](const auto&) { return Reply::json(listBody(entries)); });
    m_server.route(QStringLiteral("/api/user/extend/list"), [this](const auto& r) {
        if (!authorised(r))
            return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
        // Rows of the user's list hold the extension inside "extend".
        QJsonArray rows;
        // The counter advances on matching rows alone, so ids run 9000, 9001 and so on without
        // gaps. Rows follow the order of entries, not the order in which the user downloaded them.
        int n = 0;
        for (const Entry& e : entries)
            if (userPids.contains(e.item.value("pid").toString()))
                rows.append(QJsonObject{{"id", 9000 + n++}, {"extend", e.item}});
        return Reply::json(envelope(QJsonObject{{"list", rows}}));
    });
    m_server.route(QStringLiteral("/api/user/extend/score/save"), [this](const auto& r) {
        if (!authorised(r))
            return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
        // A body that isn't a JSON object reads as an empty one, which records an empty pid and a
        // score of 0 instead of failing.
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        Score s{body.value("pid").toString(), body.value("score").toInt(), body.value("details").toString(),
                r.header("x-auth-token")};
        // The score is recorded with the token it came with before the pid is looked up, so a
        // rating for an unknown pid still appears in scores and is answered with success. Just the
        // comment below depends on the entry existing.
        scores.append(s);
        if (Entry* e = entry(s.pid))
            e->comments.prepend(QJsonObject{{"uid", "42"}, {"score", s.score}, {"details", s.details},
                                            {"created_at", QDateTime::currentDateTime().toString(Qt::ISODate)}});
        return Reply::json(R"({"code":0,"msg":"success","data":null})");
    });
}

// An empty requiredToken switches the check off. Otherwise the header must equal the token byte
// for byte, with no "Bearer" style prefix removed.
bool FakeMarket::authorised(const FakeHttpServer::Request& r) const
{
    return requiredToken.isEmpty() || r.header("x-auth-token") == requiredToken.toUtf8();
}

// Linear search in which the first match wins. The pointer refers into the entries list, so use it
// at once: adding an entry may move the storage and leave it dangling.
FakeMarket::Entry* FakeMarket::entry(const QString& pid)
{
    for (Entry& e : entries)
        if (e.item.value("pid").toString() == pid)
            return &e;
    return nullptr;
}

// For pid "ext-1" and package version "1.0.0" this gives /market/packages/ext-1-1.0.0.qsvb. The
// version is part of the path, so a new version gets a new address.
QString FakeMarket::packagePath(const Entry& e) const
{
    return QStringLiteral("/market/packages/%1-%2.qsvb").arg(e.item.value("pid").toString(), e.packageVersion);
}

// The total equals the number of rows, as the whole list goes out in one page.
QByteArray FakeMarket::listBody(const QList<Entry>& list) const
{
    QJsonArray rows;
    for (const Entry& e : list)
        rows.append(e.item);
    return envelope(QJsonObject{{"list", rows}, {"total", rows.size()}});
}

void FakeMarket::put(Entry e)
{
    const QString pid = e.item.value("pid").toString();
    // The version must be settled before registerRoutes(), because it becomes part of the package
    // path. An entry that names no package version takes the one in its list row.
    if (e.packageVersion.isEmpty())
        e.packageVersion = e.item.value("version").toString();
    // Replacing in place keeps the entry's position in the list and keeps the pid unique, which
    // the lookups by pid rely on.
    if (Entry* existing = entry(pid))
        *existing = e;
    else
        entries.append(e);
    registerRoutes(pid);
}

// Moves the list row, the descriptor version and the package to the new version together; an
// unknown pid is ignored. A downloadUrl set earlier is kept, so such an entry goes on pointing to
// that address.
void FakeMarket::publish(const QString& pid, const QString& version)
{
    Entry* e = entry(pid);
    if (!e)
        return;
    const QString title = e->item.value("title").toString();
    e->item["version"] = version;
    e->packageVersion = version;
    e->package = marketPackageBytes(QStringLiteral("strategy_") + pid, title, version);
    // The newest log goes in front because the detail answer takes the first one as the text of
    // the latest version.
    e->changeLogs.prepend(QJsonObject{{"version", version}, {"created_at", "2026-12-20 08:30:00"},
                                      {"detailed", QStringLiteral("- Version %1 published").arg(version)}});
    // Needed again although the pid is known: the new package has a new path, and its route holds
    // its own copy of the bytes.
    registerRoutes(pid);
}

// The closures keep the pid and not an Entry pointer, since entries may be reallocated between
// requests. The pid is percent-encoded for the route key, so "a/b" becomes "a%2Fb" and stays one
// path segment.
void FakeMarket::registerRoutes(const QString& pid)
{
    const QByteArray encoded = QUrl::toPercentEncoding(pid);
    const QString key = QString::fromLatin1(encoded);
    m_server.route(QStringLiteral("/api/extend/detail/") + key, [this, pid](const auto&) {
        Entry* e = entry(pid);
        if (!e)
            return Reply::json(R"({"code":404,"msg":"not found"})", 404);
        // Starts from a copy of the list row and adds the long fields to it, so the stored row
        // stays short for the list routes.
        QJsonObject detail = e->item;
        detail["detail"] = e->detail;
        detail["change_logs"] = e->changeLogs;
        detail["latest_version"] = QJsonObject{{"version", e->packageVersion}, {"size", e->package.size()},
                                               {"detailed", e->changeLogs.isEmpty() ? QString() : e->changeLogs.first().toObject().value("detailed").toString()}};
        return Reply::json(envelope(detail));
    });
    // An unknown pid gets an empty list here, whereas the detail route answers with 404.
    m_server.route(QStringLiteral("/api/extend/comment/list/") + key, [this, pid](const auto&) {
        Entry* e = entry(pid);
        return Reply::json(envelope(QJsonObject{{"list", e ? e->comments : QJsonArray()}}));
    });
    m_server.route(QStringLiteral("/api/user/extend/download/") + key, [this, pid](const auto& r) {
        if (!authorised(r))
            return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
        Entry* e = entry(pid);
        if (!e)
            return Reply::json(R"({"code":404,"msg":"not found"})");
        // Asking for the descriptor is what makes the extension the user's own; fetching the
        // package file doesn't. The check keeps a repeated download from adding the pid twice.
        if (!userPids.contains(pid))
            userPids.append(pid);
        const QString url = e->downloadUrl.isEmpty() ? m_server.baseUrl() + packagePath(*e) : e->downloadUrl;
        QJsonObject latest{{"version", e->packageVersion}, {"download_url", url}};
        // The digest of the package it serves itself; a hostile address serves other bytes.
        if (e->downloadUrl.isEmpty())
            latest["marketPackageHash"] =
                QString::fromLatin1(QCryptographicHash::hash(e->package, QCryptographicHash::Sha256).toHex());
        return Reply::json(envelope(QJsonObject{{"extension", e->item}, {"latest_version", latest}}));
    });
    m_server.route(QStringLiteral("/api/user/extend/blueprint-preview/") + key, [this, pid](const auto& r) {
        if (!authorised(r))
            return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
        Entry* e = entry(pid);
        if (!e)
            return Reply::json(R"({"code":404,"msg":"not found"})");
        // A prepared body is sent exactly as it is, without an envelope, so a test can also answer
        // with malformed or unexpected JSON.
        if (!e->previewBody.isEmpty())
            return Reply::json(e->previewBody);
        const BlueprintFileCodecService codec;
        const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(e->package);
        if (!decoded.ok())
            return Reply::json(R"({"code":500,"msg":"no preview"})");
        // The document is already JSON text, so it is spliced into the answer directly and needs
        // no conversion to Qt's JSON types.
        const QByteArray doc = writeJsonBytes(Json(decoded.document->toJson()));
        return Reply::json("{\"code\":0,\"data\":{\"blueprint\":" + doc + "}}");
    });
    m_server.route(QStringLiteral("/api/user/extend/delete/") + key, [this, pid](const auto& r) {
        if (!authorised(r))
            return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
        // Takes the pid off the user's list but leaves the entry in the market, so it can be
        // downloaded again. The removals log gets a line per accepted call, even for a pid the
        // user didn't have.
        userPids.removeAll(pid);
        removals.append(pid);
        return Reply::json(R"({"code":0,"msg":"success","data":null})");
    });
    if (const Entry* e = entry(pid); e && !e->package.isEmpty()) {
        // The route owns this copy, while the download descriptor hashes the entry's current
        // package. After changing a package in place, call put() again, or the digest and the
        // served bytes no longer agree.
        const QByteArray bytes = e->package;
        m_server.route(packagePath(*e), [bytes](const auto&) {
            Reply r = Reply::withStatus(200, bytes);
            r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
            return r;
        });
    }
}

void FakeMarket::seed(int count)
{
    categories = QJsonArray{QJsonObject{{"id", "1"}, {"title", "Trend"}}, QJsonObject{{"id", "2"}, {"title", "Grid"}},
                            QJsonObject{{"id", "3"}, {"title", "Risk"}}};
    const quint32 colours[] = {0xFF2E6BD6, 0xFF5ECC89, 0xFFFEBC2E, 0xFF8085FF};
    for (int i = 0; i < 4; ++i) {
        const QByteArray png = marketPicturePng(192, 192, colours[i]);
        m_server.route(QStringLiteral("/market/img/%1.png").arg(i), [png](const auto&) {
            Reply r = Reply::withStatus(200, png);
            r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
            return r;
        });
    }
    // Status 200 with bytes that are no image: the fetch succeeds and the failure comes up in
    // decoding.
    m_server.route(QStringLiteral("/market/img/broken.png"),
                   [](const auto&) { return Reply::withStatus(200, "this is not a picture"); });
    m_server.route(QStringLiteral("/market/img/slow.png"),
                   [](const auto&) { return Reply::withFault(FakeHttpServer::Fault::silent); });
    const char* markets[] = {"spot", "futures", "all"};
    const char* names[] = {"Grid Bot", "Trend Rider", "Breakout Scout", "Mean Revert", "Funding Harvest", "Risk Guard"};
    for (int i = 0; i < count; ++i) {
        const QString pid = QStringLiteral("ext-%1").arg(i + 1);
        // There are six prepared names; the test on i keeps the index in range, and the seventh
        // entry becomes "Strategy 7".
        const QString title = i < 6 ? QString::fromLatin1(names[i]) : QStringLiteral("Strategy %1").arg(i + 1);
        QString thumb;
        // Cycles through the picture cases: i = 0 uses 0.png and i = 4 uses 1.png, i = 1 the
        // undecodable one by a path without a leading slash, i = 2 none, i = 3 the silent one, and
        // i = 7 the plain 2.png.
        switch (i % 4) {
        case 0: thumb = QStringLiteral("/market/img/%1.png").arg((i / 4) % 4); break;
        case 1: thumb = QStringLiteral("market/img/broken.png"); break;
        case 2: thumb = QString(); break;
        default: thumb = i % 8 == 3 ? QStringLiteral("/market/img/slow.png") : QStringLiteral("/market/img/2.png"); break;
        }
        Entry e;
        // Fields vary with i so that sorting and filtering have something to act on. For i = 4 the
        // market is "futures", the category "2", the score 4.0, the download count 8012 and the
        // roi "16%".
        e.item = QJsonObject{{"id", 100 + i},
                             {"pid", pid},
                             {"title", title},
                             {"describe", QStringLiteral("%1: a published strategy for the %2 market.").arg(title, markets[i % 3])},
                             {"mode", "blueprint"},
                             {"market", markets[i % 3]},
                             {"category_ids", QString::number(1 + i % 3)},
                             {"download_count", 12000 - i * 997},
                             {"score", 3.5 + (i % 3) * 0.5},
                             {"version", "1.0.0"},
                             {"size", 2048},
                             {"thumbnails", thumb},
                             {"author", 7},
                             {"author_name", QStringLiteral("Author %1").arg(i % 3)},
                             {"author_info", QJsonObject{{"name", "Desk"}, {"certified", i % 2 == 0}}},
                             {"release_time", "2026-10-01 09:00:00"},
                             {"update_time", "2026-12-01 09:00:00"},
                             {"roi", QStringLiteral("%1%").arg(12 + i)},
                             {"recommended_symbols", QJsonArray{"BTCUSDT", "ETHUSDT"}},
                             {"test_start_time", "2026-01-01 00:00:00"},
                             {"test_end_time", "2026-06-30 00:00:00"}};
        // The text mixes ordinary Markdown with raw HTML and a remote image, so a renderer's
        // handling of both can be tested.
        e.detail = QStringLiteral("## %1\n\nA strategy with **entries** on every bar.\n\n- rule one\n- rule two\n\n"
                                  "<script>alert(1)</script>\n\n![remote](https://example.invalid/x.png)\n")
                       .arg(title);
        e.changeLogs = QJsonArray{QJsonObject{{"version", "1.0.0"}, {"created_at", "2026-10-01 00:00:00"},
                                              {"detailed", "- First version"}}};
        e.comments = QJsonArray{QJsonObject{{"uid", "1001"}, {"score", 4}, {"details", "Works well"},
                                            {"created_at", "2026-12-10 10:00:00"},
                                            {"replies", QJsonArray{QJsonObject{{"role", "author"}, {"details", "Thanks!"}}}}}};
        // Uses the same document id scheme as publish(), so a later version arrives as the same
        // document and not as a new one.
        e.package = marketPackageBytes(QStringLiteral("strategy_") + pid, title, QStringLiteral("1.0.0"));
        e.packageVersion = QStringLiteral("1.0.0");
        put(e);
    }
}

} // namespace morvi::test
