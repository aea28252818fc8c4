#pragma once

#include <functional>
#include <vector>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace morvi {

class RxNotifier;
class WindowTitleBar;

enum class SwitchTaskMark { pending, running, success, failed };

// What a switch progress panel shows, read anew on every change of one of `changes`.
struct SwitchProgressSource
{
    struct Row
    {
        SwitchTaskMark mark = SwitchTaskMark::pending;
        QString titleKey;
    };
    std::vector<RxNotifier*> changes;
    std::function<QString()> title;
    std::function<double()> progress;  // 0..100
    std::function<std::vector<Row>()> rows;
    // The "current operation" line; none when not set.
    std::function<QString()> currentOperation;
};

// The progress window of a long switch shown in the full-screen mask: a 400 px card with the
// overall progress, its bar, and one row per step.
class SwitchProgressPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double shownProgress READ shownProgress WRITE setShownProgress)
public:
    static constexpr int kWidth = 400;

    explicit SwitchProgressPanel(SwitchProgressSource source, QWidget* parent = nullptr);

    double shownProgress() const { return m_shownProgress; }
    void setShownProgress(double p);
    QString titleText() const;
    QString progressText() const;
    QString currentOperationText() const;

private:
    void rebuild();

    SwitchProgressSource m_source;
    QLabel* m_progressValue = nullptr;
    QLabel* m_current = nullptr;
    QWidget* m_bar = nullptr;
    QVBoxLayout* m_rows = nullptr;
    WindowTitleBar* m_titleBar = nullptr;
    QWidget* m_card = nullptr;
    double m_shownProgress = 0;
    double m_targetProgress = -1;
};

// The market-mode switch's panel over ConfigService's switch state.
SwitchProgressPanel* makeMarketModeSwitchPanel(const QString& target);
// The account switch's panel over ApiAccountService's switch state.
SwitchProgressPanel* makeAccountSwitchPanel(const QString& label);

// Install the panels and the warning alerts into the two switches (once at start-up, UI side).
void installMarketModeSwitchView();
void installAccountSwitchView();

} // namespace morvi
