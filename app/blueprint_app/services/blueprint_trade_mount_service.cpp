#include "blueprint_app/services/blueprint_trade_mount_service.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/live_runtime/live_runtime_support.h"
#include "common/i18n/translation.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/database/data_folder.h"
#include "common/services/database/durable_file.h"
#include "global/clock.h"
#include "global/next_signal.h"
#include "global/thread_pools.h"

namespace morvi {

BlueprintTradeMountService::BlueprintTradeMountService(QString folder)
    : m_folderOverride(std::move(folder))
{
}

BlueprintTradeMountService::~BlueprintTradeMountService() = default;

void BlueprintTradeMountService::onInit()
{
    load();
}

QString BlueprintTradeMountService::mountFilePath() const
{
    const QString folder = m_folderOverride.isEmpty() ? DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint"))
                                                      : m_folderOverride;
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

QCoro::Task<void> BlueprintTradeMountService::load()
{
    // The file is small and read on this thread: the one load is over before anyone can wait for another.
    if (!m_loaded)
        loadNow();
    co_return;
}

namespace {

// Larger than any store of mounts and their scenes: a file past it is not read (a link to a device, a damaged file).
constexpr qint64 kMaxStoreBytes = 64 * 1024 * 1024;

void notifyStoreTrouble(const QString& bodyKey, const TextParams& params)
{
    const QString titleKey = QStringLiteral("blueprint_trade_mount_store_title");
    AppNotificationRequest notice;
    notice.type = AppNotificationType::system;
    notice.level = AppNotificationLevel::warning;
    notice.title = lookUpText(titleKey);
    notice.body = lookUpTextWithParams(bodyKey, params);
    notice.metadata = JsonObject{{"type", "blueprint_mount_store"}};
    attachNotificationTextKeys(notice.textKeys, titleKey, bodyKey, params);
    AppNotificationService::to().notify(std::move(notice));
}

// The bytes of the store: a regular file (links resolved), at most the bound. Throws with the reason otherwise.
QByteArray readStoreFile(const QString& path)
{
    QString why;
    std::optional<QByteArray> text = readRegularWorkspaceFile(path, kMaxStoreBytes, &why);
    if (!text)
        throw std::runtime_error(("mounts.json: " + why).toStdString());
    return std::move(*text);
}

} // namespace

void BlueprintTradeMountService::loadNow()
{
    std::vector<BlueprintTradeMount> out;
    JsonArray rejected;
    QString path;
    try {
        path = mountFilePath();
        // A name that exists in any form (a dangling link too) is read, so that what is not a file is refused.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            const QByteArray text = readStoreFile(path);
            if (!text.trimmed().isEmpty()) {
                const std::optional<Json> doc = parseJson(text);
                if (!doc)
                    throw std::runtime_error("mounts.json is not JSON");
                JsonArray list;
                if (doc->is_object()) {
                    const Json* mounts = doc->get_object().if_contains("mounts");
                    if (mounts && !mounts->is_null()) {
                        if (!mounts->is_array())
                            throw std::runtime_error("\"mounts\" is not an array");
                        list = mounts->get_array();
                    }
                } else if (doc->is_array()) {
                    list = doc->get_array();
                } else {
                    throw std::runtime_error("mounts.json holds no list of mounts");
                }
                // One bad record costs that record, not the store; it is kept aside, never dropped unseen.
                for (const Json& item : list) {
                    QString why;
                    if (!item.is_object()) {
                        why = QStringLiteral("not an object");
                    } else {
                        try {
                            BlueprintTradeMount mount = BlueprintTradeMount::fromJson(item.get_object());
                            if (!mount.id().trimmed().isEmpty())
                                out.push_back(std::move(mount));
                            else
                                why = QStringLiteral("no id");
                        } catch (const std::exception& e) {
                            why = QString::fromUtf8(e.what());
                        }
                    }
                    if (!why.isEmpty()) {
                        qDebug().noquote() << "[BlueprintTradeMountService] kept a mount record aside:" << why;
                        rejected.push_back(item);
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        out.clear();
        rejected.clear();
        const QString reason = QString::fromUtf8(e.what());
        qDebug().noquote() << QStringLiteral("加载蓝图挂载实例失败: ") + reason;
        // Kept aside at once; when it cannot be moved, before the first write covers it.
        QString aside = path.isEmpty() ? QString() : path + QStringLiteral(".unreadable-%1").arg(Clock::instance().epochMs());
        if (aside.isEmpty() || !QFile::rename(path, aside)) {
            m_keepAsideBeforeWrite = true;
            aside = path;
        }
        notifyStoreTrouble(QStringLiteral("blueprint_trade_mount_store_unreadable"),
                           {{QStringLiteral("reason"), reason}, {QStringLiteral("path"), aside}});
    }
    if (!rejected.empty()) {
        const QString aside = path + QStringLiteral(".rejected-%1").arg(Clock::instance().epochMs());
        JsonObject doc;
        doc["schema"] = kSchema;
        doc["mounts"] = std::move(rejected);
        const std::size_t count = doc["mounts"].get_array().size();
        const DurableWriteResult kept = writeFileDurably(aside, writeJsonBytes(doc, 2));
        if (!kept.ok) {
            // Not kept aside: the file is not written over until it is, so the records stay where they are.
            qWarning().noquote() << "[BlueprintTradeMountService] could not keep the unreadable records aside:" << kept.error;
            m_keepAsideBeforeWrite = true;
        }
        notifyStoreTrouble(QStringLiteral("blueprint_trade_mount_store_records_kept"),
                           {{QStringLiteral("count"), QString::number(count)}, {QStringLiteral("path"), kept.ok ? aside : path}});
    }
    mounts.assignAll(std::move(out));
    m_loaded = true;
}

QCoro::Task<std::optional<BlueprintTradeMount>> BlueprintTradeMountService::findById(QString id)
{
    co_await load();
    for (const BlueprintTradeMount& m : mounts)
        if (m.id() == id)
            co_return m;
    co_return std::nullopt;
}

QCoro::Task<void> BlueprintTradeMountService::upsert(BlueprintTradeMount mount)
{
    co_await load();
    m_storedScenes.remove(mount.id());
    std::vector<BlueprintTradeMount> next = mounts.items();
    bool replaced = false;
    for (BlueprintTradeMount& m : next)
        if (m.id() == mount.id()) {
            m = mount;
            replaced = true;
            break;
        }
    if (!replaced)
        next.push_back(std::move(mount));
    mounts.assignAll(std::move(next));
    co_await persist();
}

QCoro::Task<void> BlueprintTradeMountService::remove(QString id)
{
    co_await load();
    m_storedScenes.remove(id);
    mounts.removeWhere([&](const BlueprintTradeMount& m) { return m.id() == id; });
    co_await persist();
}

QCoro::Task<void> BlueprintTradeMountService::updateStatus(QString id, BlueprintTradeMountStatus status, QString lastError)
{
    co_await load();
    std::vector<BlueprintTradeMount> next = mounts.items();
    const qint64 now = Clock::instance().epochMs();
    bool found = false;
    for (BlueprintTradeMount& m : next) {
        if (m.id() != id)
            continue;
        BlueprintTradeMount::Changes c;
        c.status = status;
        c.updatedAtMs = now;
        if (status == BlueprintTradeMountStatus::running)
            c.startedAtMs = now;
        if (status == BlueprintTradeMountStatus::stopped || status == BlueprintTradeMountStatus::error)
            c.stoppedAtMs = now;
        c.lastError = lastError;
        m = std::move(m).copyWith(std::move(c));
        found = true;
        break;
    }
    if (!found)
        co_return;
    mounts.assignAll(std::move(next));
    co_await persist();
}

QCoro::Task<void> BlueprintTradeMountService::updateChartVisualScene(JsonObject scene, QString mountId)
{
    return updateChartVisualScene(std::make_shared<const Json>(std::move(scene)), std::move(mountId));
}

QCoro::Task<void> BlueprintTradeMountService::updateChartVisualScene(std::shared_ptr<const Json> scene, QString mountId)
{
    co_await load();
    const JsonObject& next = blueprint_live::sceneObject(scene);
    // The scene stored last, held here so that no one writes it in place: handed again, it is not compared.
    if (scene) {
        const auto held = m_storedScenes.constFind(mountId);
        if (held != m_storedScenes.cend() && *held == scene)
            co_return;
    }
    // In place: a running mount publishes a scene every pass, and copying every mount's scene each time would cost
    // the whole list. An unchanged scene writes nothing.
    const auto it = std::find_if(mounts.begin(), mounts.end(), [&](const BlueprintTradeMount& m) { return m.id() == mountId; });
    if (it == mounts.end()) {
        m_storedScenes.remove(mountId);
        co_return;
    }
    if (blueprint_live::sameJson(it->chartVisualScene(), next)) {
        if (scene)
            m_storedScenes.insert(mountId, scene);
        co_return;
    }
    const std::size_t index = std::size_t(it - mounts.begin());
    mounts.update([&](std::vector<BlueprintTradeMount>& items) {
        BlueprintTradeMount::Changes c;
        // The mount shares the scene it is handed (read-only to all its holders) instead of copying it.
        c.chartVisualScene = scene && scene->is_object() && !next.empty() ? scene : nullptr;
        items[index] = std::move(items[index]).copyWith(std::move(c));
    });
    if (scene)
        m_storedScenes.insert(mountId, scene);
    else
        m_storedScenes.remove(mountId);
    co_await persist();
}

QByteArray BlueprintTradeMountService::encode(const std::vector<BlueprintTradeMount>& items, qint64 updatedAtMs)
{
    JsonArray list;
    list.reserve(items.size());
    for (const BlueprintTradeMount& m : items)
        list.push_back(m.toJson());
    JsonObject doc;
    doc["schema"] = kSchema;
    doc["updatedAtMs"] = updatedAtMs;
    doc["mounts"] = std::move(list);
    return writeJsonBytes(doc, 2);
}

QCoro::Task<void> BlueprintTradeMountService::persist()
{
    const quint64 generation = ++m_requested;
    if (!m_writing)
        writeLoop();
    QPointer<BlueprintTradeMountService> self(this);
    while (true) {
        const std::optional<std::tuple<quint64, QString>> got = co_await nextSignal(this, &BlueprintTradeMountService::written);
        if (!self || !got)
            co_return;
        const quint64 done = std::get<0>(*got);
        const QString error = std::get<1>(*got);
        if (done < generation)
            continue;
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        co_return;
    }
}

QCoro::Task<void> BlueprintTradeMountService::writeLoop()
{
    m_writing = true;
    QPointer<BlueprintTradeMountService> self(this);
    while (m_written < m_requested) {
        // One write holds the list of its own moment, so requests made while the last one ran share it.
        const quint64 generation = m_requested;
        QString path;
        try {
            path = mountFilePath();
        } catch (const std::exception& e) {
            m_written = generation;
            emit written(generation, QString::fromUtf8(e.what()));
            continue;
        }
        if (m_keepAsideBeforeWrite) {
            m_keepAsideBeforeWrite = false;
            const QString aside = path + QStringLiteral(".unreadable-%1").arg(Clock::instance().epochMs());
            if (QFile::exists(path) && !QFile::rename(path, aside))
                qWarning().noquote() << "[BlueprintTradeMountService] could not keep the unreadable file aside:" << aside;
        }
        // The list of this moment, encoded and written on a worker thread.
        std::vector<BlueprintTradeMount> items = mounts.items();
        const qint64 updatedAtMs = Clock::instance().epochMs();
        // Named, not temporaries of the await expression (GCC mishandles those in coroutines).
        QFuture<DurableWriteResult> future = QtConcurrent::run(&ThreadPools::files(), [path, items = std::move(items), updatedAtMs] {
            const QByteArray bytes = encode(items, updatedAtMs);
            QDir().mkpath(QFileInfo(path).absolutePath());
            return writeFileDurably(path, bytes);
        });
        co_await qCoro(future).waitForFinished();
        const DurableWriteResult result = future.result();
        if (!self)
            co_return;
        m_written = generation;
        if (!result.ok)
            qWarning().noquote() << "[BlueprintTradeMountService] write failed:" << result.error;
        emit written(generation, result.ok ? QString() : result.error);
    }
    m_writing = false;
}

} // namespace morvi
