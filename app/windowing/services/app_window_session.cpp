/*
 * Keeps a JSON list of the open secondary windows up to date and brings those windows back at the
 * next start. Nothing is tracked until restore() runs: it decodes the file, filters the list,
 * subscribes save() to the registry and awaits the reopeners one after another. save() takes a
 * snapshot from openWindows() and writes it through encode() when it differs from m_lastSaved. Two
 * flags hold writes back: m_restoring while windows are still coming back, and m_stopped once the
 * app is on its way out.
 */
#include "windowing/services/app_window_session.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_registry.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

// Inverse of sceneId() by a scan over the scene types; for an id that matches none, decode() drops
// the window.
std::optional<AppWindowSceneType> sceneOfId(const QString& id)
{
    for (AppWindowSceneType t : allSceneTypes())
        if (sceneId(t) == id)
            return t;
    return std::nullopt;
}

// Goes by the exact stored type, not by what could be converted: a list or an unsigned int is
// dropped.
bool isKeptValue(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

AppWindowSession::AppWindowSession(AppWindowManagerService& manager, QString path,
                                   std::map<AppWindowSceneType, Reopener> reopeners, QObject* parent,
                                   std::map<AppWindowSceneType, Acceptor> acceptors)
    : QObject(parent)
    , m_manager(&manager)
    , m_path(std::move(path))
    , m_reopeners(std::move(reopeners))
    , m_acceptors(std::move(acceptors))
{
    // Windows torn down as the app quits, or closed with it on its way out, were open when it ran.
    auto stopTracking = [this] {
        // The flag covers what the disconnect cannot: a restore() still to come or under way,
        // which would otherwise subscribe or write its final list.
        m_stopped = true;
        if (m_manager)
            disconnect(&m_manager->registry(), nullptr, this, nullptr);
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, stopTracking);
    connect(m_manager, &AppWindowManagerService::windowsClosingWithApp, this, stopTracking);
}

QByteArray AppWindowSession::encode(const std::vector<SavedWindow>& windows)
{
    QJsonArray list;
    for (const SavedWindow& w : windows) {
        QJsonObject arguments;
        for (auto it = w.arguments.constBegin(); it != w.arguments.constEnd(); ++it)
            if (isKeptValue(it.value()))
                arguments.insert(it.key(), QJsonValue::fromVariant(it.value()));
        list.append(QJsonObject{{QStringLiteral("scene"), sceneId(w.sceneType)},
                                {QStringLiteral("arguments"), arguments}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("windows"), list}}).toJson(QJsonDocument::Indented);
}

std::vector<AppWindowSession::SavedWindow> AppWindowSession::decode(const QByteArray& bytes)
{
    std::vector<SavedWindow> out;
    // Bytes that do not parse give a null document, whose object and list are empty, so damaged
    // input yields no windows and no error. That is why restore() checks the document itself to
    // tell an unreadable file from an empty list.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    for (const QJsonValue& v : doc.object().value(QStringLiteral("windows")).toArray()) {
        const QJsonObject o = v.toObject();
        const std::optional<AppWindowSceneType> scene = sceneOfId(o.value(QStringLiteral("scene")).toString());
        if (!scene || *scene == AppWindowSceneType::main)
            continue;
        SavedWindow w;
        w.sceneType = *scene;
        const QJsonObject arguments = o.value(QStringLiteral("arguments")).toObject();
        for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it)
            if (it.value().isString() || it.value().isBool() || it.value().isDouble())
                w.arguments.insert(it.key(), it.value().toVariant());
        out.push_back(std::move(w));
    }
    return out;
}

// Anything but ASCII letters and digits is dropped, so a symbol of separators alone, such as
// "-/-", has an empty key, which symbolAcceptor() refuses.
QString AppWindowSession::symbolKey(const QString& symbol)
{
    QString key;
    key.reserve(symbol.size());
    for (QChar c : symbol)
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            key += c;
        else if (c >= u'a' && c <= u'z')
            key += c.toUpper();
    return key;
}

AppWindowSession::Acceptor AppWindowSession::symbolAcceptor(std::function<QSet<QString>()> listedSymbols)
{
    // The listed symbols are read once, at the first window asked about.
    auto listed = std::make_shared<std::optional<QSet<QString>>>();
    // The list sits behind a shared pointer because copying a std::function copies its closure:
    // with the optional held by value, each copy of the acceptor would ask for the symbols again.
    return [listedSymbols = std::move(listedSymbols), listed](const AppWindowArguments& arguments) {
        const QVariant v = arguments.value(QStringLiteral("symbol"));
        if (v.metaType().id() != QMetaType::QString)
            return false;
        const QString symbol = v.toString();
        if (symbol.size() > kMaxSymbolLength)
            return false;
        for (QChar c : symbol)
            if (!c.isLetterOrNumber() && c != u'-' && c != u'_' && c != u'/' && c != u'.' && c != u' ')
                return false;
        const QString key = symbolKey(symbol);
        if (key.isEmpty())
            return false;
        // An empty answer is cached like any other, and a null listedSymbols counts as one.
        if (!*listed)
            *listed = listedSymbols ? listedSymbols() : QSet<QString>();
        // With no catalogue stored yet, nothing can be told missing.
        return (*listed)->isEmpty() || (*listed)->contains(key);
    };
}

namespace {
// A screenful of windows is a few kilobytes; past this the file is no list of open windows.
constexpr qint64 kMaxSessionFileBytes = 16 << 20;
} // namespace

std::vector<AppWindowSession::SavedWindow> AppWindowSession::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The extra byte tells a file of exactly 16777216 bytes, which is decoded, from a longer one,
    // which counts as empty instead of being parsed cut short.
    const QByteArray bytes = file.read(kMaxSessionFileBytes + 1);
    return bytes.size() > kMaxSessionFileBytes ? std::vector<SavedWindow>{} : decode(bytes);
}

std::vector<AppWindowSession::SavedWindow> AppWindowSession::openWindows() const
{
    std::vector<SavedWindow> out;
    if (!m_manager)
        return out;
    for (const AppWindowEntry& e : m_manager->windows()) {
        if (e.isMain() || !m_reopeners.count(e.sceneType()))
            continue;
        SavedWindow w;
        w.sceneType = e.sceneType();
        // The same filter as in encode(), so the snapshot holds just what the file can hold and a
        // change in another kind of argument causes no write.
        for (auto it = e.arguments().constBegin(); it != e.arguments().constEnd(); ++it)
            if (isKeptValue(it.value()))
                w.arguments.insert(it.key(), it.value());
        out.push_back(std::move(w));
    }
    return out;
}

void AppWindowSession::save()
{
    // The way out closes every window: what was open stays for the next start.
    if (m_stopped || !m_manager || m_manager->isClosingAllWindows() || m_restoring)
        return;
    std::vector<SavedWindow> now = openWindows();
    if (now == m_lastSaved)
        return;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // A failed write keeps the windows of the last one that succeeded.
    if (const DurableWriteResult written = writeFileDurably(m_path, encode(now)); !written.ok) {
        qWarning().noquote() << "[AppWindowSession] open windows not kept path=" + m_path + " error=" + written.error;
        FileStorageNotice::instance().notSaved(m_path, written.error);
        return;
    }
    FileStorageNotice::instance().saved(m_path);
    // Updated after a successful write alone: a failed one leaves the difference in place, so the
    // next change of the registry tries again.
    m_lastSaved = std::move(now);
}

QCoro::Task<void> AppWindowSession::restore()
{
    QFile file(m_path);
    QByteArray bytes;
    const bool exists = file.exists();
    const bool opened = exists && file.open(QIODevice::ReadOnly);
    if (opened)
        bytes = file.read(kMaxSessionFileBytes + 1);
    file.close();
    const bool tooLarge = bytes.size() > kMaxSessionFileBytes;
    if (tooLarge)
        bytes.clear();
    // A missing file is a normal first start and raises no notice. A file of zero bytes does, as
    // it holds no JSON object, while an object without a "windows" list passes and simply names no
    // windows.
    if (exists && (!opened || tooLarge || !QJsonDocument::fromJson(bytes).isObject())) {
        const QString aside = keepUnreadableFileAside(m_path);
        qWarning().noquote() << "[AppWindowSession] unreadable, kept aside path=" + m_path + " aside=" + aside;
        FileStorageNotice::instance().setAside(m_path, aside.isEmpty() ? m_path : aside);
    }
    // What the file holds is what the next write compares against, so a trimmed list is written back.
    m_lastSaved = decode(bytes);
    std::vector<SavedWindow> saved;
    int refused = 0;
    for (const SavedWindow& w : m_lastSaved) {
        // The cap counts accepted windows, so refused ones and duplicates take no place: of 40
        // distinct, accepted windows the first 32 come back.
        if (saved.size() >= kMaxRestoredWindows)
            break;
        if (!m_reopeners.count(w.sceneType) || std::find(saved.begin(), saved.end(), w) != saved.end())
            continue;
        if (const auto acceptor = m_acceptors.find(w.sceneType);
            acceptor != m_acceptors.end() && acceptor->second && !acceptor->second(w.arguments)) {
            ++refused;
            continue;
        }
        saved.push_back(w);
    }
    if (refused > 0 || m_lastSaved.size() > saved.size())
        qDebug().noquote() << QStringLiteral("[AppWindowSession] kept=%1 reopening=%2 refused=%3")
                                  .arg(m_lastSaved.size())
                                  .arg(saved.size())
                                  .arg(refused);
    // A second restore() must not connect again, or each change would call save() twice.
    if (!m_watching && !m_stopped && m_manager) {
        m_watching = true;
        connect(&m_manager->registry(), &AppWindowRegistry::changed, this, &AppWindowSession::save);
    }
    // The session may be destroyed while a reopener is awaited; the local list lives on in the
    // coroutine frame, the members do not.
    QPointer<AppWindowSession> self(this);
    // Kept as read until every window is back.
    m_restoring = true;
    for (const SavedWindow& w : saved) {
        const auto it = m_reopeners.find(w.sceneType);
        if (it == m_reopeners.end())
            continue;
        qDebug().noquote() << "[AppWindowSession] reopening scene=" + sceneId(w.sceneType);
        // Caught inside the loop so that one failing window does not keep the rest from coming
        // back.
        try {
            QCoro::Task<void> reopening = it->second(w.arguments);
            co_await std::move(reopening);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[AppWindowSession] not reopened scene=" + sceneId(w.sceneType) + " error="
                                        + QString::fromUtf8(e.what());
        }
        // Must come before any member is touched again, including the m_reopeners lookup of the
        // next round.
        if (!self)
            co_return;
    }
    // Cleared first, since save() returns at once while it is set. This write catches up on the
    // changes ignored during the loop, and a window that was refused or did not come back drops
    // out of the file here.
    m_restoring = false;
    save();
}

} // namespace morvi
