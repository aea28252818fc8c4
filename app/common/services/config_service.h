#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QLocale>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/i18n/translation.h"
#include "common/models/app_chart_settings.h"
#include "common/models/market_switch_task_state.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

// A settings-file operation that failed on the file system; carries the path involved.
class ConfigFileError : public std::runtime_error
{
public:
    ConfigFileError(const QString& message, const QString& path);
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

struct QuickTradeDefaultAmounts
{
    double futures = 300.0;
    double spot = 0.15;
};

// The application's settings and shared market state as observable values, and the settings
// file config.toml behind the stored ones. The file is read once, in init(); every update
// operation sets the value first and then rewrites the whole file from memory.
class ConfigService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfigService)

public:
    explicit ConfigService(QObject* parent = nullptr);
    ~ConfigService() override;

    // Loads config.toml (taking over a legacy copy, repairing or replacing it as needed).
    QCoro::Task<void> init();
    // Full path of config.toml; the folder is chosen on the first call and kept.
    QCoro::Task<QString> resolveConfigTomlPath();
    // The folder of config.toml: the program folder when writable, else the user folder, else
    // "morvi-crypto" in the temporary folder. fellBack tells whether the program folder was passed over.
    static QString settingsFolder(bool* fellBack = nullptr);

    // Stored settings: change them through the update operations below.
    Rx<QString>& defaultDataSource() { return m_defaultDataSource; }
    const Rx<QString>& appLocaleId() const { return m_appLocaleId; }
    const Rx<QString>& timeZoneId() const { return m_timeZoneId; }
    const Rx<QString>& timeFormatId() const { return m_timeFormatId; }
    const Rx<AppChartSettings>& chartSettings() const { return m_chartSettings; }
    const Rx<bool>& autoTradingEnabled() const { return m_autoTradingEnabled; }
    const Rx<double>& spotQuickTradeDefaultAmount() const { return m_spotQuickTradeDefaultAmount; }
    const Rx<double>& futuresQuickTradeDefaultAmount() const { return m_futuresQuickTradeDefaultAmount; }

    // Shared state kept here for other services (database settings, market list, catalogues,
    // market-mode switch, full-screen mask, proxy choice).
    Rx<QString>& marketMode() { return m_marketMode; }
    Rx<QStringList>& chartSymbols() { return m_chartSymbols; }
    Rx<QList<QMap<QString, QString>>>& futuresChartSymbols() { return m_futuresChartSymbols; }
    Rx<QStringList>& symbolNavList() { return m_symbolNavList; }
    RxList<Json>& futuresSymbolCatalog() { return m_futuresSymbolCatalog; }
    RxList<Json>& spotSymbolCatalog() { return m_spotSymbolCatalog; }
    Rx<QString>& defaultInterval() { return m_defaultInterval; }
    Rx<bool>& symbolListReady() { return m_symbolListReady; }
    Rx<bool>& marketModeSwitching() { return m_marketModeSwitching; }
    Rx<QString>& marketModeSwitchTarget() { return m_marketModeSwitchTarget; }
    Rx<double>& marketModeSwitchProgress() { return m_marketModeSwitchProgress; }
    Rx<QString>& marketModeSwitchCurrentItem() { return m_marketModeSwitchCurrentItem; }
    RxList<MarketSwitchTaskState>& marketModeSwitchTasks() { return m_marketModeSwitchTasks; }
    Rx<bool>& fullMaskVisible() { return m_fullMaskVisible; }
    Rx<QPointer<QObject>>& fullMaskWidget() { return m_fullMaskWidget; }
    Rx<QString>& proxyUrl() { return m_proxyUrl; }
    Rx<bool>& useSystemProxy() { return m_useSystemProxy; }

    // Update operations. Each rewrites config.toml; a write error reaches the caller as
    // ConfigFileError while the value in memory keeps the new setting.
    QCoro::Task<void> updateTimeZoneId(const QString& id);
    QCoro::Task<void> updateTimeFormatId(const QString& id);
    QCoro::Task<void> updateAppLocaleId(const QString& id);
    // Throws std::invalid_argument when either amount is not finite and above 0.
    QCoro::Task<void> updateQuickTradeDefaultAmounts(QuickTradeDefaultAmounts amounts);
    QCoro::Task<void> updateAutoTradingEnabled(bool enabled);
    QCoro::Task<void> updateChartSettings(AppChartSettings settings);

    static bool isValidQuickTradeDefaultAmount(double value);
    // The futures amount for "FUTURES" (trimmed, any case), else the spot amount.
    double resolveQuickTradeDefaultAmount(const QString& marketType) const;
    bool defaultShowOhlc() const { return m_chartSettings.value().showOhlc; }

    // Copies an image into "chart_background" beside config.toml and returns the copy's path.
    // Throws std::invalid_argument for an empty path, ConfigFileError when the file is missing
    // or cannot be copied.
    QCoro::Task<QString> importChartBackgroundImage(const QString& sourcePath);

    // Language ids: "system", "zh_CN", "zh_TW", "en_US", "vi_VN", "pt_PT", "ko_KR".
    static QString normalizeAppLocaleId(const QString& id);
    static AppLocale resolveConfiguredLocale(const QString& id);
    // The device locale mapped onto one of the six UI locales.
    static AppLocale resolveSystemLocale(const QLocale& device = QLocale::system());
    // The same from lower-case codes (language, script, region), e.g. "zh", "hant", "cn".
    static AppLocale resolveSystemLocaleCodes(const QString& language, const QString& script, const QString& region);

    // The current account's exchange when the catalogue knows it exactly, else "Binance".
    QString resolveActiveExchangePlatform() const;
    // Sets defaultDataSource to resolveActiveExchangePlatform(); does not write the file.
    QCoro::Task<void> syncExchangePlatformWithAccount();
    // Installed by the API account service: the "platform" of the current account, nullopt
    // without one. Unset means the account service is not there.
    using AccountPlatformSource = std::function<std::optional<QString>()>;
    void setAccountPlatformSource(AccountPlatformSource source) { m_accountPlatformSource = std::move(source); }

    // --- symbol catalogue ---
    // Fetches the active exchange's catalogue from the backend; never fails toward the caller.
    QCoro::Task<void> syncSymbolsFromServer();
    QCoro::Task<void> bootstrapSymbolCatalogFromDatabase();
    QCoro::Task<void> refreshSymbolsFromDatabase();
    static QCoro::Task<void> getSymbolNavList();
    // A copy of the matching catalogue row, or null Json.
    Json findSymbolCatalogItem(bool futures, const QString& exchange, const QString& symbol,
                               const QString& mode = {}) const;
    static QStringList buildSymbolLookupCandidates(const QString& symbol);
    static Json parseSymbolExtra(const Json& extra);
    // A row of the symbols table as a catalogue row ("extra" parsed).
    static Json symbolRowFromDb(const QVariantMap& row);
    bool hasSymbolCatalogForPlatform(const QString& exchange) const;
    static QString normalizePlatformName(const QString& name);
    // Backend rows to catalogue rows (skips rows without platform or symbol).
    static std::vector<Json> normalizeSymbolRows(const Json& list, const QString& defaultType);
    static std::optional<QString> encodeExtraText(const Json& extra);

    // --- market-mode switch and full-screen mask ---
    // What the switch's later steps and its screen need from other layers; unset steps succeed.
    struct MarketSwitchHooks
    {
        std::function<QCoro::Task<void>()> switchMarketWs;
        std::function<QCoro::Task<void>()> reconnectAccountSessions;
        // The progress panel shown in the mask (the UI installs it).
        std::function<QObject*(const QString& target)> buildProgressView;
        // A warning alert with a title key and a finished message (the UI installs it).
        std::function<void(const QString& titleKey, const QString& message)> showWarning;
    };
    static void setMarketSwitchHooks(MarketSwitchHooks hooks);
    static const MarketSwitchHooks& marketSwitchHooks();
    static QCoro::Task<void> changeMarketMode(QString target);
    static void showFullMask(QObject* view);
    static void hideFullMask();
    static double recalculateMarketSwitchProgress(const std::vector<MarketSwitchTaskState>& tasks);
    static QString shortError(const QString& error);
    static std::vector<MarketSwitchTaskState> buildMarketSwitchTasks();
    static constexpr qint64 kMarketSwitchTaskTimeoutMs = 20'000;

    // Tells the user once per run that a setting or stored change could not be saved (`where`: the
    // file or store). Other stores report through this too.
    void reportSettingsNotSaved(const QString& where);

signals:
    // The UI language changed: views rebuild their texts (sent synchronously, after the
    // translation host's locale is set).
    void uiLocaleChanged();
    // Settings could not be kept on disk (a broken config.toml that could not be moved aside, a failed write of it, or a
    // failed database write): changes apply in memory only. Sent once per run.
    void settingsNotSaved(const QString& path);

private:
    QString configTomlPath();
    QString resolveConfigTomlFile();
    void ensureConfigToml();
    QCoro::Task<void> persistConfigToml();
    void writeConfigToml(const QString& path);
    // The settings in memory, already serialised as `bytes`.
    void writeConfigToml(const QString& path, const QByteArray& bytes);
    Json buildDefaultConfigMap() const;
    void applyConfigMap(const Json& map);
    // The backup's path, or empty when the file could not be moved aside.
    QString backupBrokenConfigToml(const QString& path);
    void setChartSettings(AppChartSettings settings);
    void refreshChartSettings();

    QString m_configTomlPath;
    // A broken file could not be moved aside at start-up: it is left untouched.
    bool m_configReadFailed = false;
    bool m_saveFailureReported = false;
    AccountPlatformSource m_accountPlatformSource;

    Rx<QString> m_marketMode{QStringLiteral("Futures")};
    Rx<QStringList> m_chartSymbols;
    Rx<QList<QMap<QString, QString>>> m_futuresChartSymbols;
    Rx<QString> m_defaultDataSource{QStringLiteral("Binance")};
    Rx<QString> m_timeZoneId{QStringLiteral("Asia/Shanghai")};
    Rx<QString> m_timeFormatId{QStringLiteral("yyyy_mm_dd")};
    Rx<QString> m_appLocaleId{QStringLiteral("system")};
    Rx<AppChartSettings> m_chartSettings;
    Rx<bool> m_autoTradingEnabled{true};
    Rx<double> m_spotQuickTradeDefaultAmount{0.15};
    Rx<double> m_futuresQuickTradeDefaultAmount{300.0};
    Rx<QStringList> m_symbolNavList;
    RxList<Json> m_futuresSymbolCatalog;
    RxList<Json> m_spotSymbolCatalog;
    Rx<QString> m_defaultInterval{QStringLiteral("15m")};
    Rx<bool> m_symbolListReady{false};
    Rx<bool> m_marketModeSwitching{false};
    Rx<QString> m_marketModeSwitchTarget;
    Rx<double> m_marketModeSwitchProgress{0.0};
    Rx<QString> m_marketModeSwitchCurrentItem;
    RxList<MarketSwitchTaskState> m_marketModeSwitchTasks;
    Rx<bool> m_fullMaskVisible{false};
    Rx<QPointer<QObject>> m_fullMaskWidget;
    Rx<QString> m_proxyUrl;
    Rx<bool> m_useSystemProxy{true};
};

} // namespace morvi
