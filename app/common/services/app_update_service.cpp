/*
 * Polls the backend for update metadata and drives a native updater from the answer.
 * startWatcher() sets the timers, refreshUpdateState() fetches the newest matching record,
 * publishes it through observable fields, hands its feed to the updater and runs a native check.
 * openUpdateFlow() does the same on demand, without the poll's repeat limit. The updater reports
 * back through the listener that init() installs, so init() has to run before its events can
 * change the state. Two separate flags guard the metadata poll and the native check against
 * overlapping, and each native step also asks the host channel to raise the updater's windows.
 */
#include "common/services/app_update_service.h"

#include <QDebug>
#include <QUrl>

#include "common/services/app_info_service.h"
#include "common/services/http_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

constexpr qint64 kFirstCheckMs = 60'000;
constexpr qint64 kIntervalMs = 600'000;
// Least time between two foreground checks for the same short version; polls that fall inside it
// run in the background instead.
constexpr qint64 kForegroundRepeatMs = 30 * 60'000;
// Each raise request is repeated at these offsets, because the updater's window may appear some
// time after the event that announced it.
constexpr qint64 kRaiseDelaysMs[] = {120, 350, 800, 1600, 3200, 6400};

// Keeps a response body on one log line: line feeds become spaces, and text beyond 1200 characters
// is cut and marked with dots.
QString truncateForLog(QString text)
{
    text.replace(u'\n', u' ');
    text = text.trimmed();
    if (text.size() > 1200)
        text = text.left(1200) + QStringLiteral("...");
    return text;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Accepts the number as JSON integer, floating value or text: " 42 " gives 42, while "1.2.3", null
// or a missing field gives 0. For an installed build of 0 or higher, a result of 0 never counts as
// newer, so an unreadable value offers no update.
qint64 readShortVersion(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64() || v.is_double())
        return JsonRead::asInt(v);
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

QString pickFeedValue(const Json& obj)
{
    if (!obj.is_object())
        return {};
    // The first key with non-blank text wins, so the order of this list is the precedence when an
    // object carries several spellings.
    for (const char* key : {"feedUrl", "feedURL", "feed_url", "appcastUrl", "appcastURL", "appcast_url", "appcast", "feed"}) {
        const QString v = JsonRead::str(obj, key).trimmed();
        if (!v.isEmpty())
            return v;
    }
    // A plain url may point at something other than a feed, so it counts only with an .xml ending:
    // updates/app.xml is taken, updates/setup.exe yields an empty string.
    const QString url = JsonRead::str(obj, "url").trimmed();
    if (url.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        return url;
    return {};
}

const char* typeName(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    }
    return "null";
}

} // namespace

// Builds one record from an item, with the enclosing payload and the root object as fallback
// sources for the feed.
RemoteAutoUpdateConfig RemoteAutoUpdateConfig::fromItem(const Json& item, const Json& payload, const Json& root)
{
    RemoteAutoUpdateConfig c;
    c.version = JsonRead::str(item, "version").trimmed();
    c.shortVersion = readShortVersion(JsonRead::field(item, "shortVersion"));
    static const QStringList truthy{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes")};
    c.mandatory = JsonRead::boolean(item, "mandatory", false, truthy);
    c.platform = JsonRead::str(item, "platform").trimmed();
    // An item that names no platform thereby matches platformName() and stays a candidate in
    // resolveRemoteConfig().
    if (c.platform.isEmpty())
        c.platform = QStringLiteral("windows");
    // Goes from the most specific object to the most general. A candidate that normalizeFeedUrl()
    // turns down comes back empty, so the search moves on to the next object; if none passes,
    // feedUrl stays empty and no native check is started for the record.
    for (const Json* source : {&item, &payload, &root}) {
        const QString feed = AppUpdateService::normalizeFeedUrl(pickFeedValue(*source));
        if (!feed.isEmpty()) {
            c.feedUrl = feed;
            break;
        }
    }
    return c;
}

void ReportingNativeUpdater::setFeedUrl(const QString& url)
{
    m_feed = url;
}

// Completes at once by reporting that nothing is available. In AppUpdateService that report clears
// the published update only when the installed build has reached the remote one, so an offer found
// by the metadata check stays visible.
QCoro::Task<void> ReportingNativeUpdater::checkForUpdates(bool inBackground)
{
    qDebug().noquote() << "[Updater][native][report] no native updater on this platform feedUrl=" + m_feed
                       << "inBackground=" + boolText(inBackground);
    if (m_listener && m_listener->onNotAvailable)
        m_listener->onNotAvailable(QStringLiteral("native updater unavailable on this platform"));
    co_return;
}

// A null updater is replaced by the reporting one, so m_updater can be used without null checks
// from here on.
AppUpdateService::AppUpdateService(std::unique_ptr<NativeUpdater> updater,
                                   std::unique_ptr<NativeUpdateWindowChannel> channel)
    : m_updater(updater ? std::move(updater) : std::make_unique<ReportingNativeUpdater>())
    , m_channel(std::move(channel))
{
    // Without a host channel there is nothing to raise.
    m_channelUnavailable = !m_channel;
}

AppUpdateService::~AppUpdateService() = default;

QString AppUpdateService::platformName()
{
    return QStringLiteral("windows");
}

AppUpdateService& AppUpdateService::to()
{
    return find<AppUpdateService>();
}

// Installs the listener once; a repeated call does nothing until onClose() has removed it. The
// handlers capture this, which is why onClose() has to detach them from the updater.
QCoro::Task<void> AppUpdateService::init()
{
    if (!m_listening) {
        m_listening = true;
        NativeUpdater::Listener l;
        l.onError = [](const QString& e) {
            qDebug().noquote() << "[Updater][native][error] " + (e.isEmpty() ? QStringLiteral("unknown error") : e);
        };
        l.onChecking = [this](int items) {
            qDebug().noquote() << "[Updater][native][checking] items=" + QString::number(items);
            scheduleNativeUpdateWindowRaise(QStringLiteral("checking"));
        };
        l.onAvailable = [this](const AppcastItem& item) {
            handleAvailable(item, "available");
            scheduleNativeUpdateWindowRaise(QStringLiteral("available"));
        };
        l.onNotAvailable = [this](const QString& e) {
            qDebug().noquote() << "[Updater][native][not-available] " + (e.isEmpty() ? QStringLiteral("no update") : e);
            // The updater's word alone does not withdraw an offer. With build 120 installed and
            // 130 published, the state stays; once the installed build is 130 or more, or no
            // remote version is recorded, it is cleared.
            if (currentBuildNumber() >= m_remoteShortVersion)
                clearRemoteState();
            scheduleNativeUpdateWindowRaise(QStringLiteral("not-available"));
        };
        l.onDownloaded = [this](const AppcastItem& item) {
            handleAvailable(item, "downloaded");
            scheduleNativeUpdateWindowRaise(QStringLiteral("downloaded"));
        };
        l.onBeforeQuit = [](const AppcastItem& item) {
            qDebug().noquote() << "[Updater][native][before-quit] version=" + item.version;
        };
        // Errors and checks also bring the updater's windows forward.
        auto onError = l.onError;
        // The logging handler was copied into onError first, so replacing the member here neither
        // loses it nor makes it call itself.
        l.onError = [this, onError](const QString& e) {
            onError(e);
            scheduleNativeUpdateWindowRaise(QStringLiteral("error"));
        };
        m_updater->setListener(std::move(l));
    }
    co_return;
}

void AppUpdateService::onClose()
{
    m_firstCheck.cancel();
    m_periodic.cancel();
    if (m_listening) {
        m_updater->setListener(std::nullopt);
        m_listening = false;
    }
}

// Shared by the available and downloaded events. A blank version leaves availableVersion as it
// was, so text already taken from the metadata is not wiped.
void AppUpdateService::handleAvailable(const AppcastItem& item, const char* tag)
{
    QString v = item.displayVersion.trimmed();
    if (v.isEmpty())
        v = item.version.trimmed();
    if (!v.isEmpty())
        availableVersion.set(v);
    updateAvailable.set(true);
    qDebug().noquote() << QStringLiteral("[Updater][native][%1] version=").arg(QLatin1String(tag)) + availableVersion.value()
                       << "fileUrl=" + item.fileUrl;
}

// Gives 0 when the info service is not registered or its build is not a whole number, such as the
// "--" marker. Any positive remote short version then counts as newer.
qint64 AppUpdateService::currentBuildNumber() const
{
    auto* info = tryFind<AppInfoService>();
    if (!info)
        return 0;
    bool ok = false;
    const qint64 n = info->buildNumber.value().trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

void AppUpdateService::startWatcher()
{
    if (m_watcherStarted) {
        qDebug().noquote() << "[Updater][watcher][skip] already started";
        return;
    }
    m_watcherStarted = true;
    auto* info = tryFind<AppInfoService>();
    qDebug().noquote() << "[Updater][watcher][start] platform=" + platformName() + " version=" + (info ? info->version.value() : QString())
                              + " build=" + (info ? info->buildNumber.value() : QString()) + " initialDelay=1m interval=10m";
    // The periodic timer is created inside the first shot, so checks start at about 1, 11 and 21
    // minutes after the call. The refresh is not awaited here; if it is still running at the next
    // tick, its checking flag makes that tick a no-op.
    m_firstCheck = Clock::singleShot(kFirstCheckMs, this, [this] {
        qDebug().noquote() << "[Updater][watcher][first-check] delay=1m checking=" + boolText(checking.value())
                                  + " nativeCheckRunning=" + boolText(m_nativeCheckRunning);
        refreshUpdateState();
        m_periodic = Clock::periodic(kIntervalMs, this, [this] {
            qDebug().noquote() << "[Updater][watcher][tick] interval=10m checking=" + boolText(checking.value())
                                      + " nativeCheckRunning=" + boolText(m_nativeCheckRunning)
                                      + " updateAvailable=" + boolText(updateAvailable.value());
            refreshUpdateState();
        });
    });
}

QString AppUpdateService::buildUpdaterUri() const
{
    return HttpService::backendBaseUrl() + QStringLiteral("/updater");
}

// Turns feed text into an absolute https URL, or an empty string when it is blank, malformed or
// refused. Relative text is resolved against the backend's base URL and takes its scheme, so it
// passes only if that base is https as well.
QString AppUpdateService::normalizeFeedUrl(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    QUrl resolved;
    const QUrl given(t, QUrl::StrictMode);
    if (!given.isValid())
        return {};
    if (!given.scheme().isEmpty()) {
        resolved = given;
    } else {
        const QUrl base(HttpService::backendBaseUrl());
        if (t.startsWith(u'/')) {
            // A leading slash means the root of the host: with a base path of /api, "/app.xml"
            // becomes /app.xml.
            QUrl origin = base;
            origin.setPath(QString());
            resolved = origin.resolved(given);
        } else {
            QUrl dir = base;
            // The added slash marks the base path as a folder. With /api, "feeds/app.xml" becomes
            // /api/feeds/app.xml; without the slash, URL resolution would replace the last segment
            // and drop api.
            dir.setPath(base.path() + u'/');
            resolved = dir.resolved(given);
        }
    }
    // The updater runs what the feed names: only a verified TLS origin may give it one.
    if (resolved.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || resolved.host().isEmpty()) {
        qDebug().noquote() << "[Updater][feed][refused] not an https url";
        return {};
    }
    return resolved.toString();
}

// Accepts the payload either under "data" or directly at the root, and "items" either as an array
// or as a single object. Array entries that are not objects are passed over, and any other shape
// gives an empty list, which callers see as no update.
std::vector<RemoteAutoUpdateConfig> AppUpdateService::readItems(const Json& root)
{
    std::vector<RemoteAutoUpdateConfig> out;
    const Json& data = JsonRead::field(root, "data");
    const Json& payload = data.is_object() ? data : root;
    const Json& items = JsonRead::field(payload, "items");
    if (items.is_array()) {
        for (const Json& item : items.get_array())
            if (item.is_object())
                out.push_back(RemoteAutoUpdateConfig::fromItem(item, payload, root));
    } else if (items.is_object()) {
        out.push_back(RemoteAutoUpdateConfig::fromItem(items, payload, root));
    }
    return out;
}

// Returns the highest record for this platform if it is newer than the installed build, otherwise
// nullopt. A failed request or an unusable body throws instead, so callers can tell "no update"
// from "could not find out".
QCoro::Task<std::optional<RemoteAutoUpdateConfig>> AppUpdateService::resolveRemoteConfig(const QString& url)
{
    HttpRequestOptions options;
    // The time value makes each query different, so a cache keyed by the full URL does not answer
    // with an old result.
    options.query = {{QStringLiteral("platform"), platformName()},
                     {QStringLiteral("t"), QString::number(Clock::instance().epochMs())}};
    // The body is requested as text because it is logged raw and parsed below, where bad JSON and
    // a non-object root get their own errors.
    options.shape = HttpDataShape::text;
    const HttpServiceResponse r = co_await HttpService::to().get(url, options);
    qDebug().noquote() << "[Updater][check][resp] status=" + QString::number(r.statusCode) + " raw=" + truncateForLog(r.body);
    if (!r.isSuccess())
        throw std::runtime_error(QStringLiteral("更新检查请求失败: http %1").arg(r.statusCode).toStdString());
    const std::optional<Json> root = parseJson(r.body.toUtf8());
    if (!root)
        throw std::runtime_error("更新检查响应不是合法 JSON");
    if (!root->is_object())
        throw std::runtime_error(std::string("更新响应结构不是对象: ") + typeName(*root));
    std::optional<RemoteAutoUpdateConfig> best;
    const QString platform = platformName();
    for (const RemoteAutoUpdateConfig& c : readItems(*root)) {
        if (c.platform.trimmed().toLower() != platform)
            continue;
        // The strict comparison keeps the earlier entry on a tie: of 130, 140, 140 the second one
        // is chosen.
        if (!best || c.shortVersion > best->shortVersion)
            best = c;
    }
    // An equal build is not an update: 140 installed against 140 published gives nullopt.
    if (best && currentBuildNumber() < best->shortVersion)
        co_return best;
    co_return std::nullopt;
}

void AppUpdateService::clearRemoteState()
{
    // Zero stands for no remote record, which lets a later not-available event clear the state for
    // any build of 0 or more.
    m_remoteShortVersion = 0;
    updateAvailable.set(false);
    availableVersion.set(QString());
    mandatory.set(false);
}

void AppUpdateService::applyRemoteState(const RemoteAutoUpdateConfig& c)
{
    m_remoteShortVersion = c.shortVersion;
    updateAvailable.set(true);
    availableVersion.set(c.version);
    mandatory.set(c.mandatory);
    qDebug().noquote() << "[Updater][check][hit] version=" + c.version + " shortVersion=" + QString::number(c.shortVersion)
                              + " mandatory=" + boolText(c.mandatory) + " platform=" + c.platform + " feedUrl=" + c.feedUrl;
}

// Passes the feed to the updater only when it differs from the one last set, and returns whether
// it did. Must run before runNativeCheck(), since checkForUpdates() takes no URL of its own.
bool AppUpdateService::ensureFeedConfigured(const QString& url)
{
    const QString u = url.trimmed();
    if (u == feedUrl.value())
        return false;
    qDebug().noquote() << "[Updater][feed][set] url=" + u;
    m_updater->setFeedUrl(u);
    m_updater->setScheduledCheckInterval(0);
    feedUrl.set(u);
    return true;
}

// Decides whether this poll may run in the foreground, and a true result also records the prompt.
// With ticks every 10 minutes, a version prompted at minute 1 gets background checks at 11 and 21;
// a different short version is prompted at once.
bool AppUpdateService::shouldUseForegroundNativeCheck(const RemoteAutoUpdateConfig& c)
{
    const qint64 now = Clock::instance().nowMs();
    if (c.shortVersion == m_lastPromptedShortVersion && m_lastPromptedAtMs && now - *m_lastPromptedAtMs < kForegroundRepeatMs) {
        qDebug().noquote() << "[Updater][native-check][foreground-skip] version=" + c.version
                                  + " shortVersion=" + QString::number(c.shortVersion)
                                  + " lastPromptedAt=" + QString::number(*m_lastPromptedAtMs);
        return false;
    }
    // Recorded before the check runs, so a check that fails or is skipped still starts the waiting
    // period.
    m_lastPromptedShortVersion = c.shortVersion;
    m_lastPromptedAtMs = now;
    return true;
}

// One poll, from metadata to native check. Exceptions end here because the timer callbacks do not
// await the task. A failed request leaves the published state from the previous poll in place;
// only a valid answer without a newer record clears it.
QCoro::Task<void> AppUpdateService::refreshUpdateState()
{
    if (checking.value()) {
        qDebug().noquote() << "[Updater][check][skip] metadata check already running";
        co_return;
    }
    // Set before the first suspension, so a tick that arrives while the request is pending sees it
    // and returns. It stays set through the native check too.
    checking.set(true);
    try {
        const QString url = buildUpdaterUri();
        auto* info = tryFind<AppInfoService>();
        const QString curVersion = info ? info->version.value() : QString();
        const QString curBuild = info ? info->buildNumber.value() : QString();
        qDebug().noquote() << "[Updater][check][send] url=" + url + " currentVersion=" + curVersion
                                  + " currentBuild=" + curBuild + " triggerNativeCheck=true inBackground=true";
        const std::optional<RemoteAutoUpdateConfig> record = co_await resolveRemoteConfig(url);
        if (!record) {
            clearRemoteState();
            qDebug().noquote() << "[Updater][check][none] currentVersion=" + curVersion + " currentBuild=" + curBuild;
        } else {
            applyRemoteState(*record);
            if (record->feedUrl.isEmpty()) {
                qDebug().noquote() << "[Updater][feed][missing] version=" + record->version
                                          + " shortVersion=" + QString::number(record->shortVersion)
                                          + " platform=" + record->platform;
            } else {
                ensureFeedConfigured(record->feedUrl);
                if (shouldUseForegroundNativeCheck(*record))
                    co_await runNativeCheck(false, QStringLiteral("poll-foreground"));
                else
                    co_await runNativeCheck(true, QStringLiteral("poll"));
            }
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Updater][check][error] " + QString::fromUtf8(e.what());
    } catch (...) {
        // Whatever the native updater throws, the next check must still run.
        qDebug().noquote() << "[Updater][check][error] unknown error";
    }
    // Reached on success and after either handler; leaving it out on one path would make every
    // later poll skip.
    checking.set(false);
}

// Runs one native check at a time for both the poll and openUpdateFlow(), which does not use the
// checking flag. An overlapping call returns normally without checking.
QCoro::Task<void> AppUpdateService::runNativeCheck(bool inBackground, QString reason)
{
    if (m_nativeCheckRunning) {
        qDebug().noquote() << "[Updater][native-check][skip] reason=" + reason + " native check already running";
        co_return;
    }
    m_nativeCheckRunning = true;
    qDebug().noquote() << "[Updater][native-check][start] reason=" + reason + " inBackground=" + boolText(inBackground)
                              + " feedUrl=" + feedUrl.value();
    // The exception is held so that the running flag is reset on a single path before it goes on
    // to the caller, whose handlers log it.
    std::exception_ptr failure;
    try {
        // Awaited before the check so the host can prepare before the updater may open a window. A
        // missing bridge only yields 0 here and does not stop the check.
        co_await invokeNativeUpdateWindowMethod(QStringLiteral("prepareNativeUpdateWindow"), reason);
        scheduleNativeUpdateWindowRaise(reason + QStringLiteral(":start"));
        co_await m_updater->checkForUpdates(inBackground);
        scheduleNativeUpdateWindowRaise(reason + QStringLiteral(":after-call"));
    } catch (...) {
        failure = std::current_exception();
    }
    m_nativeCheckRunning = false;
    if (failure)
        std::rethrow_exception(failure);
}

// Runs a foreground check at once, without reading or updating the poll's prompt record. True
// means the native step ended without an exception, also when it was skipped because another check
// was running; it does not say that an update was found. No newer record, an empty feed or an
// error gives false.
QCoro::Task<bool> AppUpdateService::openUpdateFlow()
{
    try {
        const std::optional<RemoteAutoUpdateConfig> record = co_await resolveRemoteConfig(buildUpdaterUri());
        if (!record) {
            clearRemoteState();
            qDebug().noquote() << "[Updater][native-open][skip] no remote update config";
            co_return false;
        }
        applyRemoteState(*record);
        if (record->feedUrl.isEmpty()) {
            qDebug().noquote() << "[Updater][native-open][skip] version=" + record->version + " feedUrl is empty";
            co_return false;
        }
        ensureFeedConfigured(record->feedUrl);
        co_await runNativeCheck(false, QStringLiteral("interactive"));
        co_return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Updater][native-open][error] " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[Updater][native-open][error] unknown error";
    }
    co_return false;
}

// Queues one raise attempt per delay and returns immediately. Calls are not merged, so several
// events close together each add their own series.
void AppUpdateService::scheduleNativeUpdateWindowRaise(const QString& reason)
{
    if (m_channelUnavailable)
        return;
    for (qint64 delay : kRaiseDelaysMs) {
        Clock::singleShot(delay, this, [this, reason] {
            // The object and the reason are passed as parameters because a coroutine keeps its
            // parameters in its own frame, whereas captures would live in the temporary lambda,
            // which is gone once the call first suspends.
            [](AppUpdateService* self, QString r) -> QCoro::Task<void> {
                const qint64 count = co_await self->invokeNativeUpdateWindowMethod(QStringLiteral("raiseNativeUpdateWindow"), r);
                if (count > 0)
                    qDebug().noquote() << "[Updater][native-window][raise] reason=" + r + " count=" + QString::number(count);
            }(this, reason);
        });
    }
}

// Returns the number the host answers with, or 0 for a missing channel, a non-numeric answer or a
// standard exception, so window handling does not fail an update check on those.
QCoro::Task<qint64> AppUpdateService::invokeNativeUpdateWindowMethod(QString method, QString reason)
{
    if (m_channelUnavailable || !m_channel)
        co_return 0;
    try {
        JsonObject args;
        args["reason"] = reason.toStdString();
        const std::optional<Json> result = co_await m_channel->invoke(method, args);
        // No result means that the host does not serve the channel. The flag is never reset, so
        // later calls return early; it is tested again because another pending call may have set
        // it meanwhile, which keeps the log to one line.
        if (!result) {
            if (!m_channelUnavailable) {
                m_channelUnavailable = true;
                qDebug().noquote() << "[Updater][native-window][skip] native bridge is unavailable";
            }
            co_return 0;
        }
        if (result->is_number())
            co_return JsonRead::asInt(*result);
        co_return 0;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Updater][native-window][error] method=" + method + " " + QString::fromUtf8(e.what());
    }
    co_return 0;
}

} // namespace morvi
