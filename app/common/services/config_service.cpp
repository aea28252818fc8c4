#include "common/services/config_service.h"

#include <cmath>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>

#include "common/i18n/table_loading.h"
#include "common/models/trade_platform.h"
#include "common/services/config_toml.h"
#include "common/services/database/durable_file.h"
#include "common/utils/app_paths.h"
#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "global/clock.h"

namespace morvi {

namespace {

const QString kConfigFileName = QStringLiteral("config.toml");
const QString kWriteProbeName = QStringLiteral(".morvi_direzi_write_probe");
const QString kBinance = QStringLiteral("Binance");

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

bool isTraditionalChineseLocaleId(const QString& id)
{
    return id.contains(QStringLiteral("hant")) || id == u"zh_tw" || id == u"zh_hk" || id == u"zh_mo";
}

AppLocale locale(const char* language, const char* region)
{
    return AppLocale{QString::fromLatin1(language), QString::fromLatin1(region)};
}

bool sameLocale(const std::optional<AppLocale>& current, const AppLocale& target)
{
    return current && current->languageCode.compare(target.languageCode, Qt::CaseInsensitive) == 0
           && current->countryCode.compare(target.countryCode, Qt::CaseInsensitive) == 0;
}

std::string toStdText(const QString& s)
{
    return s.toStdString();
}

QString folderOf(const QString& filePath)
{
    return QDir::toNativeSeparators(QFileInfo(filePath).path());
}

} // namespace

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
    QString folder = AppPaths::programFolder();
    const bool programWritable = AppPaths::canWriteFolder(folder, kWriteProbeName);
    if (!programWritable) {
        folder = AppPaths::userFolder();
        if (!AppPaths::canWriteFolder(folder, kWriteProbeName))
            folder = AppPaths::joinPathSegments({AppPaths::tempFolder(), QStringLiteral("morvi-crypto")});
    }
    if (fellBack)
        *fellBack = !programWritable;
    return folder;
}

QString ConfigService::configTomlPath()
{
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

QCoro::Task<QString> ConfigService::resolveConfigTomlPath()
{
    co_return configTomlPath();
}

QString ConfigService::resolveConfigTomlFile()
{
    const QString path = configTomlPath();
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(folderOf(path));
    const QString target = QFileInfo(path).absoluteFilePath();
    // A read-only program folder's own settings come along first.
    const QStringList legacy{AppPaths::joinPathSegments({AppPaths::programFolder(), kConfigFileName}),
                             AppPaths::joinPathSegments({AppPaths::currentFolder(), kConfigFileName}),
                             AppPaths::joinPathSegments({AppPaths::legacyUserFolder(), kConfigFileName})};
    for (const QString& source : legacy) {
        const QFileInfo info(source);
        if (!info.isFile() || info.absoluteFilePath() == target)
            continue;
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
        bytes = file.readAll();
        readOk = file.error() == QFileDevice::NoError;
    }
    if (!readOk) {
        // A file we cannot read may still be a good one: never move it aside or overwrite it.
        m_configReadFailed = true;
        qWarning().noquote() << "[ConfigService] config.toml unreadable, kept as it is path=" << path
                             << "error=" << file.errorString();
        return;
    }
    if (QString::fromUtf8(bytes).trimmed().isEmpty()) {
        applyConfigMap(buildDefaultConfigMap());
        writeKeepingOld(ConfigToml::write(buildDefaultConfigMap()));
        return;
    }
    QString broken;
    try {
        const ConfigToml::ParseResult parsed = ConfigToml::parse(bytes);
        if (parsed.tables)
            applyConfigMap(*parsed.tables);
        else
            broken = QStringLiteral("config.toml is no valid TOML (%1)").arg(parsed.error);
    } catch (const std::exception& e) {
        broken = QString::fromUtf8(e.what());
    }
    if (broken.isEmpty()) {
        // Already normalised (the usual start): rewriting the same bytes would only cost a disk sync.
        const QByteArray normalised = ConfigToml::write(buildDefaultConfigMap());
        if (normalised != bytes)
            writeKeepingOld(normalised);
        return;
    }
    const QString backup = backupBrokenConfigToml(path);
    if (!backup.isEmpty())
        qWarning().noquote() << "[ConfigService] broken config.toml moved aside path=" << path << "to=" << backup
                             << "error=" << broken;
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

void ConfigService::applyConfigMap(const Json& map)
{
    const Json general = ConfigToml::table(map, "general");
    const Json trading = ConfigToml::table(map, "trading");
    const Json chart = ConfigToml::table(map, "chart");

    QString dataSource = ConfigToml::text(JsonRead::field(general, "default_data_source"));
    if (!TradePlatform::isPlatformValue(dataSource))
        dataSource = m_defaultDataSource.value();
    const QString localeId = normalizeAppLocaleId(ConfigToml::text(JsonRead::field(general, "app_locale")));
    const QString zone = AppTimeZoneUtils::normalizeTimeZoneId(ConfigToml::text(JsonRead::field(general, "time_zone")));
    const QString format =
        AppTimeFormatUtils::normalizeTimeFormatId(ConfigToml::text(JsonRead::field(general, "time_format")));

    m_defaultDataSource.set(dataSource);
    m_appLocaleId.set(localeId);
    m_timeZoneId.set(zone);
    m_timeFormatId.set(format);

    const QuickTradeDefaultAmounts defaults;
    m_autoTradingEnabled.set(ConfigToml::boolean(JsonRead::field(trading, "auto_trading_enabled"), true));
    const double spot = ConfigToml::floating(JsonRead::field(trading, "spot_quick_trade_default_amount"), defaults.spot);
    const double futures =
        ConfigToml::floating(JsonRead::field(trading, "futures_quick_trade_default_amount"), defaults.futures);
    m_spotQuickTradeDefaultAmount.set(isValidQuickTradeDefaultAmount(spot) ? spot : defaults.spot);
    m_futuresQuickTradeDefaultAmount.set(isValidQuickTradeDefaultAmount(futures) ? futures : defaults.futures);

    // The language takes effect without a rebuild: nothing is shown yet at start-up.
    TranslationHost::current().setLocale(resolveConfiguredLocale(localeId));
    preloadTables(tablesReadFor(TranslationHost::current().locale()));

    setChartSettings(AppChartSettings::fromTomlMap(chart));
}

QString ConfigService::backupBrokenConfigToml(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    const QString backup = AppPaths::joinPathSegments(
        {folderOf(path), QStringLiteral("config.invalid.%1.toml").arg(Clock::instance().epochMs())});
    if (QFile::rename(path, backup))
        return backup;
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
    m_saveFailureReported = true;
    emit settingsNotSaved(where);
}

QCoro::Task<void> ConfigService::persistConfigToml()
{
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

void ConfigService::refreshChartSettings()
{
    setChartSettings(m_chartSettings.value());
}

QCoro::Task<void> ConfigService::updateTimeZoneId(const QString& id)
{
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

QCoro::Task<void> ConfigService::updateAppLocaleId(const QString& id)
{
    const QString normalized = normalizeAppLocaleId(id);
    m_appLocaleId.set(normalized);
    const AppLocale target = resolveConfiguredLocale(normalized);
    TranslationHost& host = TranslationHost::current();
    const bool unchanged = sameLocale(host.locale(), target);
    host.setLocale(target);
    if (!unchanged) {
        emit uiLocaleChanged();
        if (auto* app = QCoreApplication::instance()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(app, &change);
        }
    }
    refreshChartSettings();
    co_await persistConfigToml();
}

bool ConfigService::isValidQuickTradeDefaultAmount(double value)
{
    return std::isfinite(value) && value > 0;
}

QCoro::Task<void> ConfigService::updateQuickTradeDefaultAmounts(QuickTradeDefaultAmounts amounts)
{
    if (!isValidQuickTradeDefaultAmount(amounts.spot) || !isValidQuickTradeDefaultAmount(amounts.futures))
        throw std::invalid_argument("Quick trade default amount must be greater than 0.");
    if (amounts.spot == m_spotQuickTradeDefaultAmount.value()
        && amounts.futures == m_futuresQuickTradeDefaultAmount.value())
        co_return;
    m_spotQuickTradeDefaultAmount.set(amounts.spot);
    m_futuresQuickTradeDefaultAmount.set(amounts.futures);
    co_await persistConfigToml();
}

double ConfigService::resolveQuickTradeDefaultAmount(const QString& marketType) const
{
    return marketType.trimmed().toUpper() == u"FUTURES" ? m_futuresQuickTradeDefaultAmount.value()
                                                       : m_spotQuickTradeDefaultAmount.value();
}

QCoro::Task<void> ConfigService::updateAutoTradingEnabled(bool enabled)
{
    if (!m_autoTradingEnabled.set(enabled))
        co_return;
    co_await persistConfigToml();
}

QCoro::Task<void> ConfigService::updateChartSettings(AppChartSettings settings)
{
    setChartSettings(std::move(settings));
    co_await persistConfigToml();
}

QCoro::Task<QString> ConfigService::importChartBackgroundImage(const QString& sourcePath)
{
    const QString source = sourcePath.trimmed();
    if (source.isEmpty())
        throw std::invalid_argument("sourcePath is empty");
    if (!QFileInfo(source).isFile())
        throw ConfigFileError(QStringLiteral("Chart background image not found"), source);
    QString name = AppPaths::basenameFromPath(source);
    if (name.isEmpty())
        name = QStringLiteral("background");
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QStringLiteral(".png") : name.mid(dot).toLower();
    const QString settingsPath = co_await resolveConfigTomlPath();
    const QString folder = AppPaths::joinPathSegments({folderOf(settingsPath), QStringLiteral("chart_background")});
    if (!QDir().mkpath(folder))
        throw ConfigFileError(QStringLiteral("cannot create the chart background folder"), folder);
    const QString target = AppPaths::joinPathSegments(
        {folder, QStringLiteral("background_%1%2").arg(Clock::instance().epochMs()).arg(extension)});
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

AppLocale ConfigService::resolveConfiguredLocale(const QString& id)
{
    // Every normalised id but "system" is "<language>_<REGION>".
    const QString normalized = normalizeAppLocaleId(id);
    if (normalized == u"system")
        return resolveSystemLocale();
    return AppLocale{normalized.section(u'_', 0, 0), normalized.section(u'_', 1, 1)};
}

AppLocale ConfigService::resolveSystemLocale(const QLocale& device)
{
    // QLocale has already replaced deprecated codes ("iw" reads as Hebrew).
    const QString language = device.language() == QLocale::C ? QString() : QLocale::languageToCode(device.language());
    const QString script = device.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(device.script());
    const QString region =
        device.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(device.territory());
    return resolveSystemLocaleCodes(language.toLower(), script.toLower(), region.toLower());
}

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

QCoro::Task<void> ConfigService::syncExchangePlatformWithAccount()
{
    m_defaultDataSource.set(resolveActiveExchangePlatform());
    co_return;
}

} // namespace morvi
