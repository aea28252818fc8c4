/*
 * Shows the title of the AnalysisController held in the service registry. HelloWidget makes that
 * controller if it is absent, puts its present title on screen and then listens for new ones with
 * the same function; AnalysisPage only gives it the whole page.
 */
#include "pages/analysis/analysis_page.h"

#include <QVBoxLayout>

#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/analysis/analysis_controller.h"

namespace morvi {

HelloWidget::HelloWidget(QWidget* parent)
    : QWidget(parent)
    , m_text(new TextWidget(QString(), TextStyle{}, this))
{
    m_text->setTextAlign(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    // A layout otherwise brings the style's own margins, which would inset the text.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text, 0, Qt::AlignCenter);
    AnalysisController& controller = ServiceRegistry::instance().putIfAbsent<AnalysisController>(
        [] { return std::make_unique<AnalysisController>(); });
    // Plain text: the title is shown as it stands, never looked up as a key.
    const auto show = [this](const QString& title) {
        m_text->setText(title);
    };
    show(controller.state.title.value());
    controller.state.title.listen(this, show);
}

QString HelloWidget::shownTitle() const
{
    return m_text->text();
}

AnalysisPage::AnalysisPage(QWidget* parent)
    : QWidget(parent)
    , m_hello(new HelloWidget(this))
{
    // The page fills no background, so what lies behind it shows around the title.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hello);
}

} // namespace morvi
