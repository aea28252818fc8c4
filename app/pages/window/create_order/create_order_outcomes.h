#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "global/clock.h"

namespace morvi {

class CreateOrderController;

// What one order window shows while and after it sends: the delayed progress, the alerts, and the
// close that ends every submission. Once closing starts nothing more is sent from the window.
class CreateOrderOutcomes final
{
public:
    explicit CreateOrderOutcomes(CreateOrderController& window);

    void showProgress();
    void hideProgress();
    QCoro::Task<void> closeWindow();
    bool isClosing() const { return m_closing; }

    void showAlert(const QString& message, bool error, const QString& title = {});
    QCoro::Task<void> showAlertAndWait(QString message, bool error, QString title);
    // A refusal after the write left: the order is not live.
    void failAfterSend(const QString& message);
    // An answer without a verdict: said so, then the window closes without sending again.
    QCoro::Task<void> reportUnknownOutcome(QString message);

private:
    CreateOrderController& m_c;
    ScopedTimer m_progressTimer;
    int m_progressSeq = 0;
    bool m_closing = false;
};

} // namespace morvi
