/*
 * Assembles the surroundings of a secondary window's page: the page goes into a scene scope, the
 * scope into a shortcut host, and that into the shell's layout. Title, palette, chrome theme and
 * locale are derived from the entry held by the scope, at construction and again whenever the
 * entry is replaced.
 */
#include "windowing/widgets/app_window_secondary_scene_shell.h"

#include <QLocale>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/style/app_theme.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/shortcut_service.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "windowing/widgets/app_window_scene_scope.h"

namespace morvi {

namespace {
AppWindowSecondarySceneShell::ShortcutHostWrapper& wrapper()
{
    // Created on first use, so the wrapper can be set at any point of start-up. Shells built
    // earlier keep the host they have.
    static AppWindowSecondarySceneShell::ShortcutHostWrapper w;
    return w;
}
} // namespace

void AppWindowSecondarySceneShell::setShortcutHostWrapper(ShortcutHostWrapper w)
{
    wrapper() = std::move(w);
}

AppWindowSecondarySceneShell::AppWindowSecondarySceneShell(const AppWindowEntry& entry, QWidget* page, QWidget* parent)
    : QWidget(parent)
{
    Translation::ensureRegistered();
    setObjectName(QStringLiteral("app_window_secondary_scene_shell"));
    setAutoFillBackground(true);
    m_scope = new AppWindowSceneScope(entry);
    m_scope->setChild(page ? page : new QWidget);
    QWidget* top = m_scope;
    // An installed wrapper replaces the default host entirely; if it returns nullptr, the bare
    // scope is shown.
    if (const auto& w = wrapper()) {
        if (QWidget* wrapped = w(m_scope, this))
            top = wrapped;
    } else {
        // Every window answers the global bindings; its commands learn which window they came from.
        QVariantMap arguments;
        // Fixed at construction. This stays right under AppWindowCollectionHost, which reuses a
        // shell just for an entry with the same id and scene type.
        arguments.insert(QStringLiteral("windowEntry"),
                         QVariant::fromValue(CommandWindowEntry{entry.id(), sceneId(entry.sceneType())}));
        top = new AppShortcutHost(m_scope, {ShortcutScopes::global()}, arguments, true);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    applyEntry();
}

const AppWindowEntry& AppWindowSecondarySceneShell::entry() const
{
    return m_scope->entry();
}

QWidget* AppWindowSecondarySceneShell::page() const
{
    return m_scope->child();
}

void AppWindowSecondarySceneShell::setEntry(const AppWindowEntry& entry)
{
    m_scope->setEntry(entry);
    applyEntry();
}

// Needs m_scope, since the entry is read from there; setEntry therefore updates the scope first.
void AppWindowSecondarySceneShell::applyEntry()
{
    const AppWindowEntry& e = entry();
    m_background = e.chrome().backgroundColor.value_or(QColor::fromRgba(kDefaultBackground));
    m_theme = WindowChromeTheme::fromConfig(e.chrome());
    // The application's theme with this window's chrome; the window keeps its own background colour.
    QPalette palette = buildQixViewTheme(m_theme).palette;
    palette.setColor(QPalette::Window, m_background);
    setPalette(palette);
    setWindowTitle(e.title());
    // With no current locale, en_US is used.
    const auto& locale = TranslationHost::current().locale();
    setLocale(QLocale(locale ? locale->id() : QStringLiteral("en_US")));
}

const WindowChromeTheme* AppWindowSecondarySceneShell::chromeThemeFor(const QWidget* widget)
{
    // Finds the nearest shell, starting at the widget itself. The pointer refers to a member of
    // that shell: it is valid as long as the shell lives, and applyEntry changes the theme behind
    // it in place.
    for (const QObject* o = widget; o; o = o->parent())
        if (auto* shell = qobject_cast<const AppWindowSecondarySceneShell*>(o))
            return &shell->m_theme;
    return nullptr;
}

} // namespace morvi
