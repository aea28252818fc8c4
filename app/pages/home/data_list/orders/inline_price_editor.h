#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include <QCoro/QCoroTask>

class QLineEdit;
class QToolButton;

namespace morvi {


// The editing state of an inline price, TP or SL cell: a field with confirm and cancel. The field starts
// from the value at full precision; only confirm (its button or Enter) sends, a tap elsewhere or Escape
// cancels. A text that is not a price of the user's locale as a whole is refused and stays for correction.
class InlinePriceEditor final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString labelKey;
        std::optional<double> initialValue;
        bool canClear = false;
        QColor color = QColor::fromRgba(0xFFB2B2B2);
        // Sends the value (nullopt: clear); true means it went through.
        std::function<QCoro::Task<bool>(std::optional<double>)> submit;
        std::function<void(const QString& message)> onError;
    };

    InlinePriceEditor(Options options, QWidget* parent = nullptr);

    // Shortest text that reads back as the value, whole numbers with one decimal.
    static QString initialText(std::optional<double> value);

    QLineEdit* field() const { return m_field; }
    QWidget* confirmButton() const;
    QWidget* cancelButton() const;
    bool isSubmitting() const { return m_submitting; }
    void confirm();
    void cancel();

signals:
    // The editor is done (sent, or cancelled).
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> send(std::optional<double> value);
    void setSubmitting(bool on);

    Options m_options;
    QLineEdit* m_field;
    QToolButton* m_confirm;
    QToolButton* m_cancel;
    QWidget* m_spinner;
    bool m_submitting = false;
    bool m_done = false;
};

} // namespace morvi
