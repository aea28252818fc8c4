#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/widgets/overlay_dialog.h"
#include "global/rx.h"

class QLineEdit;
class QPlainTextEdit;

namespace morvi {

class ButtonWidget;

// Sends one feedback message to the service backend.
class FeedbackController final : public QObject
{
    Q_OBJECT

public:
    explicit FeedbackController(QObject* parent = nullptr);

    QString subject;
    QString content;
    Rx<bool>& submitting() { return m_submitting; }

    // True when the backend accepted it; refusals and failures are alerts over `context`.
    QCoro::Task<bool> submit(QPointer<QWidget> context);

    static QString resolveErrorMessage(const QString& errorText);
    static QString websiteUrl();
    static QString supportEmail();
    static QString telegramUrl();

private:
    Rx<bool> m_submitting{false};
};

class FeedbackPage final : public QWidget
{
    Q_OBJECT

public:
    explicit FeedbackPage(QWidget* parent = nullptr);
    static QCoro::Task<void> show(QWidget* context);

    FeedbackController* controller() const { return m_controller; }
    void setRoute(OverlayDialogRoute* route) { m_route = route; }

private:
    QCoro::Task<void> onSubmit();

    FeedbackController* m_controller;
    QLineEdit* m_subject;
    QPlainTextEdit* m_content;
    ButtonWidget* m_submit;
    QPointer<OverlayDialogRoute> m_route;
};

} // namespace morvi
