#pragma once

#include <functional>

#include "common/services/notification/app_notification_record.h"
#include "common/services/audio_service.h"

namespace morvi {

// The cue a record sounds with: error for any failed record, else by type.
class NotificationAudioMapper
{
public:
    static AudioCue cueFor(const AppNotificationRecord& record);
};

// What a click on a card or a toast does with its record: bring the main window to the front.
class NotificationClickRouter
{
public:
    using FocusWindow = std::function<void()>;

    // Without a hook, the first visible top-level window is raised and activated.
    void setFocusWindow(FocusWindow focus) { m_focusWindow = std::move(focus); }
    void handle(const AppNotificationRecord& record) const;

private:
    FocusWindow m_focusWindow;
};

} // namespace morvi
