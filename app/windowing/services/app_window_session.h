#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "windowing/models/app_window_arguments.h"
#include "windowing/models/app_window_scene_type.h"

namespace morvi {

class AppWindowManagerService;

// The secondary windows of the scenes that have a reopener, as they were open when the app last ran: kept in a file
// whenever the open windows change (closing every window on the way out changes nothing), reopened at the next
// start. Only text, number and boolean arguments are kept.
class AppWindowSession final : public QObject
{
    Q_OBJECT
public:
    using Reopener = std::function<QCoro::Task<void>(AppWindowArguments)>;
    struct SavedWindow
    {
        AppWindowSceneType sceneType = AppWindowSceneType::placeholder;
        AppWindowArguments arguments;
        bool operator==(const SavedWindow&) const = default;
    };

    AppWindowSession(AppWindowManagerService& manager, QString path, std::map<AppWindowSceneType, Reopener> reopeners,
                     QObject* parent = nullptr);

    // What the file names, in the order the windows were opened; nothing for a missing or unreadable file.
    static std::vector<SavedWindow> read(const QString& path);
    static QByteArray encode(const std::vector<SavedWindow>& windows);
    static std::vector<SavedWindow> decode(const QByteArray& bytes);

    // Reads the file, then keeps it current and reopens what it named (a reopener that throws skips its window).
    QCoro::Task<void> restore();
    // The open windows of the kept scenes.
    std::vector<SavedWindow> openWindows() const;

private:
    void save();

    QPointer<AppWindowManagerService> m_manager;
    QString m_path;
    std::map<AppWindowSceneType, Reopener> m_reopeners;
    std::vector<SavedWindow> m_lastSaved;
    bool m_watching = false;
    bool m_restoring = false;
};

} // namespace morvi
