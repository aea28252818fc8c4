#pragma once

#include <QWidget>

#include "windowing/models/app_window_entry.h"

class QLabel;

namespace morvi {

// Shown by a window whose scene has no page of its own: what the window is.
class AppWindowPlaceholderPage final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 560;

    explicit AppWindowPlaceholderPage(const AppWindowEntry& entry, QWidget* parent = nullptr);

    // The texts shown, for checks.
    static QString messageFor(const AppWindowEntry& entry);
    static QString argumentsText(const AppWindowEntry& entry);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace morvi
