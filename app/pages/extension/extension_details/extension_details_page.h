#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QWidget>

#include "blueprint_app/marketplace/market_extension.h"

class QScrollArea;
class QVBoxLayout;

namespace morvi {

class ButtonWidget;
class ExtensionController;
class ExtensionThumbnail;
class LoadingBar;
class PlainTextLabel;
class TextWidget;

// Markdown from the backend, laid out at its natural height: no HTML, no pictures, links styled but inert.
class MarketMarkdownView final : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarketMarkdownView(QWidget* parent = nullptr);
    void setMarketMarkdown(const QString& text);
    // The text with HTML and picture syntax taken out.
    static QString cleanMarkdown(const QString& text);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The panels behind block quotes and code blocks, in document coordinates.
    struct Panel
    {
        enum Kind { none, quote, code } kind = none;
        QRectF rect;
    };
    std::vector<Panel> panels() const;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static bool isQuoteBlock(const QTextBlock& block);
    static bool isCodeBlock(const QTextBlock& block);
};

// Dates and sizes of the details page.
namespace MarketDates {
std::optional<QDateTime> parseMarketDate(const QString& text);
QString formatRelativeMarketDate(const QString& text, const QDate& today);
QString formatMarketElapsed(const QString& text, const QDate& today);
QString formatFileSize(qint64 bytes);
QString formatChangelogDate(const QString& text);
QString dashIfEmptyMarketText(const QString& text);
} // namespace MarketDates

// One extension in place of the marketplace home: header and actions, description and change log, comments and
// a sidebar of facts.
class ExtensionDetailsPage final : public QWidget
{
    Q_OBJECT
public:
    ExtensionDetailsPage(const MarketExtension& item, ExtensionController* controller, QWidget* parent = nullptr);

    // The controller replaced the record (the fetched detail, or another selection); scroll and tab stay.
    void setItem(const MarketExtension& item);
    const MarketExtension& item() const { return m_item; }
    bool isNameShownInTopBar() const { return m_nameShown; }
    QScrollArea* body() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void rebuildActions();
    void rebuildTab();
    void rebuildComments();
    void handleScroll(int offset);
    void showScoreDialog();
    QWidget* buildSidebar();
    QWidget* commentCard(const MarketExtensionComment& comment, int depth);

    MarketExtension m_item;
    QPointer<ExtensionController> m_controller;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    PlainTextLabel* m_topName = nullptr;
    LoadingBar* m_loading = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_actions = nullptr;
    QWidget* m_tabBar = nullptr;
    QVBoxLayout* m_tabBody = nullptr;
    QVBoxLayout* m_commentsBody = nullptr;
    QWidget* m_sidebar = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    QVBoxLayout* m_sidebarHost = nullptr;
    QVBoxLayout* m_headerHost = nullptr;
    int m_tab = 0;
    bool m_nameShown = false;
};

} // namespace morvi
