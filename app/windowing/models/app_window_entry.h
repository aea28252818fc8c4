#pragma once

#include <optional>

#include <QDateTime>
#include <QSizeF>
#include <QString>

#include "common/models/app_window_chrome_config.h"
#include "windowing/models/app_window_arguments.h"
#include "windowing/models/app_window_open_request.h"
#include "windowing/models/app_window_scene_type.h"

namespace morvi {

inline const QString kMainWindowId = QStringLiteral("main_window");
inline const QString kPlaceholderWindowIdPrefix = QStringLiteral("placeholder_");

// The registry's immutable record of one window. Every change makes a copy.
class AppWindowEntry
{
public:
    struct Fields
    {
        QString id;
        AppWindowSceneType sceneType = AppWindowSceneType::placeholder;
        QString title;
        AppWindowArguments arguments;
        std::optional<QString> singletonKey;
        std::optional<QString> parentWindowId;
        std::optional<qint64> viewId;
        AppWindowLifecycleState lifecycleState = AppWindowLifecycleState::pending;
        std::optional<QSizeF> preferredSize;
        std::optional<QSizeF> minSize;
        AppWindowContainerType containerType = AppWindowContainerType::regular;
        AppWindowChromeConfig chrome;
        std::optional<QDateTime> createdAt;  // now when absent
    };

    // What a copy may change; an absent member keeps the old value.
    struct Changes
    {
        std::optional<AppWindowArguments> arguments;
        std::optional<AppWindowLifecycleState> lifecycleState;
        std::optional<QString> title;
        // Outer optional: given or not; inner: the view id or none.
        std::optional<std::optional<qint64>> viewId;
    };

    explicit AppWindowEntry(Fields fields);

    // A pending entry for a request (title resolved, singleton key trimmed).
    static AppWindowEntry fromRequest(const AppWindowOpenRequest& request);
    static AppWindowEntry mainWindow(qint64 viewId);
    // An idle view's entry.
    static AppWindowEntry placeholder(qint64 viewId);

    AppWindowEntry copyWith(const Changes& changes) const;

    const QString& id() const { return m_id; }
    AppWindowSceneType sceneType() const { return m_sceneType; }
    const QString& title() const { return m_title; }
    // Read-only; the same map object for as long as this entry lives.
    const AppWindowArguments& arguments() const { return *m_arguments; }
    const AppWindowArgumentsRef& argumentsRef() const { return m_arguments; }
    const std::optional<QString>& singletonKey() const { return m_singletonKey; }
    const std::optional<QString>& parentWindowId() const { return m_parentWindowId; }
    const std::optional<qint64>& viewId() const { return m_viewId; }
    AppWindowLifecycleState lifecycleState() const { return m_lifecycleState; }
    const std::optional<QSizeF>& preferredSize() const { return m_preferredSize; }
    const std::optional<QSizeF>& minSize() const { return m_minSize; }
    AppWindowContainerType containerType() const { return m_containerType; }
    const AppWindowChromeConfig& chrome() const { return m_chrome; }
    const QDateTime& createdAt() const { return m_createdAt; }

    // An attached idle view, which may give its view to a real window.
    bool canReuseAsPlaceholder() const;
    bool isMain() const { return m_sceneType == AppWindowSceneType::main; }

    // The fields a scene scope compares: id, scene, title, the arguments map object,
    // container type, chrome and state.
    static bool sameForScope(const AppWindowEntry& a, const AppWindowEntry& b);

private:
    QString m_id;
    AppWindowSceneType m_sceneType;
    QString m_title;
    AppWindowArgumentsRef m_arguments;
    std::optional<QString> m_singletonKey;
    std::optional<QString> m_parentWindowId;
    std::optional<qint64> m_viewId;
    AppWindowLifecycleState m_lifecycleState;
    std::optional<QSizeF> m_preferredSize;
    std::optional<QSizeF> m_minSize;
    AppWindowContainerType m_containerType;
    AppWindowChromeConfig m_chrome;
    QDateTime m_createdAt;
};

} // namespace morvi
