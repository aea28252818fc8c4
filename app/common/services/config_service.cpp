/*
 * Keeps the user's settings in reactive members and in one config.toml, runs the market-mode
 * switch, and maintains the symbol catalogue. Start-up goes from finding the file, through
 * parsing, to applying the values; updates change memory first and then write the whole file from
 * memory. A mode switch runs a fixed set of timed steps that report through shared task, progress
 * and mask state, while callers may install hooks for the parts done elsewhere. Symbol rows come
 * from the server or the database in one common shape, fill the two catalogue lists, and then
 * drive the navigation list. The language must be resolved through the normalised id, since the
 * locale code relies on its fixed form.
 */
#include "common/services/config_service.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>

#include <QCoro/QCoroSignal>

#include "common/i18n/table_loading.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_toml.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"
#include "common/services/database_service.h"
#include "common/services/http_service.h"
#include "common/services/market_list_loader.h"
#include "common/utils/app_paths.h"
#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

const QString kConfigFileName = QStringLiteral("config.toml");
const QString kWriteProbeName = QStringLiteral(".morvi_direzi_write_probe");
const QString kBinance = QStringLiteral("Binance");

// The name must match an entry exactly, case included, once both sides are trimmed; blank text is
// no data source.
bool isSupportedDataSource(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (const Json& entry : TradePlatform::entries()) {
        if (JsonRead::str(entry, "name").trimmed() == trimmed)
            return true;
    }
    return false;
}

// Expects an id that is already lower case with underscores, as normalizeAppLocaleId prepares it:
// "zh_hant_sg" matches by script, "zh_hk" by region, while "zh-HK" as typed would match neither.
bool isTraditionalChineseLocaleId(const QString& id)
{
    return id.contains(QStringLiteral("hant")) || id == u"zh_tw" || id == u"zh_hk" || id == u"zh_mo";
}

AppLocale locale(const char* language, const char* region)
{
    return AppLocale{QString::fromLatin1(language), QString::fromLatin1(region)};
}

// Having no current locale counts as different, so the first language choice is treated as a
// change.
bool sameLocale(const std::optional<AppLocale>& current, const AppLocale& target)
{
    return current && current->languageCode.compare(target.languageCode, Qt::CaseInsensitive) == 0
           && current->countryCode.compare(target.countryCode, Qt::CaseInsensitive) == 0;
}

std::string toStdText(const QString& s)
{
    return s.toStdString();
}

// Gives the folder with the platform's own separators, so the text shown in messages and the
// joined paths agree.
QString folderOf(const QString& filePath)
{
    return QDir::toNativeSeparators(QFileInfo(filePath).path());
}

} // namespace

// The path goes into what() as well as m_path, so a handler that logs just the exception text
// still shows where it happened: "cannot create the settings folder: <path>".
ConfigFileError::ConfigFileError(const QString& message, const QString& path)
    : std::runtime_error((message + QStringLiteral(": ") + path).toStdString())
    , m_path(path)
{
}

ConfigService::ConfigService(QObject* parent)
    : Controller(parent)
{
}

ConfigService::~ConfigService() = default;

// ---- location --------------------------------------------------------------------------------

QString ConfigService::settingsFolder(bool* fellBack)
{
    // The order of preference is the program folder, then the user folder, then a subfolder of the
    // temporary folder. The last one is taken without a probe, so a path comes back in every case.
    QString folder = AppPaths::programFolder();
    const bool programWritable = AppPaths::canWriteFolder(folder, kWriteProbeName);
    if (!programWritable) {
        folder = AppPaths::userFolder();
        if (!AppPaths::canWriteFolder(folder, kWriteProbeName))
            folder = AppPaths::joinPathSegments({AppPaths::tempFolder(), QStringLiteral("morvi-crypto")});
    }
    // Reports that the program folder was refused, whichever of the two substitutes was then
    // chosen. The pointer may be null when the caller does not care.
    if (fellBack)
        *fellBack = !programWritable;
    return folder;
}

QString ConfigService::configTomlPath()
{
    // The choice is made once and cached. A folder that becomes writable, or stops being so,
    // during the run does not move the settings to another place halfway.
    if (!m_configTomlPath.isEmpty())
        return m_configTomlPath;
    bool fellBack = false;
    const QString folder = settingsFolder(&fellBack);
    if (fellBack)
        qWarning().noquote() << "[ConfigService] program folder not writable path=" << AppPaths::programFolder()
                             << "settings kept in=" << folder;
    m_configTomlPath = AppPaths::joinPathSegments({folder, kConfigFileName});
    return m_configTomlPath;
}

// Contains no suspension point, so it completes at once; it lets coroutines await the same cached
// path that the plain method returns.
QCoro::Task<QString> ConfigService::resolveConfigTomlPath()
{
    co_return configTomlPath();
}

// Finds the file to use and, if there is none yet, tries to bring an older one over. The returned
// path may still name a file that does not exist, and ensureConfigToml checks for that again.
QString ConfigService::resolveConfigTomlFile()
{
    const QString path = configTomlPath();
    if (QFileInfo::exists(path))
        return path;
    // The folder has to exist before the rename or copy below can place a file in it.
    QDir().mkpath(folderOf(path));
    // Compared as an absolute path below, so the file is not taken for its own predecessor when a
    // listed folder is also the chosen one.
    const QString target = QFileInfo(path).absoluteFilePath();
    // A read-only program folder's own settings come along first.
    const QStringList legacy{AppPaths::joinPathSegments({AppPaths::programFolder(), kConfigFileName}),
                             AppPaths::joinPathSegments({AppPaths::currentFolder(), kConfigFileName}),
                             AppPaths::joinPathSegments({AppPaths::legacyUserFolder(), kConfigFileName})};
    for (const QString& source : legacy) {
        const QFileInfo info(source);
        if (!info.isFile() || info.absoluteFilePath() == target)
            continue;
        // A rename moves the file; the copy covers a source that may be read but not removed, such
        // as one in a read-only folder. The first source that succeeds ends the search, so earlier
        // entries in the list win over later ones.
        if (QFile::rename(source, path) || QFile::copy(source, path)) {
            qDebug().noquote() << "[ConfigService] legacy config.toml taken over from=" << source << "to=" << path;
            break;
        }
    }
    return path;
}

// ---- loading ---------------------------------------------------------------------------------

QCoro::Task<void> ConfigService::init()
{
    ensureConfigToml();
    co_return;
}

// Handles four cases: no file, a blank file, a readable one and a broken one. A readable file is
// applied and rewritten in normalised form when its bytes differ; a broken one is moved aside
// before anything is written in its place.
void ConfigService::ensureConfigToml()
{
    const QString path = resolveConfigTomlFile();
    // A write that fails here (a full or read-only disk) keeps whatever file there is; the settings
    // apply in memory and the next save tries again.
    auto writeKeepingOld = [&](const QByteArray& bytes) {
        try {
            writeConfigToml(path, bytes);
        } catch (const ConfigFileError& e) {
            qWarning().noquote() << "[ConfigService] config.toml not written at start-up path=" << path
                                 << "error=" << e.what();
        }
    };
    if (!QFileInfo::exists(path)) {
        writeKeepingOld(ConfigToml::write(buildDefaultConfigMap()));
        return;
    }
    QFile file(path);
    QByteArray bytes;
    bool readOk = file.open(QIODevice::ReadOnly);
    if (readOk) {
        // readAll returns whatever it got and signals no failure itself, so the file's error state
        // is checked afterwards. Without that, a truncated read could be parsed as if it were the
        // complete file.
        bytes = file.readAll();
        readOk = file.error() == QFileDevice::NoError;
    }
    QString broken;
    if (!readOk)
        broken = QStringLiteral("config.toml cannot be read (%1)").arg(file.errorString());
    else if (QString::fromUtf8(bytes).trimmed().isEmpty()) {
        // A blank file holds nothing worth a backup, so it is filled in place. The map is applied
        // too, because that is what sets the language and preloads its tables.
        applyConfigMap(buildDefaultConfigMap());
        writeKeepingOld(ConfigToml::write(buildDefaultConfigMap()));
        return;
    }
    if (broken.isEmpty()) {
        // The try covers applying as well as parsing: an exception while the values are taken over
        // also marks the file as broken and leads to the backup path below.
        try {
            const ConfigToml::ParseResult parsed = ConfigToml::parse(bytes);
            if (parsed.tables)
                applyConfigMap(*parsed.tables);
            else
                broken = QStringLiteral("config.toml is no valid TOML (%1)").arg(parsed.error);
        } catch (const std::exception& e) {
            broken = QString::fromUtf8(e.what());
        }
    }
    if (broken.isEmpty()) {
        // Already normalised (the usual start): rewriting the same bytes would only cost a disk sync.
        const QByteArray normalised = ConfigToml::write(buildDefaultConfigMap());
        if (normalised != bytes)
            writeKeepingOld(normalised);
        return;
    }
    const QString backup = backupBrokenConfigToml(path);
    if (!backup.isEmpty()) {
        qWarning().noquote() << "[ConfigService] broken config.toml moved aside path=" << path << "to=" << backup
                             << "error=" << broken;
        FileStorageNotice::instance().setAside(path, backup);
    }
    // The map is built from the members, so this keeps the values in memory and runs them through
    // the same checks and language set-up as a loaded file.
    applyConfigMap(buildDefaultConfigMap());
    if (backup.isEmpty()) {
        // Still there: never overwrite a file we could not keep a copy of.
        m_configReadFailed = true;
        qWarning().noquote() << "[ConfigService] broken config.toml kept, defaults used in memory path=" << path
                             << "error=" << broken;
        return;
    }
    writeKeepingOld(ConfigToml::write(buildDefaultConfigMap()));
}

// Takes over a parsed map and tolerates missing or bad entries: ids are normalised, amounts are
// checked, and an unknown data source leaves the present one in force. The file on disk is not
// touched here; the caller decides whether to write.
void ConfigService::applyConfigMap(const Json& map)
{
    const Json general = ConfigToml::table(map, "general");
    const Json trading = ConfigToml::table(map, "trading");
    const Json chart = ConfigToml::table(map, "chart");

    // Unlike the amounts, which fall back to fixed defaults, a data source that is not recognised
    // falls back to the value already held.
    QString dataSource = ConfigToml::text(JsonRead::field(general, "default_data_source"));
    if (!TradePlatform::isPlatformValue(dataSource))
        dataSource = m_defaultDataSource.value();
    // A missing key arrives as text that normalises to a known id; blank text, for instance,
    // becomes "system".
    const QString localeId = normalizeAppLocaleId(ConfigToml::text(JsonRead::field(general, "app_locale")));
    const QString zone = AppTimeZoneUtils::normalizeTimeZoneId(ConfigToml::text(JsonRead::field(general, "time_zone")));
    const QString format =
        AppTimeFormatUtils::normalizeTimeFormatId(ConfigToml::text(JsonRead::field(general, "time_format")));

    m_defaultDataSource.set(dataSource);
    m_appLocaleId.set(localeId);
    m_timeZoneId.set(zone);
    m_timeFormatId.set(format);

    const QuickTradeDefaultAmounts defaults;
    // A missing entry means that automatic trading is on.
    m_autoTradingEnabled.set(ConfigToml::boolean(JsonRead::field(trading, "auto_trading_enabled"), true));
    const double spot = ConfigToml::floating(JsonRead::field(trading, "spot_quick_trade_default_amount"), defaults.spot);
    const double futures =
        ConfigToml::floating(JsonRead::field(trading, "futures_quick_trade_default_amount"), defaults.futures);
    // The check repeats the rule used for user updates, because a file edited by hand can hold
    // zero, a negative number or infinity, all of which TOML can express as a float.
    m_spotQuickTradeDefaultAmount.set(isValidQuickTradeDefaultAmount(spot) ? spot : defaults.spot);
    m_futuresQuickTradeDefaultAmount.set(isValidQuickTradeDefaultAmount(futures) ? futures : defaults.futures);

    // The language takes effect without a rebuild: nothing is shown yet at start-up.
    TranslationHost::current().setLocale(resolveConfiguredLocale(localeId));
    // Uses the locale the host now reports, so this has to come after setLocale; in the other
    // order the tables for the previous language would be loaded.
    preloadTables(tablesReadFor(TranslationHost::current().locale()));

    setChartSettings(AppChartSettings::fromTomlMap(chart));
}

// Returns the backup's path, or an empty string when the broken file is still in place. The caller
// relies on that difference to decide whether it may write a new config.toml.
QString ConfigService::backupBrokenConfigToml(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    // The time in milliseconds goes into the name, so backups made at different times stand side
    // by side instead of competing for one name.
    const QString backup = AppPaths::joinPathSegments(
        {folderOf(path), QStringLiteral("config.invalid.%1.toml").arg(Clock::instance().epochMs())});
    if (QFile::rename(path, backup))
        return backup;
    // When the rename is refused, the bytes are copied instead. The original is removed after the
    // durable write has reported success, so a failed copy leaves it where it was.
    QFile source(path);
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = source.readAll();
        source.close();
        if (writeFileDurably(backup, bytes).ok) {
            QFile::remove(path);
            return backup;
        }
    }
    qWarning().noquote() << "[ConfigService] broken config.toml could not be moved aside path=" << path;
    return {};
}

// ---- writing ---------------------------------------------------------------------------------

Json ConfigService::buildDefaultConfigMap() const
{
    JsonObject general;
    general["default_data_source"] = toStdText(m_defaultDataSource.value());
    general["app_locale"] = toStdText(m_appLocaleId.value());
    general["time_zone"] = toStdText(m_timeZoneId.value());
    general["time_format"] = toStdText(m_timeFormatId.value());
    JsonObject trading;
    trading["auto_trading_enabled"] = m_autoTradingEnabled.value();
    trading["spot_quick_trade_default_amount"] = m_spotQuickTradeDefaultAmount.value();
    trading["futures_quick_trade_default_amount"] = m_futuresQuickTradeDefaultAmount.value();
    JsonObject map;
    map["general"] = std::move(general);
    map["trading"] = std::move(trading);
    map["chart"] = m_chartSettings.value().toTomlMap();
    return map;
}

void ConfigService::writeConfigToml(const QString& path)
{
    writeConfigToml(path, ConfigToml::write(buildDefaultConfigMap()));
}

// Throws ConfigFileError on failure after telling the user, so callers need not report it again.
// Start-up catches the error and goes on; for a setting update it travels through the awaited task
// to whoever changed the setting.
void ConfigService::writeConfigToml(const QString& path, const QByteArray& bytes)
{
    // Built from the values in memory and committed in one synchronous step: writes never
    // interleave, and each one carries the state current when it runs, so the last state lands.
    // Every write, the sync and the rename are checked; on any failure the old file stays as it was
    // and the user hears of it once.
    if (!QDir().mkpath(folderOf(path))) {
        reportSettingsNotSaved(path);
        throw ConfigFileError(QStringLiteral("cannot create the settings folder"), folderOf(path));
    }
    const DurableWriteResult written = writeFileDurably(path, bytes);
    if (!written.ok) {
        qWarning().noquote() << "[ConfigService] config.toml not saved, old file kept path=" << path
                             << "error=" << written.error;
        reportSettingsNotSaved(path);
        throw ConfigFileError(QStringLiteral("cannot write config.toml (%1)").arg(written.error), path);
    }
}

void ConfigService::reportSettingsNotSaved(const QString& where)
{
    // Before the views listen (start-up) there is nobody to tell: the next failure tells them.
    if (m_saveFailureReported || !isSignalConnected(QMetaMethod::fromSignal(&ConfigService::settingsNotSaved)))
        return;
    // Set before the signal goes out, so a slot that causes another failing save does not get a
    // second report.
    m_saveFailureReported = true;
    emit settingsNotSaved(where);
}

// Saves the complete state, not just the changed setting. It has no suspension point, so the file
// is written before the returned task is awaited. If the write throws, the new value still stays
// in memory.
QCoro::Task<void> ConfigService::persistConfigToml()
{
    // Resolving again, instead of using the cached path alone, recreates the folder if the file
    // has disappeared since start-up.
    const QString path = resolveConfigTomlFile();
    if (m_configReadFailed) {
        // The file stays untouched; the change lives in memory for this run. Said once.
        if (!m_saveFailureReported)
            qWarning().noquote() << "[ConfigService] settings not saved, config.toml could not be read path=" << path;
        reportSettingsNotSaved(path);
        co_return;
    }
    writeConfigToml(path);
}

// ---- update operations -----------------------------------------------------------------------

void ConfigService::setChartSettings(AppChartSettings settings)
{
    // A new record always counts as a change, even with equal values.
    m_chartSettings.update([&](AppChartSettings& current) { current = std::move(settings); });
}

// Stores an equal copy of the record so that its listeners run again. The time zone, time format
// and language are separate settings, and this is how observers of the chart settings hear that
// one of them changed.
void ConfigService::refreshChartSettings()
{
    setChartSettings(m_chartSettings.value());
}

QCoro::Task<void> ConfigService::updateTimeZoneId(const QString& id)
{
    // The reference parameter is read before the first suspension. Code added after a co_await
    // must not use id, since the caller's string may be gone by then.
    m_timeZoneId.set(AppTimeZoneUtils::normalizeTimeZoneId(id));
    refreshChartSettings();
    co_await persistConfigToml();
}

QCoro::Task<void> ConfigService::updateTimeFormatId(const QString& id)
{
    m_timeFormatId.set(AppTimeFormatUtils::normalizeTimeFormatId(id));
    refreshChartSettings();
    co_await persistConfigToml();
}

// Stores the chosen id, switches the running translation and tells the views, and then saves.
// "system" is stored as such, while the host receives the concrete locale it stands for now.
QCoro::Task<void> ConfigService::updateAppLocaleId(const QString& id)
{
    const QString normalized = normalizeAppLocaleId(id);
    m_appLocaleId.set(normalized);
    const AppLocale target = resolveConfiguredLocale(normalized);
    TranslationHost& host = TranslationHost::current();
    // Must be computed before setLocale, which would make both sides equal. It compares resolved
    // locales, so going from "system" to "en_US" on an English device saves the new id without a
    // language change being announced.
    const bool unchanged = sameLocale(host.locale(), target);
    host.setLocale(target);
    if (!unchanged) {
        emit uiLocaleChanged();
        // There may be no application object, in which case the signal alone carries the news.
        // sendEvent delivers synchronously and does not take ownership, so the event can live on
        // the stack.
        if (auto* app = QCoreApplication::instance()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(app, &change);
        }
    }
    refreshChartSettings();
    co_await persistConfigToml();
}

// Infinity is greater than 0, so the comparison alone would let it through; NaN fails both tests.
bool ConfigService::isValidQuickTradeDefaultAmount(double value)
{
    return std::isfinite(value) && value > 0;
}

QCoro::Task<void> ConfigService::updateQuickTradeDefaultAmounts(QuickTradeDefaultAmounts amounts)
{
    // Both amounts are checked before either is stored, so a bad futures amount cannot leave a new
    // spot amount behind. Because this is a coroutine, the exception surfaces when the task is
    // awaited.
    if (!isValidQuickTradeDefaultAmount(amounts.spot) || !isValidQuickTradeDefaultAmount(amounts.futures))
        throw std::invalid_argument("Quick trade default amount must be greater than 0.");
    // Equal values end here and cost no disk write.
    if (amounts.spot == m_spotQuickTradeDefaultAmount.value()
        && amounts.futures == m_futuresQuickTradeDefaultAmount.value())
        co_return;
    m_spotQuickTradeDefaultAmount.set(amounts.spot);
    m_futuresQuickTradeDefaultAmount.set(amounts.futures);
    co_await persistConfigToml();
}

// " futures " and "FUTURES" pick the futures amount; whatever else is passed, blank text included,
// gets the spot amount.
double ConfigService::resolveQuickTradeDefaultAmount(const QString& marketType) const
{
    return marketType.trimmed().toUpper() == u"FUTURES" ? m_futuresQuickTradeDefaultAmount.value()
                                                       : m_spotQuickTradeDefaultAmount.value();
}

QCoro::Task<void> ConfigService::updateAutoTradingEnabled(bool enabled)
{
    // A false answer from set() ends the call without a save.
    if (!m_autoTradingEnabled.set(enabled))
        co_return;
    co_await persistConfigToml();
}

QCoro::Task<void> ConfigService::updateChartSettings(AppChartSettings settings)
{
    setChartSettings(std::move(settings));
    co_await persistConfigToml();
}

// Copies the picked image into a folder beside config.toml and returns the copy's path. The chart
// settings are left alone, so the caller has to store the path through updateChartSettings.
QCoro::Task<QString> ConfigService::importChartBackgroundImage(const QString& sourcePath)
{
    // The trimmed local copy is what the rest works with, because the reference must not be relied
    // on after the co_await further down.
    const QString source = sourcePath.trimmed();
    if (source.isEmpty())
        throw std::invalid_argument("sourcePath is empty");
    if (!QFileInfo(source).isFile())
        throw ConfigFileError(QStringLiteral("Chart background image not found"), source);
    QString name = AppPaths::basenameFromPath(source);
    if (name.isEmpty())
        name = QStringLiteral("background");
    // The last dot decides: "photo.old.JPG" gives ".jpg", and a name without a dot gets ".png".
    // Just the extension survives from the source name; the rest is replaced below.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QStringLiteral(".png") : name.mid(dot).toLower();
    const QString settingsPath = co_await resolveConfigTomlPath();
    const QString folder = AppPaths::joinPathSegments({folderOf(settingsPath), QStringLiteral("chart_background")});
    if (!QDir().mkpath(folder))
        throw ConfigFileError(QStringLiteral("cannot create the chart background folder"), folder);
    const QString target = AppPaths::joinPathSegments(
        {folder, QStringLiteral("background_%1%2").arg(Clock::instance().epochMs()).arg(extension)});
    // QFile::copy does not overwrite, so a target that already exists ends in this error and the
    // earlier image is kept.
    if (!QFile::copy(source, target))
        throw ConfigFileError(QStringLiteral("cannot copy the chart background image"), target);
    co_return target;
}

// ---- language --------------------------------------------------------------------------------

QString ConfigService::normalizeAppLocaleId(const QString& id)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("system");
    const QString v = QString(trimmed).replace(u'-', u'_').toLower();
    if (v == u"system")
        return QStringLiteral("system");
    if (v.startsWith(QStringLiteral("zh")))
        return isTraditionalChineseLocaleId(v) ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    if (v.startsWith(QStringLiteral("en")))
        return QStringLiteral("en_US");
    if (v.startsWith(QStringLiteral("vi")))
        return QStringLiteral("vi_VN");
    if (v.startsWith(QStringLiteral("pt")))
        return QStringLiteral("pt_PT");
    if (v.startsWith(QStringLiteral("ko")))
        return QStringLiteral("ko_KR");
    return QStringLiteral("en_US");
}

// Normalising again lets callers pass raw ids. Without it, an id such as "en-US" would have no
// underscore and the region would come out empty.
AppLocale ConfigService::resolveConfiguredLocale(const QString& id)
{
    // Every normalised id but "system" is "<language>_<REGION>".
    const QString normalized = normalizeAppLocaleId(id);
    if (normalized == u"system")
        return resolveSystemLocale();
    return AppLocale{normalized.section(u'_', 0, 0), normalized.section(u'_', 1, 1)};
}

// Unknown parts are turned into empty strings and the rest into lower case, because the code table
// below compares lower-case codes. The C locale thus has no language and ends as English.
AppLocale ConfigService::resolveSystemLocale(const QLocale& device)
{
    // QLocale has already replaced deprecated codes ("iw" reads as Hebrew).
    const QString language = device.language() == QLocale::C ? QString() : QLocale::languageToCode(device.language());
    const QString script = device.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(device.script());
    const QString region =
        device.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(device.territory());
    return resolveSystemLocaleCodes(language.toLower(), script.toLower(), region.toLower());
}

// For Chinese the script outranks the region, and the region counts only when the script is
// neither of the two: zh, hans, tw gives zh_CN, while zh with no script and hk gives zh_TW.
// Chinese from elsewhere is simplified, and languages not listed become en_US.
AppLocale ConfigService::resolveSystemLocaleCodes(const QString& language, const QString& script, const QString& region)
{
    if (language == u"zh") {
        if (script == u"hant")
            return locale("zh", "TW");
        if (script == u"hans")
            return locale("zh", "CN");
        if (region == u"tw" || region == u"hk" || region == u"mo")
            return locale("zh", "TW");
        return locale("zh", "CN");
    }
    if (language == u"vi")
        return locale("vi", "VN");
    if (language == u"pt")
        return locale("pt", "PT");
    if (language == u"ko")
        return locale("ko", "KR");
    return locale("en", "US");
}

// ---- active exchange -------------------------------------------------------------------------

QString ConfigService::resolveActiveExchangePlatform() const
{
    if (m_accountPlatformSource) {
        const std::optional<QString> platform = m_accountPlatformSource();
        if (platform && isSupportedDataSource(*platform))
            return platform->trimmed();
    }
    return kBinance;
}

// Changes the value in memory without saving. It reaches the file with the next write, since each
// one covers the whole state.
QCoro::Task<void> ConfigService::syncExchangePlatformWithAccount()
{
    m_defaultDataSource.set(resolveActiveExchangePlatform());
    co_return;
}

namespace {

// One set of hooks for the whole process, created on first use, so installing them does not depend
// on the order in which static objects are built.
ConfigService::MarketSwitchHooks& hooks()
{
    static ConfigService::MarketSwitchHooks h;
    return h;
}

// Completes once, with the body's outcome or the time-out, whichever comes first.
class StepOutcome final : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    bool ok = false;
    QString error;
    void finish(bool success, const QString& err)
    {
        if (done)
            return;
        // done and the result are stored before the signal is emitted, because the waiting
        // coroutine may resume inside the emit and read them at once.
        done = true;
        ok = success;
        error = err;
        emit finished();
    }
signals:
    void finished();
};

// Turns whatever the body throws into a result, so no exception is left in a task that nobody
// awaits. The QPointer matters after a time-out: the outcome object is destroyed with the step,
// and a body ending later finds a null pointer here.
QCoro::Task<void> runBody(std::function<QCoro::Task<void>()> body, QPointer<StepOutcome> outcome)
{
    QString error;
    bool ok = true;
    try {
        QCoro::Task<void> work = body();
        co_await std::move(work);
    } catch (const std::exception& e) {
        ok = false;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        ok = false;
        error = QStringLiteral("unknown error");
    }
    if (outcome)
        outcome->finish(ok, error);
}

// Updates the task with this id and then recomputes the progress from the changed list; the order
// matters, as the figure would otherwise lag one step behind. An id that is not in the list
// changes no status.
void setTaskStatus(const QString& id, MarketSwitchTaskStatus status)
{
    auto& config = find<ConfigService>();
    config.marketModeSwitchTasks().update([&](std::vector<MarketSwitchTaskState>& tasks) {
        for (auto& t : tasks)
            if (t.id == id)
                t.status = status;
    });
    config.marketModeSwitchProgress().set(
        ConfigService::recalculateMarketSwitchProgress(config.marketModeSwitchTasks().items()));
}

class StrictStepFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs one step with its time-out. A strict step throws on failure; a soft one answers false.
QCoro::Task<bool> runMarketSwitchTask(std::function<QCoro::Task<void>()> body, QString id, bool strict)
{
    // Shown as running before the body starts, since a QCoro task begins executing as soon as it
    // is called and may finish within that call.
    setTaskStatus(id, MarketSwitchTaskStatus::running);
    auto outcome = std::make_shared<StepOutcome>();
    QPointer<StepOutcome> guard(outcome.get());
    // Armed before the body starts. The timer needs the event loop, so it cannot interrupt a body
    // that blocks the thread; the limit works for bodies that suspend.
    TimerHandle timeout = Clock::singleShot(ConfigService::kMarketSwitchTaskTimeoutMs, outcome.get(), [guard] {
        if (guard)
            guard->finish(false, QStringLiteral("timed out after 20 s"));
    });
    QCoro::Task<void> running = runBody(body, guard);  // abandoned, not cancelled, on a time-out
    // A body that never suspended has already emitted finished(). Awaiting the signal then would
    // wait for an emission that has already passed, so the flag is checked first.
    if (!outcome->done)
        co_await qCoro(outcome.get(), &StepOutcome::finished);
    timeout.cancel();
    if (outcome->ok) {
        setTaskStatus(id, MarketSwitchTaskStatus::success);
        co_return true;
    }
    // The status is set before a strict step throws, so the task list already shows which step
    // failed when the caller handles the exception.
    setTaskStatus(id, MarketSwitchTaskStatus::failed);
    if (strict)
        throw StrictStepFailed(outcome->error.toStdString());
    qDebug().noquote() << "changeMarketMode soft task failed(" + id + "): " + outcome->error;
    co_return false;
}

// The mode is set in memory before it is stored. The quote step that follows reads it from there
// to choose its navigation list. The target is taken by value so that the coroutine owns it across
// the suspension.
QCoro::Task<void> modeStep(QString target)
{
    auto& config = find<ConfigService>();
    config.marketMode().set(target);
    co_await DatabaseService::to().upsertConfig(target);
}

QCoro::Task<void> quoteStep()
{
    // The ready flag is dropped before reloading. The navigation list is rebuilt first, then the
    // loader fetches its data and builds its list; without a registered loader the step ends after
    // the navigation list and counts as successful.
    auto& config = find<ConfigService>();
    config.symbolListReady().set(false);
    co_await ConfigService::getSymbolNavList();
    if (auto* list = tryFind<MarketListLoader>()) {
        co_await list->getSymbolListData();
        co_await list->getSymbolList();
    }
}

QCoro::Task<void> optionalStep(std::function<QCoro::Task<void>()> step)
{
    // A hook that was not installed counts as a successful step, so the switch also completes in a
    // program that sets none.
    if (!step)
        co_return;
    QCoro::Task<void> work = step();
    co_await std::move(work);
}

QCoro::Task<void> chartStep()
{
    // Without a registered bridge there are no charts to reset, and the step succeeds.
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->resetChartsForMode();
    co_return;
}

QCoro::Task<void> dataListStep(QString target)
{
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->resetDataListForMarketMode(target);
    co_return;
}

} // namespace

void ConfigService::setMarketSwitchHooks(MarketSwitchHooks h)
{
    hooks() = std::move(h);
}

const ConfigService::MarketSwitchHooks& ConfigService::marketSwitchHooks()
{
    return hooks();
}

// The ids must match those changeMarketMode passes to the step runner, because statuses are
// assigned by id. The number of entries is also the divisor of the progress, so an entry without a
// step would hold it below 100.
std::vector<MarketSwitchTaskState> ConfigService::buildMarketSwitchTasks()
{
    return {
        {QStringLiteral("mode"), QStringLiteral("switch_mode_config"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("quote"), QStringLiteral("refresh_market_quotes"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("market_ws"), QStringLiteral("switch_market_ws"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("account_ws"), QStringLiteral("switch_account_ws"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("chart"), QStringLiteral("switch_chart"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("data_list"), QStringLiteral("switch_data_list"), MarketSwitchTaskStatus::pending},
    };
}

// Finished tasks count 1 whether they succeeded or failed, running ones 0.45 and pending ones 0.
// With two of six finished and one running, the result is 2.45 / 6 * 100, about 40.8. An empty
// list gives 0 and avoids the division by zero.
double ConfigService::recalculateMarketSwitchProgress(const std::vector<MarketSwitchTaskState>& tasks)
{
    if (tasks.empty())
        return 0;
    double sum = 0;
    for (const auto& t : tasks) {
        if (t.status == MarketSwitchTaskStatus::success || t.status == MarketSwitchTaskStatus::failed)
            sum += 1;
        else if (t.status == MarketSwitchTaskStatus::running)
            sum += 0.45;
    }
    return std::clamp(sum / double(tasks.size()) * 100.0, 0.0, 100.0);
}

// Makes one line fit for a message box: line breaks become spaces, and text longer than 120
// characters is cut to 120 plus three dots. Blank text is replaced by the translated
// "unknown_error".
QString ConfigService::shortError(const QString& error)
{
    QString t = error;
    t.replace(u'\n', u' ');
    t.replace(u'\r', u' ');
    t = t.trimmed();
    if (t.isEmpty())
        return lookUpText(QStringLiteral("unknown_error"));
    if (t.size() > 120)
        t = t.left(120) + QStringLiteral("...");
    return t;
}

void ConfigService::showFullMask(QObject* view)
{
    auto& config = find<ConfigService>();
    // The view is set before the mask becomes visible, and hideFullMask goes the other way round,
    // so an observer of the visible flag finds the matching view. The QPointer does not own the
    // view and turns null when it is destroyed.
    config.fullMaskWidget().set(QPointer<QObject>(view));
    config.fullMaskVisible().set(true);
}

void ConfigService::hideFullMask()
{
    auto& config = find<ConfigService>();
    config.fullMaskVisible().set(false);
    config.fullMaskWidget().set(QPointer<QObject>());
}

// Switches the market mode behind a mask. "mode" and "quote" are strict: if one fails, the
// remaining steps are not started. The other four are soft, and a failure there just makes the
// result partial. Blank targets, the present mode and a call during a running switch are ignored.
QCoro::Task<void> ConfigService::changeMarketMode(QString rawTarget)
{
    auto& config = find<ConfigService>();
    const QString target = rawTarget.trimmed();
    if (target.isEmpty() || target == config.marketMode().value() || config.marketModeSwitching().value())
        co_return;

    // Set before the first co_await, so a second request that arrives while this one is suspended
    // is turned away by the check above.
    config.marketModeSwitching().set(true);
    config.marketModeSwitchTarget().set(target);
    config.marketModeSwitchProgress().set(0);
    config.marketModeSwitchCurrentItem().set(
        lookUpTextWithParams(QStringLiteral("market_switch_preparing"), {{QStringLiteral("mode"), target}}));
    config.marketModeSwitchTasks().assignAll(buildMarketSwitchTasks());
    // The hook is optional; without it the mask is shown with a null view.
    if (hooks().buildProgressView)
        showFullMask(hooks().buildProgressView(target));
    else
        showFullMask(nullptr);

    QString error;
    bool partial = false;
    try {
        // Named locals throughout: GCC 12 mishandles temporaries in coroutine call arguments.
        std::function<QCoro::Task<void>()> mode = [target] { return modeStep(target); };
        const QString modeId = QStringLiteral("mode");
        co_await runMarketSwitchTask(mode, modeId, true);
        std::function<QCoro::Task<void>()> quote = [] { return quoteStep(); };
        const QString quoteId = QStringLiteral("quote");
        co_await runMarketSwitchTask(quote, quoteId, true);
        // The hook is copied into a local and then into the lambda, so replacing the hooks during
        // the switch does not affect a step that is under way.
        const auto marketWsHook = hooks().switchMarketWs;
        std::function<QCoro::Task<void>()> marketWs = [marketWsHook] { return optionalStep(marketWsHook); };
        const QString marketWsId = QStringLiteral("market_ws");
        const bool marketWsOk = co_await runMarketSwitchTask(marketWs, marketWsId, false);
        if (!marketWsOk)
            partial = true;
        const auto accountHook = hooks().reconnectAccountSessions;
        std::function<QCoro::Task<void>()> accountWs = [accountHook] { return optionalStep(accountHook); };
        std::function<QCoro::Task<void>()> chart = [] { return chartStep(); };
        std::function<QCoro::Task<void>()> dataList = [target] { return dataListStep(target); };
        const QString accountId = QStringLiteral("account_ws");
        const QString chartId = QStringLiteral("chart");
        const QString dataListId = QStringLiteral("data_list");
        // The last three run side by side.
        QCoro::Task<bool> accountTask = runMarketSwitchTask(accountWs, accountId, false);
        QCoro::Task<bool> chartTask = runMarketSwitchTask(chart, chartId, false);
        QCoro::Task<bool> dataListTask = runMarketSwitchTask(dataList, dataListId, false);
        // The three tasks began running when they were created, so awaiting them one after another
        // collects results without putting the steps in sequence. As soft steps they answer false
        // on failure or time-out, and one failing does not stop the other two.
        const bool accountOk = co_await std::move(accountTask);
        const bool chartOk = co_await std::move(chartTask);
        const bool dataListOk = co_await std::move(dataListTask);
        partial = partial || !accountOk || !chartOk || !dataListOk;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        // An empty error means success further down, so an exception without text is stored as a
        // blank. shortError trims it again and shows the "unknown_error" text.
        if (error.isEmpty())
            error = QStringLiteral(" ");
        qDebug().noquote() << "changeMarketMode failed: " + error;
    }

    const bool success = error.isEmpty() && !partial;
    QString statusKey = QStringLiteral("market_switch_complete");
    // A strict failure outranks a partial result. Since it leaves the steps after it pending, the
    // progress stays low: if "mode" succeeds and "quote" fails, it is 2 of 6, about 33.3.
    if (!error.isEmpty())
        statusKey = QStringLiteral("market_switch_failed");
    else if (partial)
        statusKey = QStringLiteral("market_switch_complete_partial");
    if (success) {
        config.marketModeSwitchTasks().update([](std::vector<MarketSwitchTaskState>& tasks) {
            for (auto& t : tasks)
                if (t.status == MarketSwitchTaskStatus::pending)
                    t.status = MarketSwitchTaskStatus::success;
        });
        config.marketModeSwitchProgress().set(100);
    } else {
        config.marketModeSwitchProgress().set(recalculateMarketSwitchProgress(config.marketModeSwitchTasks().items()));
    }
    config.marketModeSwitchCurrentItem().set(lookUpText(statusKey));
    config.marketModeSwitching().set(false);

    // The mask stays up another 450 ms with the final status text. The warning is shown after it
    // has been hidden, so the two do not overlap.
    co_await sleepFor(450);
    hideFullMask();
    if (!success && hooks().showWarning) {
        const QString message = !error.isEmpty() ? shortError(error)
                                                 : lookUpText(QStringLiteral("market_switch_partial_failure"));
        hooks().showWarning(QStringLiteral("market_switch_exception"), message);
    }
}

namespace {

QString upperTrim(const QString& s)
{
    return s.trimmed().toUpper();
}

// Keeps ASCII capitals and digits and drops the rest, so input must be upper-cased first:
// "BTC-USDT" gives "BTCUSDT", but "btc-usdt" would give an empty string.
QString compact(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}


// Accepts both spellings of a key, with the snake-case one taking precedence. The result is a
// reference into row, or to a static null that outlives the call, so row must stay alive while it
// is used.
const Json& rawField(const Json& row, const char* snake, const char* camel)
{
    static const Json null;
    if (const Json* v = JsonRead::find(row, snake))
        return *v;
    if (const Json* v = JsonRead::find(row, camel))
        return *v;
    return null;
}

// Reads a number of places from an integer, a float or text, and answers null when there is none:
// 2.9 becomes 2, " 4 " becomes 4, and "4.5" is null because text must be a whole number.
Json readPricePlace(const Json& v)
{
    if (v.is_int64() || v.is_uint64())
        return v;
    if (v.is_double()) {
        // Truncated; a value no 64-bit integer holds has no place.
        const double d = std::trunc(v.get_double());
        // The upper bound is exclusive: 2^63 can be held exactly by a double but is one above the
        // largest qint64. Casting a value outside this range would be undefined behaviour, so the
        // test has to come before the cast.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return Json();
        return Json(qint64(d));
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        return ok ? Json(n) : Json();
    }
    return Json();
}

// Limits are stored as floats even when they arrive as integers or other readable forms, because
// toCompanion writes just values of float type.
Json readLimit(const Json& v)
{
    const std::optional<double> d = JsonRead::asNumOpt(v);
    return d ? Json(*d) : Json();
}

// Reduces the many names of a mode to a comparable key: "usdt-futures" becomes "USDTFUTURES" and
// then "USDT", and "coin-m" becomes "COIN". USDT is tested before USDC and COIN, so it wins if a
// name holds more than one. Other names keep their letters and digits.
QString normalizeModeLookupKey(const QString& mode)
{
    const QString m = upperTrim(mode);
    if (m.isEmpty())
        return {};
    const QString stripped = compact(m);
    if (stripped.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (stripped.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    if (stripped.contains(QLatin1String("COIN")))
        return QStringLiteral("COIN");
    return stripped;
}

// Joins the normalised parts so that spellings of one group meet: "bybit", "Futures" and "usdt"
// give "ByBit|Futures|USDT". The type is trimmed but keeps its case.
QString groupKey(const QString& platform, const QString& type, const QString& mode)
{
    return ConfigService::normalizePlatformName(platform) + u'|' + type.trimmed() + u'|' + upperTrim(mode);
}

// The map finds a record by symbol, while the vector remembers the order in which symbols first
// appeared, since the map would sort them. A symbol in order must also be in records.
struct SyncGroup
{
    QString platform;
    QString type;
    QString mode;
    std::vector<QString> order;
    std::map<QString, SymbolsCompanion> records;
};

// Turns a normalised catalogue row into a database record. The key parts come from the caller, not
// from the row, so a record cannot disagree with the group it is written to.
SymbolsCompanion toCompanion(const Json& row, const QString& platform, const QString& type, const QString& mode,
                             const QString& symbol)
{
    SymbolsCompanion c;
    c.platform = platform;
    c.type = type;
    c.mode = mode;
    c.symbol = symbol;
    c.prefix = std::optional<QString>(upperTrim(JsonRead::str(row, "prefix")));
    c.suffix = std::optional<QString>(upperTrim(JsonRead::str(row, "suffix")));
    c.baseAsset = std::optional<QString>(upperTrim(JsonRead::str(row, "base_asset")));
    c.quoteAsset = std::optional<QString>(upperTrim(JsonRead::str(row, "quote_asset")));
    // Only an integer place and float limits are written; anything else is left to the column's default.
    if (const Json& pp = JsonRead::field(row, "price_place"); pp.is_int64())
        c.pricePlace = std::optional<qint64>(pp.get_int64());
    auto limit = [&](const char* key, SymbolsCompanion::Nullable<double>& out) {
        if (const Json& v = JsonRead::field(row, key); v.is_double())
            out = std::optional<double>(v.get_double());
    };
    limit("min_trade", c.minTrade);
    limit("max_trade", c.maxTrade);
    limit("min_lever", c.minLever);
    limit("max_lever", c.maxLever);
    c.extra = ConfigService::encodeExtraText(JsonRead::field(row, "extra"));
    return c;
}

// Builds the same fields that normalizeSymbolRows produces, so catalogue lookups need not know
// where a row came from. NULL numbers stay null, while NULL text becomes an empty string.
Json rowFromDb(const DbRow& r)
{
    auto text = [&](const char* k) { return Json(r.value(QLatin1String(k)).toString().toStdString()); };
    auto nullableDouble = [&](const char* k) {
        const QVariant v = r.value(QLatin1String(k));
        return v.isNull() ? Json() : Json(v.toDouble());
    };
    JsonObject row;
    row["id"] = r.value(QStringLiteral("id")).toLongLong();
    row["platform"] = text("platform");
    row["type"] = text("type");
    row["mode"] = text("mode");
    row["symbol"] = text("symbol");
    row["prefix"] = text("prefix");
    row["suffix"] = text("suffix");
    row["base_asset"] = text("base_asset");
    row["quote_asset"] = text("quote_asset");
    const QVariant pp = r.value(QStringLiteral("price_place"));
    row["price_place"] = pp.isNull() ? Json() : Json(pp.toLongLong());
    row["min_trade"] = nullableDouble("min_trade");
    row["max_trade"] = nullableDouble("max_trade");
    row["min_lever"] = nullableDouble("min_lever");
    row["max_lever"] = nullableDouble("max_lever");
    const QVariant extra = r.value(QStringLiteral("extra"));
    row["extra"] = extra.isNull() ? Json() : ConfigService::parseSymbolExtra(Json(extra.toString().toStdString()));
    return row;
}

// Makes up to three attempts, pausing 300 ms after the first and 600 ms after the second. Failures
// are logged and answered with nullopt, so the caller can carry on with stored symbols.
QCoro::Task<std::optional<HttpServiceResponse>> requestExchangeInfoWithRetry(QString platform)
{
    const QString url = HttpService::backendBaseUrl() + QStringLiteral("/exchangeInfo");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The error is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the retry has to sleep.
        std::optional<HttpRequestError> failure;
        try {
            HttpRequestOptions options;
            options.query = {{QStringLiteral("platform"), platform}};
            options.shape = HttpDataShape::object;
            co_return co_await HttpService::to().get(url, options);
        } catch (const HttpRequestError& e) {
            failure = e;
        } catch (const std::exception& e) {
            qDebug().noquote() << "syncSymbolsFromServer skipped: " + QString::fromUtf8(e.what());
            co_return std::nullopt;
        }
        // Without a response the status is -1, and the retry then depends on the kind of failure:
        // a failed connection or a time-out. Other statuses, such as 404, end the request at once.
        const int status = failure->response ? failure->response->statusCode : -1;
        const bool retriable = status == 429 || status == 502 || status == 503 || status == 504
            || failure->kind == HttpRequestError::Kind::connectionFailed || failure->isTimeout();
        if (retriable && attempt < 3) {
            co_await sleepFor(300 * attempt);
            continue;
        }
        qDebug().noquote() << QStringLiteral("syncSymbolsFromServer skipped: http=%1, attempt=%2, reason=%3")
                                  .arg(status)
                                  .arg(attempt)
                                  .arg(HttpRequestError::kindName(failure->kind));
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

struct SyncGroups
{
    std::vector<QString> order;
    std::map<QString, SyncGroup> groups;
};

// Rows by (platform, type, mode); a later row with the same symbol replaces the earlier one.
SyncGroups buildSyncGroups(const std::vector<Json>& futures, const std::vector<Json>& spot)
{
    SyncGroups out;
    auto addRows = [&](const std::vector<Json>& rows, bool isFutures) {
        for (const Json& row : rows) {
            const QString platform = JsonRead::str(row, "platform").trimmed();
            const QString symbol = upperTrim(JsonRead::str(row, "symbol"));
            if (platform.isEmpty() || symbol.isEmpty())
                continue;
            const QString type = isFutures ? QStringLiteral("Futures") : QStringLiteral("Spot");
            const QString mode = isFutures ? upperTrim(JsonRead::str(row, "mode")) : QString();
            const QString key = groupKey(platform, type, mode);
            auto [it, inserted] = out.groups.try_emplace(key);
            if (inserted) {
                out.order.push_back(key);
                it->second.platform = platform;
                it->second.type = type;
                it->second.mode = mode;
            }
            SyncGroup& g = it->second;
            // A repeated symbol keeps its first position but takes the later data: BTCUSDT,
            // ETHUSDT, BTCUSDT gives two records, with BTCUSDT in front holding the third row's
            // values.
            if (!g.records.count(symbol))
                g.order.push_back(symbol);
            g.records[symbol] = toCompanion(row, platform, type, mode, symbol);
        }
    };
    addRows(futures, true);
    addRows(spot, false);
    return out;
}

// Makes the stored futures and spot symbols match one server answer: first the incoming groups are
// replaced, then the leftover stored groups are emptied. The rows are taken by value because the
// coroutine still needs them after it suspends.
QCoro::Task<void> syncSymbolsToDatabase(std::vector<Json> futures, std::vector<Json> spot)
{
    SyncGroups built = buildSyncGroups(futures, spot);
    std::vector<QString>& groupOrder = built.order;
    std::map<QString, SyncGroup>& groups = built.groups;
    // Without a usable row it stops before the clean-up below, which would otherwise empty each
    // stored futures and spot group.
    if (groups.empty())
        co_return;
    auto& db = DatabaseService::to();
    for (const QString& key : groupOrder) {
        const SyncGroup& g = groups[key];
        QList<SymbolsCompanion> rows;
        for (const QString& sym : g.order)
            rows.append(g.records.at(sym));
        co_await db.replaceSymbols(rows, g.platform, g.type, g.mode);
    }
    const QString storedSql = QStringLiteral("SELECT DISTINCT platform, type, mode FROM symbols WHERE type IN (?, ?)");
    const QVariantList storedBinds{QStringLiteral("Futures"), QStringLiteral("Spot")};
    const DbResult stored = co_await db.execute(storedSql, storedBinds);
    if (!stored.ok())
        throw DatabaseError(stored.errorKind, stored.error);
    // Every stored group the answer does not carry is emptied, other exchanges' too. A stored group of an
    // incoming group under another spelling is emptied as well: its stale rows would stand beside the new ones.
    for (const DbRow& r : stored.rows) {
        const QString platform = r.value(QStringLiteral("platform")).toString();
        const QString type = r.value(QStringLiteral("type")).toString();
        const QString mode = r.value(QStringLiteral("mode")).toString();
        // The key finds the group regardless of spelling, and the exact comparison then tells
        // whether it is the one just written. A stored "BYBIT" group finds the incoming "ByBit"
        // one but differs in spelling, so it is emptied.
        auto incoming = groups.find(groupKey(platform, type, mode));
        if (incoming != groups.end() && incoming->second.platform == platform && incoming->second.type == type
            && incoming->second.mode == mode)
            continue;
        const QList<SymbolsCompanion> none;
        co_await db.replaceSymbols(none, platform, type, mode);
    }
}

} // namespace

// Gives known exchanges one spelling, so "bybit" and " BYBIT " both become "ByBit". Unknown names
// are trimmed and keep their case.
QString ConfigService::normalizePlatformName(const QString& name)
{
    const QString u = upperTrim(name);
    if (u == QLatin1String("BINANCE"))
        return QStringLiteral("Binance");
    if (u == QLatin1String("BYBIT"))
        return QStringLiteral("ByBit");
    if (u == QLatin1String("OKX"))
        return QStringLiteral("OKX");
    if (u == QLatin1String("BITGET"))
        return QStringLiteral("Bitget");
    if (u == QLatin1String("HTX"))
        return QStringLiteral("HTX");
    return name.trimmed();
}

// Text is stored trimmed and as it is, not wrapped in quotes again; other values are serialised as
// JSON. Null and blank text give nullopt, so a blank string is not kept as an extra.
std::optional<QString> ConfigService::encodeExtraText(const Json& extra)
{
    if (extra.is_null())
        return std::nullopt;
    if (extra.is_string()) {
        const QString t = fromJsonString(extra.get_string()).trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    }
    const QString t = QString::fromUtf8(writeJsonBytes(extra)).trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

Json ConfigService::symbolRowFromDb(const QVariantMap& row)
{
    return rowFromDb(row);
}

// Answers with an object in every case, so readers can look up keys without a type check: blank
// text, invalid JSON and JSON of another kind such as "[1]" all give an empty one.
Json ConfigService::parseSymbolExtra(const Json& extra)
{
    if (extra.is_object())
        return extra;
    if (extra.is_string()) {
        const QString t = fromJsonString(extra.get_string()).trimmed();
        if (t.isEmpty())
            return JsonObject();
        const auto parsed = parseJson(t.toUtf8());
        if (parsed && parsed->is_object())
            return *parsed;
    }
    return JsonObject();
}

// Converts raw server rows to the catalogue's shape. Entries that are not objects, or lack a
// platform or symbol, are dropped, and input that is no list gives an empty result.
std::vector<Json> ConfigService::normalizeSymbolRows(const Json& list, const QString& defaultType)
{
    std::vector<Json> out;
    if (!list.is_array())
        return out;
    for (const Json& item : list.get_array()) {
        if (!item.is_object())
            continue;
        const QString platform = normalizePlatformName(JsonRead::str(item, "platform"));
        const QString symbol = upperTrim(JsonRead::str(item, "symbol"));
        // A row's own type is matched loosely: "USDT-Futures" gives "Futures", and "perp" names
        // neither kind, so the default type stays.
        const QString typeText = JsonRead::has(item, "type") ? JsonRead::str(item, "type").trimmed().toLower() : defaultType.toLower();
        QString type = defaultType;
        if (typeText.contains(QLatin1String("future")))
            type = QStringLiteral("Futures");
        else if (typeText.contains(QLatin1String("spot")))
            type = QStringLiteral("Spot");
        if (platform.isEmpty() || symbol.isEmpty())
            continue;
        const QString prefix = upperTrim(JsonRead::str(item, "prefix"));
        const QString suffix = upperTrim(JsonRead::str(item, "suffix"));
        QString base = JsonRead::asStr(rawField(item, "base_asset", "baseAsset"));
        // The prefix stands in when neither spelling of the base asset is present; the quote asset
        // takes the suffix in the same way. A key that is present but blank is respected and not
        // filled.
        if (!JsonRead::has(item, "base_asset") && !JsonRead::has(item, "baseAsset"))
            base = prefix;
        QString quote = JsonRead::asStr(rawField(item, "quote_asset", "quoteAsset"));
        if (!JsonRead::has(item, "quote_asset") && !JsonRead::has(item, "quoteAsset"))
            quote = suffix;
        JsonObject row;
        row["id"] = JsonRead::field(item, "id");
        row["platform"] = platform.toStdString();
        row["type"] = type.toStdString();
        row["mode"] = upperTrim(JsonRead::str(item, "mode")).toStdString();
        row["symbol"] = symbol.toStdString();
        row["prefix"] = prefix.toStdString();
        row["suffix"] = suffix.toStdString();
        row["base_asset"] = upperTrim(base).toStdString();
        row["quote_asset"] = upperTrim(quote).toStdString();
        row["price_place"] = readPricePlace(rawField(item, "price_place", "pricePlace"));
        row["min_trade"] = readLimit(rawField(item, "min_trade", "minTrade"));
        row["max_trade"] = readLimit(rawField(item, "max_trade", "maxTrade"));
        row["min_lever"] = readLimit(rawField(item, "min_lever", "minLever"));
        row["max_lever"] = readLimit(rawField(item, "max_lever", "maxLever"));
        // Text holding JSON is unpacked into its value, and other text is kept trimmed. Unlike
        // parseSymbolExtra, this does not force an object, so plain remarks survive until they are
        // stored.
        Json extra = JsonRead::field(item, "extra");
        if (extra.is_string()) {
            const QString t = fromJsonString(extra.get_string());
            if (!t.trimmed().isEmpty()) {
                const auto parsed = parseJson(t.toUtf8());
                extra = parsed ? *parsed : Json(t.trimmed().toStdString());
            }
        }
        row["extra"] = extra;
        if (const Json* v = JsonRead::find(item, "created_at"))
            row["created_at"] = *v;
        if (const Json* v = JsonRead::find(item, "updated_at"))
            row["updated_at"] = *v;
        out.push_back(std::move(row));
    }
    return out;
}

// Fetches the active exchange's catalogue, checks it as a whole and then replaces memory and
// database. A rejected answer leaves both as they were; the navigation list is refreshed in each
// case.
QCoro::Task<void> ConfigService::syncSymbolsFromServer()
{
    try {
        const QString platform = resolveActiveExchangePlatform();
        const std::optional<HttpServiceResponse> response = co_await requestExchangeInfoWithRetry(platform);
        if (response && response->statusCode == 200 && response->data && response->data->is_object()) {
            const Json& body = *response->data;
            const std::optional<qint64> code = JsonRead::asIntOpt(JsonRead::field(body, "code"));
            const Json& data = JsonRead::field(body, "data");
            // A group that is present but no list makes the whole answer malformed.
            auto malformedGroup = [&data](const char* key) {
                const Json& group = JsonRead::field(data, key);
                return !group.is_null() && !group.is_array();
            };
            if (code && *code == 0 && data.is_object() && (malformedGroup("futures") || malformedGroup("spot"))) {
                qDebug().noquote() << "syncSymbolsFromServer skipped: malformed catalogue, a group is not a list";
            } else if (code && *code == 0 && data.is_object()) {
                std::vector<Json> futures = normalizeSymbolRows(JsonRead::field(data, "futures"), QStringLiteral("Futures"));
                std::vector<Json> spot = normalizeSymbolRows(JsonRead::field(data, "spot"), QStringLiteral("Spot"));
                // An answer for another exchange is not this exchange's catalogue.
                auto foreign = [&](const Json& r) {
                    return JsonRead::str(r, "platform").compare(platform, Qt::CaseInsensitive) != 0;
                };
                // One foreign row rejects the complete answer, before anything is replaced. The
                // comparison ignores case because normalised names can differ from the configured
                // one in spelling.
                const bool mismatched = std::any_of(futures.begin(), futures.end(), foreign)
                    || std::any_of(spot.begin(), spot.end(), foreign);
                if (mismatched) {
                    qDebug().noquote() << "syncSymbolsFromServer skipped: rows for another exchange than " + platform;
                } else if (futures.empty() && spot.empty()) {
                    qDebug().noquote() << "syncSymbolsFromServer skipped: empty catalogue for " + platform;
                } else {
                    // The lists in memory are replaced before the database is written, so lookups
                    // see the new catalogue while the slower writes are still running.
                    futuresSymbolCatalog().assignAll(futures);
                    spotSymbolCatalog().assignAll(spot);
                    co_await syncSymbolsToDatabase(futures, spot);
                }
            }
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "syncSymbolsFromServer skipped: " + QString::fromUtf8(e.what());
    }
    // Placed after the try block so that a skipped or failed sync still rebuilds the navigation
    // list from the symbols already stored.
    co_await refreshSymbolsFromDatabase();
}

// Fills the catalogue from stored rows, which makes lookups possible without a server answer. Both
// lists are replaced after the query has succeeded, so a failing one keeps what was loaded before.
QCoro::Task<void> ConfigService::bootstrapSymbolCatalogFromDatabase()
{
    try {
        const QString sql = QStringLiteral("SELECT * FROM symbols WHERE type IN (?, ?) ORDER BY id");
        const QVariantList binds{QStringLiteral("Futures"), QStringLiteral("Spot")};
        const DbResult r = co_await DatabaseService::to().execute(sql, binds);
        if (!r.ok())
            throw DatabaseError(r.errorKind, r.error);
        std::vector<Json> futures;
        std::vector<Json> spot;
        for (const DbRow& row : r.rows) {
            // The type is read to choose the list before the row is moved into it. The query
            // admits two types, so what is not "Futures" is spot.
            Json j = rowFromDb(row);
            (JsonRead::str(j, "type") == QLatin1String("Futures") ? futures : spot).push_back(std::move(j));
        }
        futuresSymbolCatalog().assignAll(std::move(futures));
        spotSymbolCatalog().assignAll(std::move(spot));
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ConfigService][symbols][load-failed] " + QString::fromUtf8(e.what());
    }
    co_await refreshSymbolsFromDatabase();
}

QCoro::Task<void> ConfigService::refreshSymbolsFromDatabase()
{
    co_await getSymbolNavList();
    if (auto* list = tryFind<MarketListLoader>())
        co_await list->getSymbolListData();
}

// Builds the navigation list for the current exchange and mode. Futures uses the configured list
// as it stands; Spot prefers suffixes found in the database, then those the loader holds, then the
// configured list. Other modes get an empty list.
QCoro::Task<void> ConfigService::getSymbolNavList()
{
    auto* self = tryFind<ConfigService>();
    if (!self)
        co_return;
    const QString platform = normalizePlatformName(self->resolveActiveExchangePlatform());
    const QString mode = self->marketMode().value();
    // Stored rows may carry other spellings of this one exchange, so the query asks for three of
    // them.
    QStringList aliases{platform};
    if (platform == QLatin1String("ByBit"))
        aliases = {QStringLiteral("ByBit"), QStringLiteral("Bybit"), QStringLiteral("BYBIT")};
    // Drops blank parts, so "USDT, ,USDC" gives two entries and an empty text gives none, where a
    // plain split would give one empty entry.
    auto splitList = [](const QString& text) {
        QStringList out;
        for (const QString& part : text.split(u','))
            if (!part.trimmed().isEmpty())
                out.append(part.trimmed());
        return out;
    };
    QStringList spotNav, futuresNav;
    for (const Json& e : TradePlatform::entries()) {
        if (JsonRead::str(e, "name") == platform) {
            spotNav = splitList(JsonRead::str(e, "spot_nav"));
            futuresNav = splitList(JsonRead::str(e, "futures_nav"));
        }
    }
    if (mode == QLatin1String("Futures")) {
        self->symbolNavList().set(futuresNav);
        co_return;
    }
    if (mode != QLatin1String("Spot")) {
        self->symbolNavList().set({});
        co_return;
    }
    std::set<QString> suffixes;
    try {
        // One placeholder per alias, for example "?, ?, ?" for three. The aliases are bound first
        // and the mode last, in the order the question marks appear in the statement.
        QString placeholders;
        QVariantList binds;
        for (const QString& a : aliases) {
            placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            binds.append(a);
        }
        binds.append(mode);
        const QString sql = QStringLiteral("SELECT suffix FROM symbols WHERE platform IN (%1) AND type = ? "
                                           "AND mode IN ('', 'Spot', 'SPOT') AND suffix IS NOT NULL")
                                .arg(placeholders);
        const DbResult r = co_await DatabaseService::to().execute(sql, binds);
        for (const DbRow& row : r.rows) {
            const QString s = row.value(QStringLiteral("suffix")).toString().trimmed();
            if (!s.isEmpty())
                suffixes.insert(s);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ConfigService][symbols][nav-failed] " + QString::fromUtf8(e.what());
    }
    if (suffixes.empty()) {
        if (auto* list = tryFind<MarketListLoader>())
            for (const QString& s : list->currentSuffixes())
                if (!upperTrim(s).isEmpty())
                    suffixes.insert(upperTrim(s));
    }
    if (suffixes.empty()) {
        self->symbolNavList().set(spotNav);
        co_return;
    }
    // Configured entries come first in their own order, followed by the remaining suffixes sorted
    // by the set. With USDT, USDC configured and BTC, USDC, USDT found, the result is USDT, USDC,
    // BTC. Erasing while copying keeps an entry from appearing twice.
    QStringList ordered;
    for (const QString& item : spotNav)
        if (suffixes.erase(item))
            ordered.append(item);
    for (const QString& rest : suffixes)
        ordered.append(rest);
    self->symbolNavList().set(ordered);
}

// Lists the spellings under which a symbol may be known, with and without separators and the SWAP
// ending. "btc-usdt-swap" gives BTCUSDTSWAP, BTC-USDT-SWAP, BTCUSDT and BTC-USDT, so it meets a
// catalogue row named BTCUSDT.
QStringList ConfigService::buildSymbolLookupCandidates(const QString& symbol)
{
    QString text = upperTrim(symbol);
    QStringList out;
    if (text.isEmpty())
        return out;
    auto add = [&](const QString& s) {
        if (!s.trimmed().isEmpty() && !out.contains(s))
            out.append(s);
    };
    add(compact(text));
    add(text);
    // The ending with its hyphen is tested first; removing just "SWAP" would leave "BTC-USDT-"
    // with a trailing hyphen as a candidate.
    if (text.endsWith(QLatin1String("-SWAP"))) {
        text.chop(5);
        add(compact(text));
        add(text);
    }
    if (text.endsWith(QLatin1String("SWAP"))) {
        text.chop(4);
        add(compact(text));
        add(text);
    }
    return out;
}

// Finds the row for an exchange and symbol, two symbols being equal when they share a candidate
// spelling. The mode is a preference: if no row fits it, the first row for the symbol is returned,
// and null means that the symbol itself was not found.
Json ConfigService::findSymbolCatalogItem(bool futures, const QString& exchange, const QString& symbol,
                                          const QString& mode) const
{
    const QString exchangeKey = upperTrim(exchange);
    if (exchangeKey.isEmpty())
        return Json();
    const QStringList query = buildSymbolLookupCandidates(symbol);
    if (query.isEmpty())
        return Json();
    const QString modeKey = normalizeModeLookupKey(mode);
    const RxList<Json>& catalog = futures ? m_futuresSymbolCatalog : m_spotSymbolCatalog;
    const Json* first = nullptr;
    for (const Json& row : catalog) {
        if (upperTrim(JsonRead::str(row, "platform")) != exchangeKey)
            continue;
        const QStringList own = buildSymbolLookupCandidates(JsonRead::str(row, "symbol"));
        if (std::none_of(own.begin(), own.end(), [&](const QString& c) { return query.contains(c); }))
            continue;
        if (modeKey.isEmpty())
            return row;
        if (!first)
            first = &row;
        const QString rowMode = normalizeModeLookupKey(JsonRead::str(row, "mode"));
        // Containment in either direction lets a short name meet a longer one. A row without a
        // mode fits too, since each string contains the empty one, which is how spot rows stored
        // with a blank mode are found.
        if (rowMode == modeKey || rowMode.contains(modeKey) || modeKey.contains(rowMode))
            return row;
    }
    return first ? *first : Json();
}

// Consults the futures list alone, so an exchange with just spot rows answers false. Names are
// compared trimmed and without regard to case.
bool ConfigService::hasSymbolCatalogForPlatform(const QString& exchange) const
{
    const QString key = upperTrim(exchange);
    if (key.isEmpty())
        return false;
    return std::any_of(m_futuresSymbolCatalog.begin(), m_futuresSymbolCatalog.end(),
                       [&](const Json& row) { return upperTrim(JsonRead::str(row, "platform")) == key; });
}

} // namespace morvi

#include "config_service.moc"
