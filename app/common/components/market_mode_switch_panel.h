#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace morvi {

class WindowTitleBar;

// The market-mode switch's progress panel shown in the full-screen mask: overall progress
// and one row per step. It rebuilds from ConfigService's switch state.
class MarketModeSwitchPanel final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double shownProgress READ shownProgress WRITE setShownProgress)
public:
    static constexpr int kWidth = 400;

    explicit MarketModeSwitchPanel(QString target, QWidget* parent = nullptr);

    double shownProgress() const { return m_shownProgress; }
    void setShownProgress(double p);
    QString titleText() const;
    QString progressText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    QString m_target;
    QLabel* m_progressValue = nullptr;
    QWidget* m_bar = nullptr;
    QVBoxLayout* m_rows = nullptr;
    WindowTitleBar* m_titleBar = nullptr;
    QWidget* m_card = nullptr;
    double m_shownProgress = 0;
    double m_targetProgress = -1;
};

// Installs the panel and the warning alert into the switch (call once at start-up, UI side).
void installMarketModeSwitchView();

} // namespace morvi
