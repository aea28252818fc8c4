#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/widgets/overlay_dialog.h"
#include "pages/window/api_verify/account_api_verify_dialog.h"
#include "global/rx.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace morvi {

class ButtonWidget;
class SecretVisibilityToggle;

enum class VerifyButtonStatus { idle, verifying, success, failed };

// The form of one add-account dialog: its fields, the key check and the save.
class AccountAddForm final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRemarkLength = 15;

    explicit AccountAddForm(QObject* parent = nullptr);

    QString remark;
    QString platform;
    QString apiKey;
    QString apiSecret;
    QString apiPassphrase;
    Rx<QString>& publicIp() { return m_publicIp; }
    Rx<VerifyButtonStatus>& verifyStatus() { return m_verify; }
    Rx<bool>& saving() { return m_saving; }

    // Refusals and failures are alerts over `context`; nothing is shown once the form is gone.
    QCoro::Task<void> verify(QPointer<QWidget> context);
    // True when the account was stored and made current.
    QCoro::Task<bool> save(QPointer<QWidget> context);
    QCoro::Task<void> loadPublicIp();
    void selectPlatform(const QString& value);

    // The key check dialog; replaced in tests.
    using VerifierOpener =
        std::function<QCoro::Task<std::optional<bool>>(QPointer<QWidget>, ApiCredentials, QString platform)>;
    void setVerifierOpener(VerifierOpener opener) { m_openVerifier = std::move(opener); }

    static bool needPassphrase(const QString& platform);
    static QString publicIpEchoUrl();
    static QString apiKeyHelpPageUrl();

private:
    // The first refusal's text key, or empty.
    QString checkCredentials() const;

    Rx<QString> m_publicIp;
    Rx<VerifyButtonStatus> m_verify{VerifyButtonStatus::idle};
    Rx<bool> m_saving{false};
    VerifierOpener m_openVerifier;
};

// Adds an exchange API account; the key must pass the exchange's check before it is stored.
class AccountAddDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit AccountAddDialog(QWidget* parent = nullptr);
    // Asks the feature gate first (login when needed); completes when the dialog has closed.
    static QCoro::Task<void> show(QWidget* context);
    static OverlayDialogRoute* open(QWidget* context);

    AccountAddForm* form() const { return m_form; }
    void setRoute(OverlayDialogRoute* route) { m_route = route; }
    // The tallest the box may be; past it the fields scroll.
    void setMaximumBoxHeight(int height);
    ButtonWidget* verifyButton() const { return m_verify; }
    ButtonWidget* verifiedButton() const { return m_verified; }
    SecretVisibilityToggle* secretToggle() const { return m_secretToggle; }
    QLineEdit* secretField() const { return m_secret; }

private:
    void syncState();
    void fitHeight();
    SecretVisibilityToggle* withVisibilityToggle(QLineEdit* field);
    void closeDialog();
    QCoro::Task<void> onSave();

    AccountAddForm* m_form;
    QLineEdit* m_remark;
    QComboBox* m_platform;
    QLineEdit* m_ip;
    QLineEdit* m_key;
    QLineEdit* m_secret;
    QLabel* m_passphraseTitle;
    QLineEdit* m_passphrase;
    ButtonWidget* m_verify;
    ButtonWidget* m_verified;
    SecretVisibilityToggle* m_secretToggle;
    SecretVisibilityToggle* m_passphraseToggle;
    bool m_secretHidden = true;
    bool m_passphraseHidden = true;
    QScrollArea* m_scroll;
    QWidget* m_content;
    int m_maxHeight = 0;
    ButtonWidget* m_cancel;
    ButtonWidget* m_confirm;
    QPointer<OverlayDialogRoute> m_route;
};

} // namespace morvi
