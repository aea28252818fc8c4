/*
 * Drives the extension market page: loads the market, category and installed lists, filters them,
 * and runs the detail, install, upgrade, uninstall, comment, rating and backtest flows as
 * coroutines that publish through the observable state. Server entries are merged with extensions
 * derived from the workspace's market blueprints, completed from a display cache, and given their
 * install status from the local documents. Request counters decide whether a resumed coroutine may
 * still write its result, and a QPointer tells whether the controller still exists. Install,
 * upgrade and uninstall go through runOnSelected or runOnItem, which hold the busy flags, and
 * reload the market after a successful change.
 */
#include "pages/extension/extension_controller.h"

#include <algorithm>

#include <QDateTime>
#include <QDebug>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/widgets/input_widget.h"
#include "global/service_registry.h"
#include "pages/home/resources/resource_blueprint_hooks.h"

namespace morvi {

using MarketJson::firstNotEmpty;

namespace {

// Local time without a zone suffix, in the same pattern as documentInstalledAt, so a timestamp
// made here and one read from a document have the same shape in installedAt.
QString nowIso()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Trimming here lets callers treat a missing key and a blank value alike: both come back empty,
// and firstNotEmpty moves on to the next candidate.
QString metaText(const BlueprintDocument& d, std::string_view key)
{
    const Json* v = d.metadata().if_contains(key);
    return v ? MarketJson::textOf(*v).trimmed() : QString();
}

QString documentMarketVersion(const BlueprintDocument& d)
{
    // The version recorded from the market wins over the document's own version, which is the
    // fallback when neither metadata spelling is filled.
    return firstNotEmpty({metaText(d, "marketVersion"), metaText(d, "market_version"), d.version()});
}

// The document's last update stands in for its install time. Zero or a negative stamp gives an
// empty string instead of a date in 1970.
QString documentInstalledAt(const BlueprintDocument& d)
{
    if (d.updatedAtMs() <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(d.updatedAtMs()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Joins two lists with the first taking precedence: an entry is kept when nothing already in the
// result shares an identity with it, so duplicates inside one list go too. Callers pass the user's
// server list first, and its entry therefore beats the one built from a local document. Entries
// with neither id nor pid match nothing and are kept.
std::vector<MarketExtension> mergeExtensionSources(const std::vector<MarketExtension>& first,
                                                   const std::vector<MarketExtension>& second)
{
    std::vector<MarketExtension> out;
    for (const auto* list : {&first, &second})
        for (const MarketExtension& e : *list)
            if (std::none_of(out.begin(), out.end(), [&](const MarketExtension& kept) { return isSameExtension(kept, e); }))
                out.push_back(e);
    return out;
}

QString localizedMarketTypeName(const QString& text)
{
    return localizedMarketExtensionMarketType(text);
}

// The alerts and confirmations of the app's dialogs over the focused window.
void dialogAlert(const QString& message, const QString& title, AppAlertType type)
{
    // Without a window to attach to, the alert is dropped silently; callers get no sign of it.
    QWidget* context = AppAlertDialog::resolveDialogContext(nullptr);
    if (!context)
        return;
    AppAlertDialogOptions options;
    options.title = title;
    (void)AppAlertDialog::show(context, message, type, options);
}

// The strings are taken by value because the coroutine suspends while the dialog is open, and
// references to a caller's temporaries could dangle by the time it resumes.
QCoro::Task<bool> dialogConfirm(QString message, QString title, QString confirmText)
{
    QWidget* context = AppAlertDialog::resolveDialogContext(nullptr);
    // No window means no one can agree, so the answer is a refusal. The upgrade and uninstall
    // flows then stop before changing anything.
    if (!context)
        co_return false;
    AppAlertDialogOptions options;
    options.title = title;
    options.confirmText = confirmText;
    const std::optional<bool> r = co_await AppAlertDialog::show(context, message, AppAlertType::caution, options);
    // A dialog that closes without a choice yields an empty optional, which counts as a refusal.
    co_return r.value_or(false);
}

} // namespace

// The trimmed id and pid, without blanks and without a repeat when they are equal: id "12" and pid
// "ab" give two keys, id "ab" and pid "ab" give one. The id comes first, so lookups that stop at
// the first hit prefer it.
QStringList extensionIdentityKeys(const MarketExtension& extension)
{
    QStringList keys;
    for (const QString& k : {extension.id.trimmed(), extension.pid.trimmed()})
        if (!k.isEmpty() && !keys.contains(k))
            keys << k;
    return keys;
}

bool isExtensionIdentityMatched(const MarketExtension& extension, const QString& key)
{
    const QString k = key.trimmed();
    // The blank test matters: without it, an empty key would match every extension whose id or pid
    // is empty, and unrelated entries would be merged.
    return !k.isEmpty() && (extension.id.trimmed() == k || extension.pid.trimmed() == k);
}

// Compares across both fields, so one entry's id may equal the other's pid. For example, a local
// entry with id "p7" and pid "p7" is the same extension as a market entry with id "12" and pid
// "p7".
bool isSameExtension(const MarketExtension& a, const MarketExtension& b)
{
    return isExtensionIdentityMatched(a, b.id) || isExtensionIdentityMatched(a, b.pid);
}

// Gathers the names under which a local document can stand for an extension: its own id plus the
// id and pid spellings found in its metadata. documentMatches and the install info lookup both
// rest on this set, so a spelling left out here makes an installed extension look uninstalled.
QSet<QString> blueprintDocumentExtensionKeys(const BlueprintDocument& document)
{
    QSet<QString> keys;
    keys.insert(document.id().trimmed());
    for (std::string_view k : {"marketOriginalBlueprintId", "marketExtendId", "market_extend_id", "extendId", "extend_id",
                               "marketExtendPid", "market_extend_pid", "extendPid", "extend_pid", "pid"})
        keys.insert(metaText(document, k));
    // Absent metadata was inserted as an empty string. One removal is enough, because a null and
    // an empty QString compare equal. Left in, it would be a key shared by unrelated documents.
    keys.remove(QString());
    return keys;
}

bool isBlueprintExtension(const MarketExtension& extension)
{
    return extension.mode.trimmed().toLower() == u"blueprint";
}

namespace {

bool documentMatches(const BlueprintDocument& d, const QStringList& keys)
{
    const QSet<QString> own = blueprintDocumentExtensionKeys(d);
    return std::any_of(keys.begin(), keys.end(), [&](const QString& k) { return own.contains(k); });
}

} // namespace

ExtensionController::ExtensionController()
    : m_searchController(new InputTextController(QString(), this))
    , m_workspace(std::make_unique<MarketWorkspace>())
{
    // The default prompts open real dialogs. They are held as replaceable functions, and both are
    // tested before they are called: with no alert function messages are skipped, with no confirm
    // function the guarded flows refuse.
    m_prompts.alert = dialogAlert;
    m_prompts.confirm = dialogConfirm;
}

ExtensionController::~ExtensionController() = default;

void ExtensionController::onInit()
{
    bindAuthStateWatcher();
}

void ExtensionController::onReady()
{
    refreshOnEnter(false);
}

// Moving the counters on makes the loads in flight fail their currency check, so what they bring
// back after closing is not written to the lists. The login listener is cut as well, otherwise a
// login change would start a new load.
void ExtensionController::onClose()
{
    ++m_marketRequestSeq;
    ++m_installedRequestSeq;
    ++m_detailRequestSeq;
    if (m_authWorker)
        QObject::disconnect(m_authWorker);
}

// May be called repeatedly: m_authBound stops a second listener. When the auth service is not
// there yet nothing is marked as bound, so the refresh entry points that call this again can still
// bind later.
void ExtensionController::bindAuthStateWatcher()
{
    if (m_authBound)
        return;
    auto* auth = tryFind<AuthService>();
    if (!auth)
        return;
    m_authBound = true;
    // Fires for login and logout alike. loadMarket reads the session again itself, so the new
    // value is ignored here; after a logout it empties the user's list.
    m_authWorker = auth->isLoggedIn().listen(this, [this](bool) { (void)loadMarket(true); });
}

bool ExtensionController::hasUserSession() const
{
    auto* auth = tryFind<AuthService>();
    if (!auth)
        return false;
    // A nonblank token counts as a session even while the logged-in flag is still false.
    return auth->isLoggedIn().value() || !auth->token().value().value_or(QString()).trimmed().isEmpty();
}

// ---- loading ----

QCoro::Task<void> ExtensionController::loadMarket(bool keepSelection)
{
    // The controller can be destroyed while a request is pending. Members may be touched after a
    // co_await only once this pointer, or a check that includes it, has been tested.
    QPointer<ExtensionController> self(this);
    const quint64 run = ++m_marketRequestSeq;
    // Taking a new installed-panel number also outdates a panel reload that is still running,
    // since this load fetches the same user list itself.
    const quint64 panelRun = ++m_installedRequestSeq;
    auto current = [&] { return self && m_marketRequestSeq == run; };
    // A later installed-panel reload brings a newer user list; the market list and categories stay this run's.
    auto panelCurrent = [&] { return current() && m_installedRequestSeq == panelRun; };
    // Done before the first co_await, so the previous user's extensions are not merged into the
    // lists shown while the requests run.
    if (!hasUserSession())
        m_userExtensions.clear();
    state.isLoading.set(true);
    state.errorMessage.set(QString());
    try {
        const LocalSnapshot snapshot = co_await localInstalledExtensionSnapshot();
        if (!current())
            goto done;
        // First of three passes: the local state is shown at once, using the user list from the
        // previous load, before either server request has answered.
        applyLocalExtensionSnapshot(snapshot, keepSelection);
        {
            std::vector<MarketExtension> mine;
            if (hasUserSession())
                mine = co_await ExtensionService::to().fetchInstalledExtensions();
            if (!current())
                goto done;
            // If a panel reload started in the meantime, its user list is newer, so this run drops
            // its own list but goes on to the market data.
            if (panelCurrent()) {
                m_userExtensions = std::move(mine);
                cacheExtensionDisplayData(m_userExtensions);
                refreshInstalledPanelState(keepSelection, snapshot,
                                           mergeExtensionSources(m_userExtensions, snapshot.extensions));
            }
        }
        {
            const MarketExtensionSnapshot market = co_await ExtensionService::to().fetchSnapshot();
            // Only existence is checked before caching: display data is useful even when a newer
            // load has replaced this one. Writing the lists still needs current() below.
            if (!self)
                co_return;
            cacheExtensionDisplayData(market.extensions);
            // Merged from the member rather than from this run's own answer, because a panel
            // reload may have replaced the user list during the market request.
            const auto merged = mergeExtensionSources(m_userExtensions, snapshot.extensions);
            if (!current())
                goto done;
            // The installed list is built again because the cache now holds the market's display
            // data, which hydrates its entries. The selection is left alone here, as the market
            // list is still the old one; it is refreshed further down.
            if (panelCurrent())
                refreshInstalledPanelState(false, snapshot, merged);
            state.marketItems.assignAll(applyLocalInstalledState(market.extensions, snapshot.installInfoByKey));
            state.categoryItems.assignAll(market.categories);
            // Must follow the assignment of market items and categories, since the valid filter
            // values are derived from both.
            normalizeActiveFilters();
            if (keepSelection)
                refreshSelectedFromLatestList();
            else
                state.selectedItem.set(std::nullopt);
        }
    } catch (const std::exception& e) {
        // An outdated run keeps its error to itself, so it cannot overwrite the message state of
        // the load that replaced it.
        if (current())
            state.errorMessage.set(QString::fromUtf8(e.what()));
    }
// The loading flag belongs to the newest run. Clearing it from an older one would show the page as
// ready while the newer requests are still pending.
done:
    if (current())
        state.isLoading.set(false);
}

QCoro::Task<void> ExtensionController::refreshExtensions()
{
    bindAuthStateWatcher();
    co_await loadMarket(true);
}

// Entering the page joins a load that is already running instead of replacing it, unlike
// refreshExtensions, which starts a new one regardless.
void ExtensionController::refreshOnEnter(bool keepSelection)
{
    bindAuthStateWatcher();
    if (!state.isLoading.value())
        (void)loadMarket(keepSelection);
}

QCoro::Task<void> ExtensionController::refreshInstalledPanel()
{
    QPointer<ExtensionController> self(this);
    bindAuthStateWatcher();
    // Only the installed panel is this reload's: a full load that runs (a login starts one) keeps its market list.
    const quint64 run = ++m_installedRequestSeq;
    const quint64 marketRun = m_marketRequestSeq;
    // Both numbers must hold: a newer panel reload or a newer full load makes this one obsolete.
    // The market number is merely read, not advanced, so a running full load stays current.
    auto current = [&] { return self && m_installedRequestSeq == run && m_marketRequestSeq == marketRun; };
    if (!hasUserSession())
        m_userExtensions.clear();
    state.errorMessage.set(QString());
    try {
        const LocalSnapshot snapshot = co_await localInstalledExtensionSnapshot();
        if (!current())
            goto done;
        {
            std::vector<MarketExtension> mine;
            if (hasUserSession())
                mine = co_await ExtensionService::to().fetchInstalledExtensions();
            if (!current())
                goto done;
            m_userExtensions = std::move(mine);
            cacheExtensionDisplayData(m_userExtensions);
            refreshInstalledPanelState(true, snapshot, mergeExtensionSources(m_userExtensions, snapshot.extensions));
        }
    } catch (const std::exception& e) {
        if (current())
            state.errorMessage.set(QString::fromUtf8(e.what()));
    }
done:
    co_return;
}

QCoro::Task<void> ExtensionController::refreshIfAvailable()
{
    ServiceRegistry& r = ServiceRegistry::instance();
    if (!r.isRegistered<ExtensionController>() && !r.isPrepared<ExtensionController>())
        co_return;
    if (auto* c = tryFind<ExtensionController>())
        co_await c->refreshExtensions();
}

QCoro::Task<void> ExtensionController::refreshInstalledPanelIfAvailable()
{
    ServiceRegistry& r = ServiceRegistry::instance();
    if (!r.isRegistered<ExtensionController>() && !r.isPrepared<ExtensionController>())
        co_return;
    if (auto* c = tryFind<ExtensionController>())
        co_await c->refreshInstalledPanel();
}

// Rescans the workspace and turns its market blueprints into two views: install info by identity
// key, and one extension per identity. A failed rescan is logged and gives an empty snapshot, with
// which applyLocalInstalledState marks entries as not installed; the server part of the load still
// goes on.
QCoro::Task<ExtensionController::LocalSnapshot> ExtensionController::localInstalledExtensionSnapshot()
{
    LocalSnapshot snapshot;
    if (!m_workspace)
        co_return snapshot;
    try {
        co_await m_workspace->refreshBlueprintWorkspaceFromDisk();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionController] workspace rescan failed:" << e.what();
        co_return snapshot;
    }
    const std::vector<BlueprintDocument> documents = m_workspace->marketBlueprints();
    for (const BlueprintDocument& d : documents) {
        const QSet<QString> keys = blueprintDocumentExtensionKeys(d);
        if (keys.isEmpty())
            continue;
        const LocalInstallInfo info{documentMarketVersion(d), documentInstalledAt(d)};
        // The same info is stored under each of the document's keys, so a market entry finds it by
        // id or by pid. When two documents share a key, the later one's info replaces the
        // earlier's, while the extension list below keeps the first entry.
        for (const QString& k : keys)
            snapshot.installInfoByKey.insert(k, info);
        MarketExtension item = marketExtensionFromLocalBlueprint(d, info);
        if (std::none_of(snapshot.extensions.begin(), snapshot.extensions.end(),
                         [&](const MarketExtension& e) { return isSameExtension(e, item); }))
            snapshot.extensions.push_back(std::move(item));
    }
    co_return snapshot;
}

// Builds a market entry from a local document so that an installed blueprint can be listed without
// a server answer. Each field takes the first filled candidate. With just extend_pid "p7" in the
// metadata, pid becomes "p7" and id falls back to it, so both identify the entry; with no market
// metadata at all, the document id serves as both.
MarketExtension ExtensionController::marketExtensionFromLocalBlueprint(const BlueprintDocument& d,
                                                                       const LocalInstallInfo& info) const
{
    MarketExtension e;
    e.pid = firstNotEmpty({metaText(d, "marketExtendPid"), metaText(d, "market_extend_pid"), metaText(d, "extendPid"),
                           metaText(d, "extend_pid"), metaText(d, "pid"), d.id()});
    e.id = firstNotEmpty({metaText(d, "marketExtendId"), metaText(d, "market_extend_id"), metaText(d, "extendId"),
                          metaText(d, "extend_id"), e.pid, d.id()});
    e.title = firstNotEmpty({metaText(d, "title"), MarketWorkspace::blueprintDisplayName(d), d.name(), e.pid, e.id});
    e.describe = e.detail = firstNotEmpty({metaText(d, "describe"), metaText(d, "description")});
    e.authorName = firstNotEmpty({metaText(d, "authorName"), metaText(d, "author_name"), metaText(d, "author")});
    e.authorInfo.name = e.authorName;
    // The installed version is written as the current, general and latest version alike, because a
    // local document knows of no newer release.
    e.version = e.currentVersion = e.latestVersion.version = firstNotEmpty({info.version, d.version()});
    e.updateTime = e.updatedAt = e.latestVersion.updatedAt =
        firstNotEmpty({metaText(d, "update_time"), metaText(d, "updated_at"), info.installedAt});
    e.market = firstNotEmpty({metaText(d, "projectMarketScope"), metaText(d, "marketScope"), metaText(d, "market"),
                              metaText(d, "marketType"), QStringLiteral("all")});
    e.thumbnails = metaText(d, "thumbnails");
    e.mode = QStringLiteral("blueprint");
    e.categoryTitle = lookUpText(QStringLiteral("local"));
    e.installed = true;
    e.enabled = true;
    e.installedAt = info.installedAt;
    return e;
}

// Makes the local documents decide what counts as installed. An entry without install info under
// its id or pid loses its installed flag, version and date even if the server reported them. One
// with info gets the local version first: info "1.2" over a listed "1.0" shows "1.2". The returned
// vector is new, so a list may be passed in and then assigned the result.
std::vector<MarketExtension> ExtensionController::applyLocalInstalledState(
    const std::vector<MarketExtension>& list, const QHash<QString, LocalInstallInfo>& infoByKey) const
{
    std::vector<MarketExtension> out;
    out.reserve(list.size());
    for (const MarketExtension& raw : list) {
        const MarketExtension item = hydrateExtensionDisplayData(raw);
        const LocalInstallInfo* info = nullptr;
        for (const QString& k : extensionIdentityKeys(item))
            if (auto it = infoByKey.find(k); it != infoByKey.end()) {
                info = &*it;
                break;
            }
        if (!info) {
            out.push_back(item.copyWith({.currentVersion = QString(), .installed = false, .installedAt = QString()}));
            continue;
        }
        out.push_back(item.copyWith({.currentVersion = firstNotEmpty({info->version, item.currentVersion, item.version}),
                                     .installed = true,
                                     .installedAt = firstNotEmpty({info->installedAt, item.installedAt})}));
    }
    return out;
}

// Swaps an entry for the richer cached copy with the same id or pid, but carries over its own
// current version, enabled flag, installed flag and install date. Those describe this machine and
// user, and the cached values may be older.
MarketExtension ExtensionController::hydrateExtensionDisplayData(const MarketExtension& item) const
{
    for (const QString& k : extensionIdentityKeys(item))
        if (auto it = m_displayDataCache.find(k); it != m_displayDataCache.end()) {
            return it->copyWith({.currentVersion = item.currentVersion,
                                 .enabled = item.enabled,
                                 .installed = item.installed,
                                 .installedAt = item.installedAt});
        }
    return item;
}

// Stored under id and pid, a later list overwriting an earlier one. loadMarket caches the user's
// list before the market's, so the market's display data wins for an extension in both.
void ExtensionController::cacheExtensionDisplayData(const std::vector<MarketExtension>& list)
{
    for (const MarketExtension& e : list)
        for (const QString& k : extensionIdentityKeys(e))
            m_displayDataCache.insert(k, e);
}

void ExtensionController::applyLocalExtensionSnapshot(const LocalSnapshot& snapshot, bool keepSelection)
{
    state.installedItems.assignAll(
        applyLocalInstalledState(mergeExtensionSources(m_userExtensions, snapshot.extensions), snapshot.installInfoByKey));
    // The market items already shown get the new install state too, so their install marks change
    // without waiting for the market request.
    state.marketItems.assignAll(applyLocalInstalledState(state.marketItems.items(), snapshot.installInfoByKey));
    if (keepSelection)
        refreshSelectedFromLatestList();
}

void ExtensionController::refreshInstalledPanelState(bool keepSelection, const LocalSnapshot& snapshot,
                                                     const std::vector<MarketExtension>& merged)
{
    state.installedItems.assignAll(applyLocalInstalledState(merged, snapshot.installInfoByKey));
    if (keepSelection)
        refreshSelectedFromLatestList();
}

// The "all" entry followed by the types of the loaded items in order of appearance, without
// repeats. One extension can add several, since its market text is resolved to a list.
QStringList ExtensionController::marketTypes() const
{
    QStringList out{MarketState::kAll};
    for (const MarketExtension& e : state.marketItems)
        for (const QString& t : resolveMarketExtensionMarketTypes(e.market))
            if (!t.trimmed().isEmpty() && !out.contains(t))
                out << t;
    return out;
}

QStringList ExtensionController::categories() const
{
    QStringList out{MarketState::kAll};
    auto append = [&](const QString& v) {
        if (!v.trimmed().isEmpty() && !out.contains(v))
            out << v;
    };
    // Categories sent by the server take precedence, shown by title or, when that is blank, by id.
    // Without them the names are collected from the items; an item in two categories contributes
    // one joined entry such as "A / B".
    if (!state.categoryItems.isEmpty()) {
        for (const MarketExtensionCategory& c : state.categoryItems)
            append(c.title.trimmed().isEmpty() ? c.id.trimmed() : c.title.trimmed());
    } else {
        for (const MarketExtension& e : state.marketItems) {
            const QStringList names = e.categoryNames();
            append(names.isEmpty() ? lookUpText(QStringLiteral("extension_uncategorized")) : names.join(QStringLiteral(" / ")));
        }
    }
    return out;
}

// Resets a filter that the new lists no longer offer, as it would leave the page empty with no
// visible choice to explain it. A category may be held as an id while the list shows titles, hence
// the extra test with matchesFilterValue.
void ExtensionController::normalizeActiveFilters()
{
    const QString category = state.selectedCategory.value().trimmed();
    const QStringList cats = categories();
    const bool known = category.isEmpty() || category == MarketState::kAll || cats.contains(category)
                       || std::any_of(state.categoryItems.begin(), state.categoryItems.end(),
                                      [&](const MarketExtensionCategory& c) { return c.matchesFilterValue(category); });
    if (!known)
        state.selectedCategory.set(MarketState::kAll);
    if (!marketTypes().contains(state.selectedMarketType.value()))
        state.selectedMarketType.set(MarketState::kAll);
}

std::vector<MarketExtension> ExtensionController::visibleMarketExtensions() const
{
    const QString keyword = state.searchKeyword.value().trimmed().toLower();
    const QString category = state.selectedCategory.value().trimmed();
    const QString marketType = state.selectedMarketType.value().trimmed();
    std::vector<MarketExtension> out;
    for (const MarketExtension& e : state.marketItems) {
        // The chosen value can be a name or an id, so it is compared with both. The last test goes
        // through the category list, which links a title to extensions that carry a different
        // spelling of the same category.
        const bool categoryOk =
            category.isEmpty() || category == MarketState::kAll || category == e.category() || category == e.categoryId()
            || e.categoryIds.contains(category)
            || std::any_of(state.categoryItems.begin(), state.categoryItems.end(), [&](const MarketExtensionCategory& c) {
                   return c.matchesFilterValue(category) && c.matchesExtension(e);
               });
        if (!categoryOk)
            continue;
        const QStringList types = resolveMarketExtensionMarketTypes(e.market);
        if (marketType != MarketState::kAll && !types.contains(marketType))
            continue;
        // The keyword is searched as one phrase in the lowercased fields joined by spaces, not
        // word by word. It can therefore match across two neighbouring fields, such as the end of
        // the name and the start of the author. Localized type names are included so that users
        // can search for what they see.
        if (!keyword.isEmpty()) {
            QStringList hay{e.name(), e.authorName, e.displayAuthorName(), e.describe, e.description(), e.category(),
                            e.categoryId()};
            hay += e.categoryIds;
            hay << e.marketType();
            hay += types;
            for (const QString& t : types)
                hay << localizedMarketTypeName(t);
            if (!hay.join(u' ').toLower().contains(keyword))
                continue;
        }
        out.push_back(e);
    }
    // Downloads decide first, then score: (50, 4), (50, 5), (80, 1) become (80, 1), (50, 5), (50,
    // 4). The sort is stable, so complete ties keep the order of the market list.
    std::stable_sort(out.begin(), out.end(), [](const MarketExtension& a, const MarketExtension& b) {
        if (a.downloadCount != b.downloadCount)
            return a.downloadCount > b.downloadCount;
        return a.score > b.score;
    });
    return out;
}

void ExtensionController::setMarketType(const QString& value)
{
    const QString v = value.trimmed();
    state.selectedMarketType.set(v.isEmpty() ? MarketState::kAll : v);
}

void ExtensionController::setCategory(const QString& value)
{
    const QString v = value.trimmed();
    state.selectedCategory.set(v.isEmpty() ? MarketState::kAll : v);
}

void ExtensionController::submitSearch(std::optional<QString> text)
{
    // No argument means the text now in the search field. An empty string passed explicitly is
    // different: it clears the keyword whatever the field holds.
    state.searchKeyword.set((text ? *text : m_searchController->text()).trimmed());
}

// ---- selection ----

QCoro::Task<void> ExtensionController::selectExtension(MarketExtension extension)
{
    QPointer<ExtensionController> self(this);
    // The list entry is shown at once and replaced when the detail arrives. If the detail cannot
    // be fetched, it stays, and its comments are still loaded.
    state.selectedItem.set(extension);
    const quint64 run = ++m_detailRequestSeq;
    state.comments.clear();
    state.isDetailLoading.set(true);
    // Arguments of awaited calls are named: GCC mishandles temporaries of an await expression.
    const QString pidKey = extension.pidKey();
    const std::optional<MarketExtension> detail = co_await ExtensionService::to().fetchExtensionDetail(pidKey);
    if (!self)
        co_return;
    state.isDetailLoading.set(false);
    // A detail that comes after another selection, or after the detail closed, is dropped.
    if (m_detailRequestSeq != run)
        co_return;
    if (!detail) {
        (void)loadExtensionComments(extension);
        co_return;
    }
    MarketExtension merged = mergeInstalledState(*detail);
    // A detail without category names keeps the list item's.
    if (merged.categoryInfos.empty() && merged.categoryTitle.trimmed().isEmpty())
        merged = merged.copyWith({.categoryTitle = extension.categoryTitle});
    cacheExtensionDisplayData({merged});
    // The list item's local install state stays with the detail.
    MarketExtension shown = merged;
    // mergeInstalledState finds nothing when the installed list lacks this extension. The entry
    // that was selected may still know it is installed, and without this step opening the detail
    // would turn it back into an installable one.
    if (extension.installed && !merged.installed)
        shown = merged.copyWith({.currentVersion = extension.currentVersion, .installed = true,
                                 .installedAt = extension.installedAt});
    state.selectedItem.set(shown);
    replaceMarketItem(shown);
    (void)loadExtensionComments(shown);
}

// Takes the install fields from the installed list, since the server detail does not decide them.
// The item.installed test is needed because that list can also hold extensions from the user's
// account that have no local document.
MarketExtension ExtensionController::mergeInstalledState(const MarketExtension& detail) const
{
    for (const MarketExtension& item : state.installedItems)
        if (item.installed && (isExtensionIdentityMatched(item, detail.id) || isExtensionIdentityMatched(item, detail.pid)))
            return detail.copyWith({.currentVersion = item.currentVersion, .enabled = item.enabled, .installed = true,
                                    .installedAt = item.installedAt});
    return detail;
}

void ExtensionController::closeDetail()
{
    state.selectedItem.set(std::nullopt);
    // Advancing the counter makes a detail or comment request still under way drop its answer
    // instead of reopening or filling the closed view.
    ++m_detailRequestSeq;
    state.comments.clear();
    state.isDetailLoading.set(false);
}

// Moves the selection to the reloaded list entry without losing what only the detail request
// delivered. The market list is searched before the installed one. When neither holds the
// extension, the selection stays as it was.
void ExtensionController::refreshSelectedFromLatestList()
{
    const std::optional<MarketExtension> selected = state.selectedItem.value();
    if (!selected)
        return;
    const MarketExtension* found = nullptr;
    for (const auto* list : {&state.marketItems, &state.installedItems}) {
        for (const MarketExtension& e : *list)
            if (isExtensionIdentityMatched(e, selected->id) || isExtensionIdentityMatched(e, selected->pid)) {
                found = &e;
                break;
            }
        if (found)
            break;
    }
    if (!found)
        return;
    MarketExtensionVersionInfo latest = found->latestVersion;
    // List entries may come without the long version notes, so the ones already loaded are kept;
    // the detail text and change logs below are handled in the same way.
    if (latest.detailed.trimmed().isEmpty() && !selected->latestVersion.detailed.trimmed().isEmpty())
        latest.detailed = selected->latestVersion.detailed;
    MarketExtension next = found->copyWith(
        {.detail = selected->detail.trimmed().isEmpty() ? found->detail.trimmed() : selected->detail, .latestVersion = latest});
    if (next.changeLogs.empty())
        next.changeLogs = selected->changeLogs;
    state.selectedItem.set(next);
}

namespace {
// Writes the extension over its entry; false when the list has none.
bool replaceIn(std::vector<MarketExtension>& items, const MarketExtension& extension)
{
    for (MarketExtension& e : items)
        if (isSameExtension(e, extension)) {
            e = extension;
            return true;
        }
    return false;
}
}  // namespace

void ExtensionController::replaceMarketItem(const MarketExtension& extension)
{
    state.marketItems.update([&](std::vector<MarketExtension>& items) { replaceIn(items, extension); });
}

void ExtensionController::replaceInstalledItem(const MarketExtension& extension)
{
    state.installedItems.update([&](std::vector<MarketExtension>& items) { replaceIn(items, extension); });
}

void ExtensionController::upsertInstalledItem(const MarketExtension& extension)
{
    state.installedItems.update([&](std::vector<MarketExtension>& items) {
        if (!replaceIn(items, extension))
            items.push_back(extension);
    });
}

// Polls every 50 ms for at most about 8 seconds. It returns normally on timeout too, so the caller
// must cope with lists that are not loaded yet. The pointer is tested before the state on each
// turn because the controller may go during a wait.
QCoro::Task<void> ExtensionController::waitForMarketLoad()
{
    QPointer<ExtensionController> self(this);
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 8000;
    while (self && state.isLoading.value() && QDateTime::currentMSecsSinceEpoch() < deadline) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await qCoro(&timer, &QTimer::timeout);
    }
}

QCoro::Task<void> ExtensionController::openExtensionDetailById(QString id)
{
    QPointer<ExtensionController> self(this);
    id = id.trimmed();
    if (id.isEmpty())
        co_return;
    const quint64 run = ++m_detailRequestSeq;
    state.comments.clear();
    // A load already running is waited for rather than restarted; otherwise a fresh one is run, so
    // that the search below sees current lists.
    if (state.isLoading.value())
        co_await waitForMarketLoad();
    else
        co_await loadMarket(true);
    if (!self)
        co_return;
    for (const auto* list : {&state.marketItems, &state.installedItems})
        for (const MarketExtension& e : *list)
            if (e.id.trimmed() == id || e.pid.trimmed() == id) {
                // selectExtension takes its argument by value, so the entry survives a list
                // reassigned during the await. The immediate return is required: the loop's
                // iterators may no longer be valid afterwards.
                co_await selectExtension(e);
                co_return;
            }
    state.isDetailLoading.set(true);
    // Extensions outside both lists can still be opened, by asking the server with the given id
    // directly.
    const std::optional<MarketExtension> detail = co_await ExtensionService::to().fetchExtensionDetail(id);
    if (!self)
        co_return;
    state.isDetailLoading.set(false);
    if (!detail) {
        showAlert(QStringLiteral("extension_not_found_message"), QStringLiteral("extension_not_found_title"),
                  AppAlertType::warning);
        co_return;
    }
    if (m_detailRequestSeq != run)
        co_return;
    const MarketExtension merged = mergeInstalledState(*detail);
    cacheExtensionDisplayData({merged});
    state.selectedItem.set(merged);
    replaceMarketItem(merged);
    replaceInstalledItem(merged);
    (void)loadExtensionComments(merged);
}

bool ExtensionController::isItemActionLoading(const MarketExtension& extension) const
{
    // Compared with pidKey because runOnItem stores that value. The empty test keeps an extension
    // without a key from looking busy whenever no action is running.
    return !state.actionItemId.value().isEmpty() && state.actionItemId.value() == extension.pidKey();
}

void ExtensionController::showAlert(const QString& messageKey, const QString& titleKey, AppAlertType type,
                                    const TextParams& params)
{
    if (m_prompts.alert)
        m_prompts.alert(lookUpTextWithParams(messageKey, params), lookUpText(titleKey), type);
}

// ---- install, upgrade, uninstall ----

bool ExtensionController::beginAction(const MarketExtension& extension)
{
    // Refuses before inserting anything, so a failed call leaves no keys behind. Holding both id
    // and pid blocks a second action on the same extension reached through an entry that carries
    // just one of them. A true result must be paired with endAction.
    const QStringList keys = extensionIdentityKeys(extension);
    if (std::any_of(keys.begin(), keys.end(), [&](const QString& k) { return m_busyKeys.contains(k); }))
        return false;
    for (const QString& k : keys)
        m_busyKeys.insert(k);
    return true;
}

void ExtensionController::endAction(const MarketExtension& extension)
{
    // The keys are derived again from the extension, so it must be the same value that beginAction
    // received; a changed id or pid would leave the old key busy.
    for (const QString& k : extensionIdentityKeys(extension))
        m_busyKeys.remove(k);
}

bool ExtensionController::canUpgradeExtension(const MarketExtension& extension) const
{
    return isBlueprintExtension(extension) && extension.installed && extension.hasUpdate();
}

namespace {

// Clears a busy flag (and the extension's action key) on every way out of a flow.
template <class Clear>
struct ScopeExit
{
    Clear clear;
    // Runs when the coroutine frame's locals are destroyed, which covers co_return and exceptions
    // alike. Objects captured by reference must be declared before the guard, as locals are
    // destroyed in reverse order. Do not copy one: each copy would run the clearing again.
    ~ScopeExit() { clear(); }
};
template <class Clear>
ScopeExit(Clear) -> ScopeExit<Clear>;

} // namespace

// Runs an action on the open detail. The checks, the reservation and the flag are set without a
// co_await between them, so two quick clicks on one event loop cannot both get through. The
// selection is copied first, and the action works on that copy even if the user selects something
// else.
QCoro::Task<void> ExtensionController::runOnSelected(std::function<bool(const MarketExtension&)> allowed, Action action)
{
    const auto selected = state.selectedItem.value();
    if (!selected || state.isActionLoading.value() || !state.actionItemId.value().isEmpty() || !allowed(*selected))
        co_return;
    if (!beginAction(*selected))
        co_return;
    QPointer<ExtensionController> self(this);
    state.isActionLoading.set(true);
    // The state belongs to the controller, so nothing is cleared when it is gone.
    ScopeExit done{[&] {
        if (self) {
            state.isActionLoading.set(false);
            endAction(*selected);
        }
    }};
    co_await action(*selected);
}

// The counterpart for a row in a list: actionItemId names the busy row, and while it is set
// neither this method nor runOnSelected starts another action.
QCoro::Task<void> ExtensionController::runOnItem(MarketExtension extension, Action action)
{
    if (!state.actionItemId.value().isEmpty() || !beginAction(extension))
        co_return;
    QPointer<ExtensionController> self(this);
    state.actionItemId.set(extension.pidKey());
    ScopeExit done{[&] {
        if (self) {
            state.actionItemId.set(QString());
            endAction(extension);
        }
    }};
    co_await action(extension);
}

QCoro::Task<bool> ExtensionController::installFresh(MarketExtension extension)
{
    const QString keepId;
    co_return co_await downloadAndInstallOrUpgradeExtension(extension, false, keepId);
}

QCoro::Task<void> ExtensionController::installSelectedExtension()
{
    co_await runOnSelected([](const MarketExtension& e) { return !e.installed; },
                           [this](MarketExtension e) { return installFresh(std::move(e)); });
}

QCoro::Task<void> ExtensionController::upgradeSelectedExtension()
{
    co_await runOnSelected([this](const MarketExtension& e) { return canUpgradeExtension(e); },
                           [this](MarketExtension e) { return upgradeExtension(std::move(e)); });
}

QCoro::Task<void> ExtensionController::uninstallSelectedExtension()
{
    co_await runOnSelected([](const MarketExtension& e) { return e.installed; },
                           [this](MarketExtension e) { return uninstallExtensionWithGuards(std::move(e)); });
}

QCoro::Task<void> ExtensionController::downloadAndInstallUserExtension(MarketExtension extension)
{
    if (extension.installed) {
        // An extension already installed is upgraded when a newer version exists, and otherwise
        // nothing happens. upgradeUserExtension makes its own reservation, so none may be held
        // here.
        if (canUpgradeExtension(extension))
            co_await upgradeUserExtension(extension);
        co_return;
    }
    co_await runOnItem(extension, [this](MarketExtension e) { return installFresh(std::move(e)); });
}

QCoro::Task<void> ExtensionController::upgradeUserExtension(MarketExtension extension)
{
    if (!canUpgradeExtension(extension))
        co_return;
    co_await runOnItem(extension, [this](MarketExtension e) { return upgradeExtension(std::move(e)); });
}

QCoro::Task<void> ExtensionController::uninstallUserExtension(MarketExtension extension)
{
    if (!extension.installed)
        co_return;
    co_await runOnItem(extension, [this](MarketExtension e) { return uninstallExtensionWithGuards(std::move(e)); });
}

// Fetches the download info, installs the package, rescans the workspace and updates the lists. It
// returns true once the package is installed, even if the controller disappears during the final
// reload; upgradeExtension relies on this to tell a failure from a page that closed.
QCoro::Task<bool> ExtensionController::downloadAndInstallOrUpgradeExtension(MarketExtension extension, bool upgrade,
                                                                            QString preserveBlueprintId)
{
    QPointer<ExtensionController> self(this);
    std::optional<MarketExtensionDownloadInfo> info;
    const QString pidKey = extension.pidKey();
    if (!pidKey.isEmpty())
        info = co_await ExtensionService::to().fetchExtensionDownloadInfo(pidKey);
    MarketInstallOutcome outcome;
    // Preset to failure, so an empty pidKey or missing download info ends in the same alert as a
    // failed download. The comparison below keeps the general message from being repeated as its
    // own reason.
    outcome.messageKey = QStringLiteral("extension_install_failed_message");
    if (info)
        outcome = co_await ExtensionService::to().downloadExtensionPackage(extension, *info, upgrade, preserveBlueprintId);
    if (!self)
        co_return false;
    if (!outcome.ok()) {
        // The one failure message, with the refusal's reason below it.
        QString message = lookUpText(QStringLiteral("extension_install_failed_message"));
        if (!outcome.messageKey.isEmpty() && outcome.messageKey != u"extension_install_failed_message")
            message += QStringLiteral("\n\n") + lookUpText(outcome.messageKey);
        if (m_prompts.alert)
            m_prompts.alert(message, lookUpText(QStringLiteral("extension_install_failed_title")), AppAlertType::warning);
        co_return false;
    }
    try {
        co_await m_workspace->refreshBlueprintWorkspaceFromDisk();
    } catch (const std::exception& e) {
        // The package is already in place, so a failed rescan does not turn the installation into
        // a failure.
        qDebug().noquote() << "[ExtensionController] workspace rescan failed:" << e.what();
    }
    if (!self)
        co_return false;
    const QString version = firstNotEmpty({outcome.file->blueprintVersion, info->version,
                                           extension.latestAvailableVersion(), extension.version});
    markExtensionInstalledLocally(extension, version);
    if (upgrade)
        showAlert(QStringLiteral("extension_upgrade_success_message"), QStringLiteral("extension_upgrade_success_title"),
                  AppAlertType::success);
    else
        showAlert(QStringLiteral("extension_install_success_message"), QStringLiteral("extension_install_success_title"),
                  AppAlertType::success);
    co_await loadMarket(true);
    if (!self)
        co_return true;
    // Marked a second time because loadMarket has rebuilt both lists from the server and the local
    // documents, which may not show the new installation yet.
    markExtensionInstalledLocally(extension, version);
    co_return true;
}

void ExtensionController::markExtensionInstalledLocally(const MarketExtension& extension, const QString& versionText)
{
    // One version and one timestamp are used for the selection and both lists, so the views agree.
    // The selection is copied from itself rather than from the argument, which keeps detail data
    // the argument may lack.
    const QString version = firstNotEmpty({versionText, extension.latestAvailableVersion(), extension.version});
    const QString at = nowIso();
    const MarketExtension copy = extension.copyWith({.currentVersion = version, .installed = true, .installedAt = at});
    if (const auto selected = state.selectedItem.value(); selected && isSameExtension(*selected, extension))
        state.selectedItem.set(selected->copyWith({.currentVersion = version, .installed = true, .installedAt = at}));
    replaceMarketItem(copy);
    upsertInstalledItem(copy);
}

// Finds the mounts that run this extension's blueprint. The extension's id and pid are accepted
// directly, which also catches mounts whose document is no longer in the workspace; ids of
// matching market documents are added to them.
QCoro::Task<std::vector<BlueprintTradeMount>> ExtensionController::blueprintMountsForExtension(MarketExtension extension)
{
    if (!isBlueprintExtension(extension) || !m_workspace)
        co_return {};
    const std::vector<BlueprintTradeMount> mounts = co_await m_workspace->loadMounts();
    const QStringList identity = extensionIdentityKeys(extension);
    QSet<QString> ids(identity.begin(), identity.end());
    std::vector<BlueprintDocument> docs = m_workspace->blueprints();
    if (docs.empty()) {
        // An empty document list may just mean that the workspace has not been read. If the rescan
        // fails, the search goes on with the extension's own keys alone.
        try {
            co_await m_workspace->refreshBlueprintWorkspaceFromDisk();
        } catch (const std::exception&) {
        }
        docs = m_workspace->blueprints();
    }
    // Only market documents of the extension speak for it: a user's own blueprint never makes its mounts
    // the extension's.
    for (const BlueprintDocument& d : docs)
        if (m_workspace->isMarketBlueprint(d.id()) && documentMatches(d, identity))
            ids.insert(d.id());
    std::vector<BlueprintTradeMount> out;
    for (const BlueprintTradeMount& m : mounts) {
        const QString id = m.blueprintId().trimmed();
        if (!ids.contains(id))
            continue;
        // A mount of the user's own blueprint that merely shares the extension's id is not the extension's.
        const bool userOwned = std::any_of(docs.begin(), docs.end(), [&](const BlueprintDocument& d) {
            return d.id() == id && !m_workspace->isMarketBlueprint(d.id());
        });
        if (!userOwned)
            out.push_back(m);
    }
    co_return out;
}

// Chooses the local document an upgrade should keep, after a rescan. Of several matches the one
// with the extension's current version is preferred, else the first: with "1.0" and "1.1" on disk
// and current version "1.1", the second is taken. No match gives an empty optional.
QCoro::Task<std::optional<BlueprintDocument>> ExtensionController::primaryLocalBlueprintForExtension(MarketExtension extension)
{
    if (!isBlueprintExtension(extension) || !m_workspace)
        co_return std::nullopt;
    co_await m_workspace->refreshBlueprintWorkspaceFromDisk();
    const QStringList keys = extensionIdentityKeys(extension);
    std::vector<BlueprintDocument> candidates;
    const std::vector<BlueprintDocument> documents = m_workspace->marketBlueprints();
    for (const BlueprintDocument& d : documents)
        if (documentMatches(d, keys))
            candidates.push_back(d);
    if (candidates.empty())
        co_return std::nullopt;
    for (const BlueprintDocument& d : candidates)
        if (documentMarketVersion(d).trimmed() == extension.currentVersion.trimmed())
            co_return d;
    co_return candidates.front();
}

QCoro::Task<bool> ExtensionController::upgradeExtension(MarketExtension extension)
{
    QPointer<ExtensionController> self(this);
    // Checked again here, although the callers filter already, so that this path explains itself
    // with an alert instead of ending silently.
    if (!canUpgradeExtension(extension)) {
        showAlert(QStringLiteral("extension_no_upgrade_message"), QStringLiteral("extension_no_upgrade_title"),
                  AppAlertType::warning);
        co_return false;
    }
    GuardedChange change;
    change.inUseKey = QStringLiteral("extension_upgrade_in_use_message");
    change.mountedKey = QStringLiteral("extension_upgrade_mounted_message");
    change.confirmKey = QStringLiteral("extension_upgrade_confirm_message");
    change.confirmParams = {{QStringLiteral("name"), extension.name()},
                            {QStringLiteral("currentVersion"), extension.currentVersion},
                            {QStringLiteral("latestVersion"), extension.latestAvailableVersion()}};
    change.titleKey = QStringLiteral("extension_upgrade_confirm_title");
    change.actionKey = QStringLiteral("extension_upgrade_action");
    const std::optional<std::vector<BlueprintTradeMount>> idle = co_await confirmWithNoMountRunning(extension, change);
    // The value of the optional is not used further; that it is set means the mounts were idle and
    // the user agreed.
    if (!self || !idle)
        co_return false;
    const std::optional<BlueprintDocument> primary = co_await primaryLocalBlueprintForExtension(extension);
    if (!self)
        co_return false;
    const QString keepId = primary ? primary->id() : QString();
    const bool installed = co_await downloadAndInstallOrUpgradeExtension(extension, true, keepId);
    if (!installed)
        co_return false;
    if (!self)
        co_return true;
    // Stopped mounts follow the new version.
    const std::vector<BlueprintTradeMount> after = co_await blueprintMountsForExtension(extension);
    for (const BlueprintTradeMount& m : after)
        if (!m_workspace->isMountRunning(m))
            co_await m_workspace->upgradeTradeMountBlueprintVersion(m.id());
    co_return true;
}

// Shared gate for upgrade and uninstall. An empty optional means stop: a mount runs, the user
// refused, or the controller is gone. An empty vector is a go-ahead for an extension without
// mounts, so test the optional and not the size.
QCoro::Task<std::optional<std::vector<BlueprintTradeMount>>>
ExtensionController::confirmWithNoMountRunning(MarketExtension extension, GuardedChange change)
{
    QPointer<ExtensionController> self(this);
    auto anyRunning = [this](const std::vector<BlueprintTradeMount>& mounts) {
        return std::any_of(mounts.begin(), mounts.end(), [&](const auto& m) { return m_workspace->isMountRunning(m); });
    };
    std::vector<BlueprintTradeMount> mounts = co_await blueprintMountsForExtension(extension);
    if (!self)
        co_return std::nullopt;
    if (anyRunning(mounts)) {
        showAlert(change.inUseKey, QStringLiteral("extension_in_use_title"), AppAlertType::warning);
        co_return std::nullopt;
    }
    const TextParams count{{QStringLiteral("count"), QString::number(mounts.size())}};
    // The sentence about mounts is built first and inserted into the confirmation as mountedText.
    // With two mounts it carries count 2; with none it is left blank.
    const QString mounted = mounts.empty() ? QString() : lookUpTextWithParams(change.mountedKey, count);
    TextParams params = change.confirmParams;
    params.append({QStringLiteral("mountedText"), mounted});
    const QString message = lookUpTextWithParams(change.confirmKey, params);
    bool confirmed = false;
    if (m_prompts.confirm) {
        const QString title = lookUpText(change.titleKey);
        const QString action = lookUpText(change.actionKey);
        confirmed = co_await m_prompts.confirm(message, title, action);
    }
    if (!self || !confirmed)
        co_return std::nullopt;
    // Read and checked a second time because a mount can be added or started while the dialog is
    // open. The list returned is this later one, so uninstalling covers mounts created in the
    // meantime.
    mounts = co_await blueprintMountsForExtension(extension);
    if (!self)
        co_return std::nullopt;
    if (anyRunning(mounts)) {
        showAlert(change.inUseKey, QStringLiteral("extension_in_use_title"), AppAlertType::warning);
        co_return std::nullopt;
    }
    co_return mounts;
}

QCoro::Task<bool> ExtensionController::uninstallExtensionWithGuards(MarketExtension extension)
{
    QPointer<ExtensionController> self(this);
    GuardedChange change;
    change.inUseKey = QStringLiteral("extension_in_use_message");
    change.mountedKey = QStringLiteral("extension_uninstall_mounted_message");
    change.confirmKey = QStringLiteral("extension_uninstall_confirm_message");
    change.confirmParams = {{QStringLiteral("name"), extension.name()}};
    change.titleKey = QStringLiteral("extension_uninstall_confirm_title");
    change.actionKey = QStringLiteral("extension_uninstall_action");
    const std::optional<std::vector<BlueprintTradeMount>> idle = co_await confirmWithNoMountRunning(extension, change);
    if (!self || !idle)
        co_return false;
    const std::vector<BlueprintTradeMount> mounts = *idle;
    const QString pidKey = extension.pidKey();
    // The server goes first: if it refuses, mounts and files are still untouched and the extension
    // remains usable.
    const bool removedOnServer = co_await ExtensionService::to().uninstallExtension(pidKey);
    if (!removedOnServer) {
        if (self)
            showAlert(QStringLiteral("extension_uninstall_failed_message"),
                      QStringLiteral("extension_uninstall_failed_title"), AppAlertType::warning);
        co_return false;
    }
    if (!self)
        co_return false;
    // Mounts are deleted before the blueprint files they refer to, so no mount is left pointing at
    // a removed document.
    for (const BlueprintTradeMount& m : mounts)
        co_await m_workspace->deleteTradeMount(m.id());
    co_await cleanupLocalInstalledExtension(extension);
    if (!self)
        co_return true;
    co_await loadMarket(true);
    co_return true;
}

QCoro::Task<void> ExtensionController::cleanupLocalInstalledExtension(MarketExtension extension)
{
    if (!isBlueprintExtension(extension) || !m_workspace)
        co_return;
    co_await m_workspace->refreshBlueprintWorkspaceFromDisk();
    const QStringList keys = extensionIdentityKeys(extension);
    // The ids are collected before the first deletion, from documents that are both market
    // blueprints and matches. A user's own blueprint is skipped even when its metadata names the
    // extension.
    std::vector<QString> ids;
    const std::vector<BlueprintDocument> documents = m_workspace->blueprints();
    for (const BlueprintDocument& d : documents)
        if (m_workspace->isMarketBlueprint(d.id()) && documentMatches(d, keys))
            ids.push_back(d.id());
    bool deleted = false;
    for (const QString& id : ids) {
        const bool removed = co_await m_workspace->deleteBlueprintAndFiles(id);
        deleted = deleted || removed;
    }
    // The workspace is read again just when something was removed; otherwise the scan above is
    // still accurate.
    if (deleted)
        co_await m_workspace->refreshBlueprintWorkspaceFromDisk();
}

// ---- comments, rating, quick backtest ----

QCoro::Task<void> ExtensionController::loadExtensionComments(MarketExtension extension)
{
    QPointer<ExtensionController> self(this);
    // Shares its counter with the detail request, so choosing another extension or closing the
    // detail discards these comments. It also means that starting a comment load outdates a detail
    // fetch in flight, which is why selectExtension starts it after its own check.
    const quint64 run = ++m_detailRequestSeq;
    state.isCommentsLoading.set(true);
    const QString pidKey = extension.pidKey();
    std::vector<MarketExtensionComment> list = co_await ExtensionService::to().fetchExtensionComments(pidKey);
    if (!self || m_detailRequestSeq != run)
        co_return;
    state.comments.assignAll(std::move(list));
    state.isCommentsLoading.set(false);
}

QCoro::Task<bool> ExtensionController::submitExtensionScore(QString text, MarketExtension extension, int score)
{
    if (state.isScoreSubmitting.value())
        co_return false;
    QPointer<ExtensionController> self(this);
    state.isScoreSubmitting.set(true);
    ScopeExit done{[&] {
        if (self)
            state.isScoreSubmitting.set(false);
    }};
    const QString pidKey = extension.pidKey();
    const bool saved = co_await ExtensionService::to().saveExtensionScore(text, pidKey, score);
    if (!self)
        co_return false;
    if (!saved) {
        showAlert(QStringLiteral("extension_score_failed_message"), QStringLiteral("extension_score_failed_title"),
                  AppAlertType::warning);
        co_return false;
    }
    co_await loadExtensionComments(extension);
    if (!self)
        co_return true;
    // Must come after the comments are loaded, since it looks through the fresh list and adds a
    // local row if the new comment is not there. The market reload that follows picks up the
    // changed rating.
    ensureSubmittedCommentVisible(text, extension, score);
    co_await loadMarket(true);
    co_return true;
}

void ExtensionController::ensureSubmittedCommentVisible(const QString& rawText, const MarketExtension& extension, int score)
{
    const QString text = rawText.trimmed();
    if (text.isEmpty())
        return;
    // The score is limited to 1 to 5 and compared as a whole number: a submitted 7 becomes "5" and
    // matches a stored 5.0. Text and score decide, not the user, so an identical comment by
    // someone else also prevents the local row.
    const QString scoreText = QString::number(std::clamp(score, 1, 5));
    for (const MarketExtensionComment& c : state.comments)
        if (c.details.trimmed() == text && QString::number(c.score, 'f', 0) == scoreText)
            return;
    MarketExtensionComment local;
    auto* auth = tryFind<AuthService>();
    if (auth) {
        const JsonObject info = MarketJson::normalizeMap(auth->userInfo().value());
        local.uid = MarketJson::pickString(info, {"uid", "user_uid", "userUid"});
    }
    local.role = currentUserCommentRole(extension);
    local.score = double(std::clamp(score, 1, 5));
    local.details = text;
    local.createdAt = nowIso();
    state.comments.insert(0, local);
}

// Picks the role shown beside a comment just submitted. An administrator role wins even for the
// extension's author and keeps its original spelling; next comes "author" when the user's id
// equals the extension's author number; otherwise the account's role is returned as it is.
QString ExtensionController::currentUserCommentRole(const MarketExtension& extension) const
{
    auto* auth = tryFind<AuthService>();
    if (!auth)
        return {};
    const JsonObject info = MarketJson::normalizeMap(auth->userInfo().value());
    const QString role = MarketJson::pickString(info, {"role", "user_role", "userRole"});
    const QString lower = role.toLower();
    if (lower == u"admin" || lower == u"administrator" || lower == QStringLiteral("管理员"))
        return role;
    const QString id = MarketJson::pickString(info, {"id", "uid", "user_id"});
    if (!id.isEmpty() && id == QString::number(extension.author))
        return QStringLiteral("author");
    return role;
}

// Chooses a replay span that grows with the candle interval, from 3 days for "1m" to 12 months for
// "4h" and "1d"; an unlisted interval gets one month. The pair is returned with the end first and
// the start second.
std::pair<qint64, qint64> ExtensionController::resolveQuickReplayRange(const QString& interval, const QDate& today)
{
    int days = 0;
    int months = 1;
    const QString i = interval.trimmed();
    if (i == u"1m")
        days = 3, months = 0;
    else if (i == u"5m")
        days = 15, months = 0;
    else if (i == u"30m")
        months = 3;
    else if (i == u"1h")
        months = 6;
    else if (i == u"4h" || i == u"1d")
        months = 12;
    // The range covers whole local days: from midnight of the start date to the last millisecond
    // of today.
    const QDateTime end(today, QTime(23, 59, 59, 999));
    QDate start = today;
    if (months) {
        // Counts months from year 0 so that the subtraction crosses year ends. For 31 March 2024
        // and one month: 2024 * 12 + 2 - 1 = 24289, which is year 2024 and month 2. The day is
        // then cut to the length of that month, giving 29 February; an unlimited 31 would be an
        // invalid date.
        const int total = today.year() * 12 + (today.month() - 1) - months;
        const int year = total / 12;
        const int month = ((total % 12) + 12) % 12 + 1;
        const QDate first(year, month, 1);
        start = QDate(year, month, std::min(today.day(), first.daysInMonth()));
    }
    start = start.addDays(-days);
    return {end.toMSecsSinceEpoch(), QDateTime(start, QTime(0, 0)).toMSecsSinceEpoch()};
}

// Backtests the open extension without installing it: fetches a preview, stores it as a workspace
// blueprint, checks that it compiles and opens the window. It is refused while another action
// runs.
QCoro::Task<void> ExtensionController::backtestSelectedExtension()
{
    const auto selected = state.selectedItem.value();
    if (!selected || !isBlueprintExtension(*selected) || state.isBacktestLoading.value() || state.isActionLoading.value()
        || !state.actionItemId.value().isEmpty())
        co_return;
    QPointer<ExtensionController> self(this);
    state.isBacktestLoading.set(true);
    ScopeExit done{[&] {
        if (self)
            state.isBacktestLoading.set(false);
    }};
    try {
        const QString pidKey = selected->pidKey();
        const std::optional<BlueprintDocument> preview = co_await ExtensionService::to().fetchExtensionBlueprintPreview(pidKey);
        if (!self)
            co_return;
        if (!preview) {
            showAlert(QStringLiteral("backtest_execution_failed"), QStringLiteral("backtest"), AppAlertType::warning,
                      {{QStringLiteral("error"), lookUpText(QStringLiteral("extension_download_failed_message"))}});
            co_return;
        }
        // The editor's execution entry point runs the replay; until it is registered there is none.
        auto* editor = tryFind<BlueprintEditorOperations>();
        auto* windows = tryFind<BlueprintResourceWindows>();
        if (!editor || !windows || !m_workspace) {
            showAlert(QStringLiteral("backtest_window_manager_not_registered"), QStringLiteral("backtest"),
                      AppAlertType::warning);
            co_return;
        }
        // The editor and the backtest window address a blueprint by id, so the preview must be in
        // the workspace before either is called.
        const BlueprintDocument copy = m_workspace->upsertMarketPreviewBlueprint(
            selected->name(), selected->pidKey(), selected->latestAvailableVersion(), *preview);
        const bool compiles = co_await editor->validateBacktestLaunchCompileFor(copy.id());
        // Ends without an alert of its own when the check fails; the loading flag is cleared by
        // the guard.
        if (!compiles)
            co_return;
        if (!self)
            co_return;
        BlueprintBacktestWindowArgs args;
        args.blueprintId = copy.id();
        args.interval = editor->executionIntervalForDocument(copy);
        // The names follow the order of the returned pair, end before start. Swapping them would
        // reverse the range.
        const auto [endMs, startMs] = resolveQuickReplayRange(args.interval, QDate::currentDate());
        args.startTimeMs = startMs;
        args.endTimeMs = endMs;
        args.marketType = editor->executionMarketTypeForDocument(copy);
        // The contract mode is read for futures alone and stays empty for other market types.
        args.contractMode = args.marketType == u"futures" ? editor->executionContractModeForDocument(copy) : QString();
        args.blueprintName = editor->blueprintDisplayName(copy);
        const QString symbol = editor->backtestChartSymbolFor(copy.id()).trimmed().toUpper();
        // A blueprint without a chart symbol is replayed on this default pair, so the window gets
        // a symbol in either case.
        args.symbol = symbol.isEmpty() ? QStringLiteral("BTCUSDT") : symbol;
        args.initialCapital = editor->executionInitialCapitalForDocument(copy);
        args.leverage = editor->executionLeverageForDocument(copy);
        co_await windows->openBacktestWindow(args);
    } catch (const std::exception& e) {
        if (self)
            showAlert(QStringLiteral("backtest_execution_failed"), QStringLiteral("backtest"), AppAlertType::warning,
                      {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
}

} // namespace morvi
