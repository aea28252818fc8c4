#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "global/controller.h"

namespace morvi {

// Which main tab is shown. Views that depend on it rebuild on the update id "nav".
class MainController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainController)
public:
    static constexpr int kTabCount = 6;
    static inline const QString kNavUpdateId = QStringLiteral("nav");

    MainController() = default;

    // "/home", "/marketIntelligence", "/marketTrade", "/bluePrint", "/market", "/analysis".
    static const QStringList& mainNavRoutes();

    int activeNavIndex() const { return m_activeNavIndex; }
    const std::optional<QString>& lastSyncedRoute() const { return m_lastSyncedRoute; }

    // Ignores indexes outside 0..5 and the active one.
    void setActiveNavIndex(int index);
    // "/" is the first tab; an unknown name changes nothing.
    void syncActiveIndexFromRoute(const QString& routeName);

protected:
    void onReady() override;

private:
    void initData();

    int m_activeNavIndex = 0;
    std::optional<QString> m_lastSyncedRoute;
};

} // namespace morvi
