#pragma once

#include <QWidget>

namespace morvi {

class TextWidget;

// The state's title, centred, as plain text.
class HelloWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit HelloWidget(QWidget* parent = nullptr);
    QString shownTitle() const;

private:
    TextWidget* m_text;
};

// The analysis tab: a transparent page holding HelloWidget.
class AnalysisPage final : public QWidget
{
    Q_OBJECT
public:
    explicit AnalysisPage(QWidget* parent = nullptr);
    HelloWidget* hello() const { return m_hello; }

private:
    HelloWidget* m_hello;
};

} // namespace morvi
