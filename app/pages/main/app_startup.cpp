#include "pages/main/app_startup.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDebug>
#include <QFontMetricsF>
#include <QFuture>
#include <QtConcurrent>
#include <QMessageBox>
#include <QTimer>

#include "common/i18n/table_loading.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/secret_store.h"
#include "common/services/audio_service.h"
#include "common/services/config_service.h"
#include "common/services/database/data_folder.h"
#include "common/services/database/storage_notice.h"
#include "common/services/notification/app_notification_service.h"
#include "common/style/app_theme.h"
#include "common/utils/app_time_zone_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/notification/overlay_notification_card_host.h"
#include "common/widgets/overlay_dialog.h"
#include "global/clock.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"
#include "global/startup_marks.h"
#include "global/thread_pools.h"
#include "pages/main/font_database_preload.h"
#include "pages/main/global.h"
#include "pages/main/main_window.h"
#include "pages/main/my_app.h"
#include "pages/shell/main_shell_links.h"
#include "pages/window/settings/settings_dialog.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/services/deep_link.h"
#include "windowing/widgets/app_window_collection_host.h"

namespace morvi {

namespace {

QCoro::Task<void> openSettingsWindowLogged()
{
    try {
        co_await SettingsDialog::openWindow();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[AppStartup][settings-window][error]" << QString::fromUtf8(e.what());
    }
}

} // namespace

AppStartup::AppStartup(QStringList args, InitStep init)
    : m_args(std::move(args))
    , m_init(init ? std::move(init) : InitStep([] { return Global::init(); }))
{
}

AppStartup::~AppStartup()
{
    m_windowHost.reset();
    delete m_window;
}

bool AppStartup::dialogsAllowed()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen")
        && qEnvironmentVariableIsEmpty("MORVI_NO_DIALOGS");
}

QCoro::Task<bool> AppStartup::run()
{
    StartupMarks::mark("run");
    QString failure;
    // The language tables the first screens read (the current language's, once the settings name it,
    // and the fallback) and the font database (started with the application object) load on worker
    // threads while the services start; the other tables are parsed when first read.
    preloadTables(tablesReadFor(TranslationHost::current().locale()));
    FontDatabasePreload::start();
    // What the settings check and the first text read once for the whole process is built meanwhile
    // too: the zone table, the exchange catalogue, and the fallback families of the application
    // font's scripts (the font database keeps them for every thread). The zone asked is a named one:
    // "UTC" is answered without the table.
    (void)QtConcurrent::run([] {
        (void)TimeZoneSupport::isKnownId(AppTimeZoneUtils::fallbackTimeZoneId);
        (void)TradePlatform::entries();
        FontDatabasePreload::wait();
        (void)QFontMetricsF(QGuiApplication::font()).horizontalAdvance(QStringLiteral("Aa0"));
    });
    // A named endpoints file that cannot be used stops the start: nothing falls back to the real hosts.
    const std::optional<TradePlatform::EndpointsFileProblem> endpoints = TradePlatform::endpointsFileProblem();
    if (!endpoints) {
        try {
            co_await m_init();
        } catch (...) {
            failure = describeException(std::current_exception());
        }
    }
    StartupMarks::mark("services");
    for (const QString& id : tablesReadFor(TranslationHost::current().locale())) {
        try {
            (void)Translation::table(id);
        } catch (...) {
            if (failure.isEmpty())
                failure = describeException(std::current_exception());
        }
    }
    FontDatabasePreload::wait();
    StartupMarks::mark("tables-and-fonts");
    if (endpoints) {
        Translation::ensureRegistered();
        failure = lookUpTextWithParams(endpoints->textKey, {{QStringLiteral("path"), endpoints->path}});
    }
    if (!failure.isEmpty()) {
        if (endpoints) {
            const QString line = lookUpTextWithParams(QStringLiteral("app_startup_failed_message"),
                                                      {{QStringLiteral("error"), failure}});
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        } else {
            reportUnhandledError(failure, false);
        }
        if (dialogsAllowed()) {
            Translation::ensureRegistered();
            QMessageBox::critical(nullptr, QStringLiteral("Morvi Direzi"),
                                  lookUpTextWithParams(QStringLiteral("app_startup_failed_message"),
                                                       {{QStringLiteral("error"), failure}}));
        }
        QCoreApplication::exit(EXIT_FAILURE);
        co_return false;
    }
    Translation::ensureRegistered();
    applyQixViewTheme(*qApp);
    StartupMarks::mark("theme");
    m_window = new MainWindow;
    m_window->setContent(new MyApp);
    StartupMarks::mark("views");
    m_windowHost = std::make_unique<AppWindowCollectionHost>(m_window, [] { return new MyApp; });
    DialogContexts::setGlobalContext(m_window);
    MainShellLinks::instance().openSettingsWindow = [] { openSettingsWindowLogged(); };
    AppAlertDialog::setErrorCueHandler([] {
        if (auto* audio = tryFind<AudioService>())
            audio->playError();
    });
    QPointer<MainWindow> window(m_window);
    if (auto* config = tryFind<ConfigService>()) {
        QObject::connect(config, &ConfigService::settingsNotSaved, m_window, [window](const QString&) {
            if (window)
                AppAlertDialog::open(window, lookUpText(QStringLiteral("settings_not_saved_message")),
                                     AppAlertType::warning);
        });
    }
    OverlayNotificationCardHost::install(AppNotificationService::to(), [window]() -> QWidget* { return window; });
    // A price alert opens the caution dialog over the focused window, or the main one.
    PriceAlertDialogHooks priceAlertDialog;
    priceAlertDialog.hasDialogContext = [] {
        return DialogContexts::isUsableContext(AppAlertDialog::resolveDialogContext(nullptr));
    };
    priceAlertDialog.show = [](AppNotificationRecord record, std::function<void()> onConfirm) -> QCoro::Task<void> {
        AppAlertDialogOptions options;
        options.title = record.title;
        options.showCloseButton = false;
        options.showCancelButton = false;
        options.onConfirm = std::move(onConfirm);
        co_await AppAlertDialog::show(AppAlertDialog::resolveDialogContext(nullptr), record.body, AppAlertType::caution,
                                      std::move(options));
    };
    AppNotificationService::to().setPriceAlertDialogHooks(std::move(priceAlertDialog));
    QObject::connect(m_window, &MainWindow::firstFrameDrawn, m_window, [this] { onFirstFrame(); });
    m_window->showMainWindow();
    StartupMarks::mark("shown");
    co_return true;
}

void AppStartup::onFirstFrame()
{
    StartupMarks::mark("first-frame");
    // Said when the frame is on the screen, before the work that waited for it.
    if (qEnvironmentVariableIsSet("MORVI_REPORT_FIRST_FRAME")) {
        std::printf("first-frame\n");
        std::fflush(stdout);
    }
    if (auto* system = dynamic_cast<SystemClock*>(&Clock::instance()))
        system->frameDrawn();
    // The time-zone lists (every zone's current offset, built once) are needed only when a list
    // opens: built on a worker after the first frame, so start-up does not share the CPU with it.
    (void)QtConcurrent::run(&ThreadPools::background(), [] { (void)AppTimeZoneUtils::supportedOptions(); });
    // The start's parallel loads are done: at rest the painter's helpers need not wake every core.
    ThreadPools::settleAfterStart();
    // Start-up notices come after the first frame: a card and its sound (whose module loads then)
    // are no part of it.
    QTimer::singleShot(0, qApp, [] {
        // Secrets kept in files for want of a keyring are told once.
        SecretStoreNotice::instance().attach([](const SecretStoreNotice::Note& note) {
            AppNotificationService::to().notify(SecretStoreNotice::request(note));
        });
        // Files that could not be stored or read (kept aside) are told, the held ones first.
        FileStorageNotice::instance().attach([](const AppNotificationRequest& request) {
            AppNotificationService::to().notify(request);
            qDebug().noquote() << "[StorageNotice] file notice shown file=" + JsonRead::str(request.metadata, "file");
        });
        // Data kept in the temporary folder (neither the program nor the user folder takes files) can be lost: told once.
        DataFolder::setTemporaryDataFolderListener([](const DataFolder::StorageFallback& fallback) {
            QMetaObject::invokeMethod(qApp, [fallback] { AppNotificationService::to().notify(storageFallbackNotice(fallback)); },
                                      Qt::QueuedConnection);
        });
    });
    // Fire and forget: every background task swallows its own errors.
    Global::startBackgroundTasks();
    DeepLinks::handleStartupDeepLinks(m_args.mid(1));
    if (qEnvironmentVariableIsSet("MORVI_EXIT_AFTER_FIRST_FRAME"))
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

} // namespace morvi
