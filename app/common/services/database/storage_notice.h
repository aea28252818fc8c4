#pragma once

#include "common/services/database/data_folder.h"
#include "common/services/notification/app_notification_record.h"

namespace morvi {

// The notice that tells the user the program folder takes no writes and where the data lives now.
AppNotificationRequest storageFallbackNotice(const DataFolder::StorageFallback& fallback);

} // namespace morvi
