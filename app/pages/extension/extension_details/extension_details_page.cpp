/*
 * Draws the details page of one marketplace extension, along with the Markdown viewer, the date
 * and size formatters and the wrapping layout it needs. The constructor builds a fixed frame of
 * empty hosts once, and rebuild() then fills the header, action row, open tab, comments and
 * sidebar from the page's own copy of the item. Changes in the controller's MarketState redo just
 * the part they touch: busy flags redo the action row, comment changes redo the comment list. Taps
 * go the other way, into the controller, whose flags then come back through the same listeners.
 * Hosts are emptied and refilled rather than updated in place, so the moment at which old widgets
 * are deleted matters throughout.
 */
#include "pages/extension/extension_details/extension_details_page.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/text_widget.h"
#include "pages/extension/extension_controller.h"
#include "pages/extension/widgets/extension_score_dialog.h"
#include "pages/extension/widgets/market_controls.h"

namespace morvi {

using namespace market_ui;

// ---- Markdown ----

MarketMarkdownView::MarketMarkdownView(QWidget* parent)
    : QTextBrowser(parent)
{
    // With both settings off a click never navigates, and the interaction flags below leave out
    // link access, so links are coloured text that can be selected but not followed.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // The view never scrolls by itself: resizeEvent() makes it as tall as its text, and the page's
    // scroll area does the scrolling.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: #B2B2B2; }"));
    // The height depends on the width through wrapping, so the policy must announce it; otherwise
    // a layout would not ask heightForWidth().
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    // Without a document margin the text starts at the left edge, the same zero from which
    // panels() measures its rectangles.
    document()->setDocumentMargin(0);
    QFont base = font();
    base.setPixelSize(12);
    document()->setDefaultFont(base);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(market_ui::kText));
    pal.setColor(QPalette::Link, QColor::fromRgba(market_ui::kAccent));
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
    document()->setDefaultStyleSheet(QStringLiteral(
        "p, li { color: #B2B2B2; font-size: 12px; line-height: 155%; } a { color: #FF5714; }"
        "h1 { color: white; font-size: 18px; } h2 { color: white; font-size: 16px; } h3 { color: white; font-size: 14px; }"
        "code { color: white; background: #303030; font-size: 11px; } pre { background: #262626; }"
        "blockquote { background: #262626; border-left: 2px solid #FF5714; }"));
}

namespace {
// Marks a line whose break was a single line break: the reader makes it a block of its own, which then stands
// as close to the next one as a wrapped line.
constexpr QChar kLineBreakMark(0x2063);
} // namespace

// Prepares market text for the Markdown reader in two passes: pictures are reduced to words, then
// single line breaks are turned into hard ones. For "one\ntwo" the first line becomes "one", the
// mark and two spaces, so the reader breaks the line there and setMarketMarkdown() can find the
// mark again.
QString MarketMarkdownView::cleanMarkdown(const QString& text)
{
    QString t = text;
    // Pictures become their alternative text; no remote address is ever fetched.
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]]*)\]\([^)]*\))"));
    // Keeps the bracketed text alone: "![logo](a.png)" becomes "logo", and a picture without
    // alternative text disappears.
    t.replace(image, QStringLiteral("\\1"));
    // The reference form, "![logo][ref]", needs its own pattern because its target stands in
    // square brackets.
    static const QRegularExpression refImage(QStringLiteral(R"(!\[([^\]]*)\]\[[^\]]*\])"));
    t.replace(refImage, QStringLiteral("\\1"));
    // A single line break inside a paragraph stays a line break (outside fenced code).
    const QStringList lines = t.split(u'\n');
    QStringList out;
    out.reserve(lines.size());
    bool fenced = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const QString trimmed = line.trimmed();
        // A fence line flips the state and passes through unchanged. Lines between two fences must
        // not be marked, since the mark and the added spaces would become part of the code shown.
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
            fenced = !fenced;
            out << line;
            continue;
        }
        // A break counts as one inside a paragraph only if text follows. Before a blank line, or
        // on the last line, the paragraph ends anyway and nothing is added.
        const bool nextHasText = i + 1 < lines.size() && !lines[i + 1].trimmed().isEmpty();
        // A line that already ends in two spaces or a backslash is a hard break in Markdown. It
        // stays as written and carries no mark, so its block later gets the normal bottom margin
        // instead of 0.
        if (!fenced && !trimmed.isEmpty() && nextHasText && !line.endsWith(QLatin1String("  ")) && !line.endsWith(u'\\'))
            line += kLineBreakMark + QStringLiteral("  ");
        out << line;
    }
    return out.join(u'\n');
}

// Replaces the document with the cleaned text, then walks its blocks twice over: block format
// first (line height, margins), then the character format of each fragment. The mark from
// cleanMarkdown() is removed on the way, so it never reaches the screen or a copied selection.
void MarketMarkdownView::setMarketMarkdown(const QString& text)
{
    QTextDocument* doc = document();
    // The GitHub dialect adds such things as tables and task lists. With HTML turned off, tags in
    // the market's text are not interpreted as markup.
    doc->setMarkdown(cleanMarkdown(text), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                                          | QTextDocument::MarkdownNoHTML));
    // The house look: light grey text, white headings, code on dark grey, links in the accent.
    QTextCursor cursor(doc);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        bool brokenLine = false;
        if (block.text().endsWith(kLineBreakMark)) {
            // A block's length counts its closing separator, so the last character sits at
            // position + length - 2. A block at 10 holding "ab" and the mark has length 4, and the
            // mark is at 12.
            cursor.setPosition(block.position() + block.length() - 2);
            cursor.deleteChar();
            brokenLine = true;
        }
        const int level = block.blockFormat().headingLevel();
        // Starts from the existing format because setBlockFormat() below replaces all of it. The
        // heading level, quote level and code properties must survive, as isQuoteBlock(),
        // isCodeBlock() and panels() read them on every paint.
        QTextBlockFormat bf = block.blockFormat();
        bf.setLineHeight(level > 0 ? 120 : 155, QTextBlockFormat::ProportionalHeight);
        // A marked line gets no bottom margin, so it sits as close to the next line as wrapped
        // text would.
        bf.setBottomMargin(brokenLine ? 0 : level > 0 ? 6 : 4);
        // Room inside the panels painted behind quotes and code blocks.
        if (isQuoteBlock(block)) {
            // Each quote level moves the text 12 pixels in, so a quote inside a quote starts at
            // 24, clear of the 2 pixel accent bar.
            bf.setLeftMargin(12 * bf.intProperty(QTextFormat::BlockQuoteLevel));
            bf.setTopMargin(4);
            bf.setBottomMargin(brokenLine ? 0 : 8);
        } else if (isCodeBlock(block)) {
            // The lines of one code block stand on one panel.
            bf.setLeftMargin(10);
            bf.setRightMargin(10);
            // The reader makes each code line its own block, so the neighbours tell where the code
            // starts and ends. Three lines get top margins 6, 0, 0 and bottom margins 0, 0, 10,
            // which leaves no gaps inside the panel.
            const bool first = !block.previous().isValid() || !isCodeBlock(block.previous());
            const bool last = !block.next().isValid() || !isCodeBlock(block.next());
            bf.setTopMargin(first ? 6 : 0);
            bf.setBottomMargin(last ? 10 : 0);
        }
        cursor.setPosition(block.position());
        cursor.setBlockFormat(bf);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat cf = fragment.charFormat();
            if (level > 0) {
                cf.setForeground(Qt::white);
                cf.setFontWeight(QFont::Bold);
                cf.setFontPointSize(0);
                QFont f = cf.font();
                f.setPixelSize(level == 1 ? 18 : level == 2 ? 16 : 14);
                cf.setFont(f);
            } else if (cf.isAnchor()) {
                // Links are tested before fixed-pitch text, so a link written as code takes the
                // accent colour and keeps the size it came with.
                cf.setForeground(QColor::fromRgba(market_ui::kAccent));
            } else if (cf.fontFixedPitch() || isCodeBlock(block)) {
                cf.setForeground(Qt::white);
                cf.setFontPointSize(0);
                QFont f = cf.font();
                f.setPixelSize(11);
                cf.setFont(f);
                // Inline code gets its own background here; lines of a code block do not, because
                // paintEvent() already draws a panel behind them.
                if (!isCodeBlock(block))
                    cf.setBackground(QColor::fromRgba(market_ui::kLine));
            } else {
                cf.setForeground(QColor::fromRgba(market_ui::kText));
            }
            // Setting the position and then moving it with the anchor kept selects exactly this
            // fragment, so the new format does not spill onto its neighbours.
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(cf);
        }
    }
    // New text means a new height for the same width, so the parent layout has to ask again.
    updateGeometry();
}

bool MarketMarkdownView::isQuoteBlock(const QTextBlock& block)
{
    return block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
}

// The presence of either property is enough, not its value, so a code block that names no language
// still counts.
bool MarketMarkdownView::isCodeBlock(const QTextBlock& block)
{
    const QTextBlockFormat f = block.blockFormat();
    return f.hasProperty(QTextFormat::BlockCodeFence) || f.hasProperty(QTextFormat::BlockCodeLanguage);
}

// Works out the rectangles afresh from the current text layout, in document coordinates, so they
// follow any change of width or text without being stored. Two quote blocks in a row give one
// panel; a quote followed directly by code gives two, because the kind differs.
std::vector<MarketMarkdownView::Panel> MarketMarkdownView::panels() const
{
    // Runs of quote blocks and of code blocks, each one panel as wide as the text.
    std::vector<Panel> out;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // The text width is negative until one has been set on the document; the viewport's width
    // stands in until then.
    const qreal width = document()->textWidth() > 0 ? document()->textWidth() : viewport()->width();
    Panel::Kind previous = Panel::none;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A block that is both quote and code counts as a quote, the same precedence
        // setMarketMarkdown() uses for its margins.
        const Panel::Kind kind = isQuoteBlock(block) ? Panel::quote : isCodeBlock(block) ? Panel::code : Panel::none;
        const bool continues = kind != Panel::none && kind == previous;
        // Recorded before plain blocks are skipped, so a paragraph between two quotes ends the run
        // and the second quote starts a new panel.
        previous = kind;
        if (kind == Panel::none)
            continue;
        QRectF r = layout->blockBoundingRect(block);
        // The block's rectangle is stretched over the full width, so lines of different indent and
        // length merge into one even panel.
        r.setLeft(0);
        r.setWidth(width);
        if (continues && !out.empty())
            out.back().rect = out.back().rect.united(r);
        else
            out.push_back({kind, r});
    }
    return out;
}

// Paints the panels first and lets the base class draw the text over them. The inner scope ends
// the first painter before the base class opens its own on the same viewport; two active painters
// on one device are not allowed.
void MarketMarkdownView::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(viewport());
        // Turns the document coordinates of panels() into viewport coordinates.
        p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        for (const Panel& panel : panels()) {
            if (panel.kind == Panel::quote) {
                p.fillRect(panel.rect, QColor(255, 255, 255, 10));
                p.fillRect(QRectF(panel.rect.left(), panel.rect.top(), 2, panel.rect.height()),
                           QColor::fromRgba(market_ui::kAccent));
            } else {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(QColor::fromRgba(0xFF3B3B3B), 1));
                p.setBrush(QColor::fromRgba(0xFF262626));
                // The half pixel inset centres the 1 pixel outline on whole pixels, which keeps it
                // sharp under antialiasing.
                p.drawRoundedRect(panel.rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            }
        }
    }
    QTextBrowser::paintEvent(event);
}

// Answers each request of the document for a resource with nothing, so a picture that got past
// cleanMarkdown() is still neither read nor fetched.
QVariant MarketMarkdownView::loadResource(int, const QUrl&)
{
    return {};
}

// Measures by laying the document out at the asked width and then putting the old width back,
// because layouts also ask about widths that are never used. The height is rounded up with 4
// pixels to spare: 101.2 gives 106.
int MarketMarkdownView::heightForWidth(int width) const
{
    QTextDocument* doc = document();
    const qreal old = doc->textWidth();
    doc->setTextWidth(width);
    const int h = int(std::ceil(doc->size().height())) + 4;
    doc->setTextWidth(old);
    return h;
}

QSize MarketMarkdownView::sizeHint() const
{
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

// Pins the height to what the text needs at the new width. setFixedHeight() causes another resize,
// so it is called only when the height differs; the second pass finds the minimum height equal to
// h and stops.
void MarketMarkdownView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    const int h = heightForWidth(width());
    if (minimumHeight() != h)
        setFixedHeight(h);
}

// ---- dates ----

namespace MarketDates {

// Reads the date forms this page may receive, epoch numbers or ISO text, and returns local time,
// or nullopt for blank, non-positive, out-of-range or unreadable input. The formatters below turn
// nullopt into "-" or into the raw text.
std::optional<QDateTime> parseMarketDate(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool number = false;
    const qint64 n = text.toLongLong(&number);
    if (number) {
        if (n <= 0)
            return std::nullopt;
        // Ten characters are taken as seconds and any other length as milliseconds: "1700000000"
        // and "1700000000000" name the same instant. The product cannot overflow, since ten digits
        // times 1000 stay far below the 64-bit limit.
        const qint64 ms = text.size() == 10 ? n * 1000 : n;
        // The limit works out at 8,640,000,000,000 ms, a date in the year 2243. A larger number,
        // such as the ten digits 9999999999 read as seconds, is treated as no date.
        if (ms > 8'640'000'000'000'000LL / 1000)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(ms);
    }
    // Tries the text as it came, then with its first space replaced by "T", so "2024-05-01
    // 10:30:00" is also tried as "2024-05-01T10:30:00". The first form that parses wins.
    for (const QString& form : {text, QString(text).replace(text.indexOf(u' ') >= 0 ? text.indexOf(u' ') : 0,
                                                            text.indexOf(u' ') >= 0 ? 1 : 0, QStringLiteral("T"))}) {
        QDateTime d = QDateTime::fromString(form, Qt::ISODateWithMs);
        if (!d.isValid())
            d = QDateTime::fromString(form, Qt::ISODate);
        if (!d.isValid()) {
            // A bare day such as "2024-05-01" stands for local midnight, which
            // formatChangelogDate() then shows without a time.
            const QDate day = QDate::fromString(form, Qt::ISODate);
            if (day.isValid())
                d = QDateTime(day, QTime(0, 0));
        }
        // A time given in UTC or with an offset is converted here, so callers that take its date()
        // get the user's calendar day.
        if (d.isValid())
            return d.toLocalTime();
    }
    return std::nullopt;
}

namespace {

// Calendar distance from a date to today. Days may be negative for a date in the future; months
// and years are whole, completed ones and never below 0.
struct Distances
{
    qint64 days;
    int months;
    int years;
};

// Counts completed months and years rather than dividing days. From 2024-01-31 to 2024-03-01 there
// are 30 days; the month numbers differ by 2, but day 1 comes before day 31, so one month is
// complete.
Distances distances(const QDateTime& value, const QDate& today)
{
    const QDate d = value.toLocalTime().date();
    Distances r{d.daysTo(today), 0, 0};
    int months = (today.year() - d.year()) * 12 + (today.month() - d.month());
    if (today.day() < d.day())
        --months;
    r.months = std::max(0, months);
    int years = today.year() - d.year();
    if (today.month() < d.month() || (today.month() == d.month() && today.day() < d.day()))
        --years;
    r.years = std::max(0, years);
    return r;
}

// Shared body of the two formatters below, which differ only in the translation keys they pass.
// The largest fitting unit is used: days below 30, then months below 12, then years.
QString format(const QString& text, const QDate& today, const char* days, const char* months, const char* years)
{
    const auto value = parseMarketDate(text);
    if (!value)
        return QStringLiteral("-");
    const Distances d = distances(*value, today);
    auto with = [](const char* key, qint64 count) {
        return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("count"), QString::number(count)}});
    };
    // A future date, as from a clock that differs from the server's, also reads as today instead
    // of giving a negative count.
    if (d.days <= 0)
        return lookUpText(QStringLiteral("extension_today"));
    if (d.days < 30)
        return with(days, d.days);
    // Thirty days may hold no completed month: from January 1 to January 31 the month count is 0,
    // and the lower bound makes it read 1.
    if (d.months < 12)
        return with(months, std::max(1, d.months));
    return with(years, std::max(1, d.years));
}

} // namespace

// Words the date as a distance back from `today`. The caller passes the day in, so the result does
// not depend on the clock and rows built together agree.
QString formatRelativeMarketDate(const QString& text, const QDate& today)
{
    return format(text, today, "extension_days_ago", "extension_months_ago", "extension_years_ago");
}

// The same distance worded as a plain span of time.
QString formatMarketElapsed(const QString& text, const QDate& today)
{
    return format(text, today, "extension_days", "extension_months", "extension_years");
}

// Uses units of 1024 and returns "-" for a size below 1, which stands for unknown. 512 gives "512
// B", 1536 gives "1.50 KB" and 12582912 gives "12.0 MB".
QString formatFileSize(qint64 n)
{
    if (n < 1)
        return QStringLiteral("-");
    // Two decimals below 10 and one from 10 on, so the text keeps about three digits.
    auto fixed = [](double v) { return QString::number(v, 'f', v >= 10 ? 1 : 2); };
    if (n >= 1048576)
        return fixed(double(n) / 1048576.0) + QStringLiteral(" MB");
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    return fixed(double(n) / 1024.0) + QStringLiteral(" KB");
}

// Returns an empty string for blank input, which rebuildTab() relies on to decide whether an entry
// needs a heading. Text that is no readable date comes back trimmed but otherwise as written, so
// nothing the market sent is lost.
QString formatChangelogDate(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return {};
    const auto value = parseMarketDate(text);
    if (!value)
        return text;
    const QDateTime local = value->toLocalTime();
    QString out = local.date().toString(QStringLiteral("yyyy-MM-dd"));
    // Midnight is taken as a date without a time and shows the day alone. Seconds are not looked
    // at, so 00:00:45 counts as midnight too.
    if (local.time().hour() != 0 || local.time().minute() != 0)
        out += u' ' + local.time().toString(QStringLiteral("HH:mm"));
    return out;
}

// The word "null" in any letter case counts as missing, as a server may send it as text.
QString dashIfEmptyMarketText(const QString& raw)
{
    const QString t = raw.trimmed();
    return t.isEmpty() || t.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 ? QStringLiteral("-") : t;
}

} // namespace MarketDates

// ---- page ----

namespace {

// Returned without a parent; the layout it is added to gives it one. The same holds for the other
// builders here that return a widget.
QFrame* line()
{
    auto* l = new QFrame;
    l->setFixedHeight(1);
    l->setStyleSheet(QStringLiteral("background: #303030;"));
    return l;
}

QWidget* verifiedMark(int size)
{
    return IconWidget::svg(QStringLiteral("assets/svg/check.svg"), IconOptions{.size = qreal(size), .color = QColor::fromRgba(kBlue)});
}

// Empties a layout but keeps the layout itself for refilling. Widgets go through deleteLater(),
// because the one being removed may be the button whose tap is still running; they stay children
// of the page until the event loop gets to them. A nested layout is emptied first and then deleted
// as the item it is.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* l = item->layout())
            clearLayout(l);
        delete item;
    }
}

// Blank and "null" become "-" before any date reading, and text that is no date is shown as it
// came.
QString formatBlueprintTestTime(const QString& value)
{
    const QString t = MarketDates::dashIfEmptyMarketText(value);
    if (t == u"-")
        return t;
    const QString f = MarketDates::formatChangelogDate(t).trimmed();
    return f.isEmpty() ? t : f;
}

// Items left to right, wrapping onto a new row where the next one does not fit.
class WrapLayout final : public QLayout
{
public:
    // The gap applies between rows only. Items in a row touch, so horizontal spacing must come
    // from the items, as the separators of the meta row do with their margins.
    explicit WrapLayout(int rowGap, QWidget* parent = nullptr)
        : QLayout(parent)
        , m_rowGap(rowGap)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // Deletes the layout items only; the widgets they manage belong to the parent widget.
    ~WrapLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // Null for an index out of range is part of the QLayout contract: loops such as the one in
    // clearLayout() end on it.
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < m_items.size() ? m_items[i] : nullptr; }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same code that places the items, so the measured height and the real rows
    // cannot disagree.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    // The preferred size is everything in one row; wrapping starts when less width is given.
    QSize sizeHint() const override
    {
        int w = 0, h = 0;
        for (QLayoutItem* item : m_items) {
            w += item->sizeHint().width();
            h = std::max(h, item->sizeHint().height());
        }
        return {w, h};
    }
    // The widest single item sets the minimum width, so the row can shrink until it holds one item
    // per line.
    QSize minimumSize() const override
    {
        QSize s;
        for (QLayoutItem* item : m_items)
            s = s.expandedTo(item->minimumSize());
        return s;
    }

private:
    // Fills rows from the left and returns the total height, moving items only if `apply` is set.
    // With width 100, gap 4 and items 40x20, 40x10 and 40x20, the first two share a row; the third
    // would end at 120, so it wraps to y = 24 and the height is 44. The 10 pixel item is centred
    // at y = 5.
    int place(const QRect& rect, bool apply) const
    {
        int x = rect.x(), y = rect.y(), rowHeight = 0;
        // Each row's items are centred on the row.
        QList<QPair<QLayoutItem*, QPoint>> row;
        // Placing waits until a row is complete, because the centring needs the height of its
        // tallest item.
        auto flush = [&] {
            for (const auto& [item, at] : row)
                if (apply)
                    item->setGeometry(QRect(QPoint(at.x(), at.y() + (rowHeight - item->sizeHint().height()) / 2),
                                            item->sizeHint()));
            row.clear();
        };
        for (QLayoutItem* item : m_items) {
            // Items of hidden widgets report themselves empty and must take no room.
            if (item->isEmpty())
                continue;
            const QSize size = item->sizeHint();
            // The first item of a row is never wrapped, however wide it is; otherwise an item
            // wider than the layout would leave an empty row above it. QRect::right() is one less
            // than left plus width, hence the + 1.
            if (x > rect.x() && x + size.width() > rect.right() + 1) {
                flush();
                x = rect.x();
                y += rowHeight + m_rowGap;
                rowHeight = 0;
            }
            row.append({item, QPoint(x, y)});
            x += size.width();
            rowHeight = std::max(rowHeight, size.height());
        }
        flush();
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_rowGap;
};

} // namespace

// Creates the parts that last as long as the page and then calls rebuild() for the rest, so the
// hosts must all exist before that last line. The controller may be null: the page then shows the
// item, with no action buttons and an empty comment list.
ExtensionDetailsPage::ExtensionDetailsPage(const MarketExtension& item, ExtensionController* controller, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("extension-details-page"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Top bar.
    auto* top = new QWidget;
    top->setFixedHeight(44);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(12, 0, 16, 0);
    auto* back = ButtonWidget::iconButton(
        IconWidget::svg(QStringLiteral("assets/svg/arrow_left.svg"), IconOptions{.size = 16, .color = Qt::white}),
        ButtonWidgetOptions{.onTap = [this] {
                                if (m_controller)
                                    m_controller->closeDetail();
                            },
                            .tooltip = QStringLiteral("extension_back_to_market"),
                            .width = 30,
                            .height = 30});
    back->setObjectName(QStringLiteral("extension-back-button"));
    topRow->addWidget(back);
    m_topName = new PlainTextLabel(QString(), 0xFFFFFFFF, 14, 600);
    m_topName->setObjectName(QStringLiteral("extension-details-top-name"));
    m_topName->setMaxLines(1);
    m_topName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_topName->setVisible(false);
    topRow->addWidget(m_topName, 1);
    topRow->addStretch();
    // The host keeps its 120x4 pixels whether or not the bar runs, so the top bar does not shift
    // when loading starts.
    auto* loadingHost = new QWidget;
    loadingHost->setFixedSize(120, 4);
    m_loading = new LoadingBar(false);
    m_loading->attachTo(loadingHost);
    topRow->addWidget(loadingHost);
    root->addWidget(top);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("extension-details-body"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 4px; min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("extension-details-content"));
    m_content->setStyleSheet(QStringLiteral("#extension-details-content { background: transparent; }"));
    auto* body = new QVBoxLayout(m_content);
    body->setContentsMargins(24, 8, 24, 24);
    body->setSpacing(22);
    m_headerHost = new QVBoxLayout;
    body->addLayout(m_headerHost);
    // Two columns: the text takes all the spare width, while the sidebar keeps 270 pixels and
    // stays at the top instead of stretching to the text's height.
    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    auto* column = new QWidget;
    m_columnLayout = new QVBoxLayout(column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);
    // Tabs.
    m_tabBar = new QWidget;
    m_columnLayout->addWidget(m_tabBar);
    m_columnLayout->addWidget(line());
    m_tabBody = new QVBoxLayout;
    m_tabBody->setContentsMargins(0, 12, 0, 0);
    m_columnLayout->addLayout(m_tabBody);
    m_columnLayout->addSpacing(40);
    auto* commentsTitle = new TextWidget(QStringLiteral("extension_comments"), TextStyle{Qt::white, 15, 600, std::nullopt});
    m_columnLayout->addWidget(commentsTitle);
    m_columnLayout->addSpacing(8);
    m_columnLayout->addWidget(line());
    m_commentsBody = new QVBoxLayout;
    m_commentsBody->setContentsMargins(0, 10, 0, 0);
    m_commentsBody->setSpacing(10);
    m_columnLayout->addLayout(m_commentsBody);
    m_columnLayout->addStretch();
    row->addWidget(column, 1);
    m_sidebarHost = new QVBoxLayout;
    auto* sideWrap = new QWidget;
    sideWrap->setFixedWidth(270);
    sideWrap->setLayout(m_sidebarHost);
    m_sidebarHost->setContentsMargins(0, 0, 0, 0);
    row->addWidget(sideWrap, 0, Qt::AlignTop);
    body->addLayout(row);
    body->addStretch(1);
    m_scroll->setWidget(m_content);
    root->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ExtensionDetailsPage::handleScroll);

    if (m_controller) {
        MarketState& s = m_controller->state;
        // Each flag also disables the buttons of the other actions, so a change of any of the
        // three redoes the whole row.
        auto actions = [this](const auto&) { rebuildActions(); };
        s.isActionLoading.listen(this, actions);
        s.isScoreSubmitting.listen(this, actions);
        s.isBacktestLoading.listen(this, actions);
        s.isDetailLoading.listen(this, [this](bool v) { m_loading->setLoading(v); });
        s.comments.listen(this, [this](const auto&) { rebuildComments(); });
        s.isCommentsLoading.listen(this, [this](const auto&) { rebuildComments(); });
        // Loading may have begun before the page was built; the listener above reports changes, so
        // the present value is applied by hand.
        m_loading->setLoading(s.isDetailLoading.value());
    }
    rebuild();
}

// The darker strip is 44 pixels high to match the fixed height of the top bar; change both
// together.
void ExtensionDetailsPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF1A1A1A));
    p.fillRect(QRect(0, 0, width(), 44), QColor::fromRgba(0xFF161616));
}

// The page works on its own copy and does not listen to the selected item, so whoever owns the
// page must hand over a changed item here, for example after an install. The open tab is kept, as
// m_tab is not touched.
void ExtensionDetailsPage::setItem(const MarketExtension& item)
{
    m_item = item;
    rebuild();
}

// Shows the name in the top bar once the body has scrolled 300 pixels or more. The early return
// keeps the label's visibility, and with it the bar's layout, untouched on the many scroll steps
// that do not cross that point.
void ExtensionDetailsPage::handleScroll(int offset)
{
    const bool shown = offset >= 300;
    if (shown == m_nameShown)
        return;
    m_nameShown = shown;
    m_topName->setVisible(shown);
}

// Refills all hosts from m_item. The header comes first because it creates m_actions, which
// rebuildActions() fills; the previous m_actions is already marked for deletion with the old
// header, and the pointer is replaced before anything uses it again.
void ExtensionDetailsPage::rebuild()
{
    m_topName->setFullText(m_item.name());
    clearLayout(m_headerHost);
    // Header.
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(18);
    h->addWidget(new ExtensionThumbnail(m_item, 128, 128), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    if (const QString mode = extensionModeLabel(m_item.mode); !mode.isEmpty()) {
        auto* pill = new MarketPillRow;
        pill->setPills({{mode, extensionAccentForType(m_item.mode), Qt::white, 0}});
        // Fixed to its natural width so the pill neither stretches nor gets squeezed by the name,
        // which takes the rest of the row.
        pill->setFixedWidth(pill->naturalWidth());
        titleRow->addWidget(pill, 0, Qt::AlignVCenter);
    }
    auto* name = new PlainTextLabel(m_item.name(), 0xFFFFFFFF, 20, 600);
    name->setObjectName(QStringLiteral("extension-details-name"));
    name->setMaxLines(2);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleRow->addWidget(name, 1);
    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("extension-details-actions"));
    auto* actionsRow = new QHBoxLayout(m_actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(12);
    titleRow->addWidget(m_actions, 0, Qt::AlignTop);
    col->addLayout(titleRow);
    // Meta row, wrapping between its parts.
    auto* metaBox = new QWidget;
    metaBox->setObjectName(QStringLiteral("extension-details-meta"));
    // Without this flag the column would not ask the wrapping layout for its height, and a second
    // row of details would be cut off.
    QSizePolicy metaPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    metaPolicy.setHeightForWidth(true);
    metaBox->setSizePolicy(metaPolicy);
    auto* meta = new WrapLayout(4, metaBox);
    // Puts widgets that belong together into one box, which wraps as a unit: the verified mark
    // never ends up on a different row from the author.
    auto part = [meta](std::initializer_list<QWidget*> widgets, int gap) {
        auto* box = new QWidget;
        auto* r = new QHBoxLayout(box);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(gap);
        for (QWidget* w : widgets)
            r->addWidget(w, 0, Qt::AlignVCenter);
        meta->addWidget(box);
    };
    auto sep = [&] {
        auto* s = new PlainTextLabel(QStringLiteral("|"), 0xFF4A4A4A, 12);
        s->setContentsMargins(15, 0, 15, 0);
        meta->addWidget(s);
    };
    auto* author = new PlainTextLabel(m_item.displayAuthorName(), kText, 12);
    author->setMaxLines(1);
    author->setMaximumWidth(180);
    if (m_item.authorInfo.certified)
        part({verifiedMark(13), author}, 4);
    else
        part({author}, 0);
    sep();
    part({new MarketRatingStars(m_item.score, 14), new PlainTextLabel(MarketPaint::ratingText(m_item.score), kGold, 12)}, 6);
    sep();
    meta->addWidget(new PlainTextLabel(formatExtensionDownloadText(m_item.downloadCount), kText, 12));
    const QStringList markets = resolveMarketExtensionMarketTypes(m_item.market);
    if (!markets.isEmpty()) {
        sep();
        auto* pills = new MarketPillRow;
        QList<MarketPillRow::Pill> list;
        for (const QString& m : markets)
            list.push_back({m, {}, {}, 2});
        pills->setPills(list);
        pills->setFixedWidth(pills->naturalWidth());
        meta->addWidget(pills);
    }
    col->addWidget(metaBox);
    auto* describe = new PlainTextLabel(m_item.describe, 0xFF9A9A9A, 12);
    describe->setObjectName(QStringLiteral("extension-details-describe"));
    describe->setMaxLines(2);
    describe->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(describe);
    col->addStretch();
    h->addLayout(col, 1);
    m_headerHost->addWidget(header);
    rebuildActions();
    rebuildTab();
    rebuildComments();
    clearLayout(m_sidebarHost);
    m_sidebarHost->addWidget(buildSidebar());
    m_sidebarHost->addStretch();
}

// Builds the buttons that fit the item: install if it is not installed; score and uninstall if it
// is, with upgrade in front when there is an update; and the backtest for blueprints in either
// case. A button shows its own action as loading and is disabled while one of the other two kinds
// runs. Does nothing without a controller or before the header exists.
void ExtensionDetailsPage::rebuildActions()
{
    if (!m_actions || !m_controller)
        return;
    // A tap may start an action whose flag brings control back here while that button's handler is
    // still on the stack; clearLayout() deletes later, so the button outlives its handler.
    clearLayout(m_actions->layout());
    const MarketState& s = m_controller->state;
    const bool action = s.isActionLoading.value();
    const bool score = s.isScoreSubmitting.value();
    const bool backtest = s.isBacktestLoading.value();
    const bool blueprint = isBlueprintExtension(m_item);
    // The buttons capture this guarded pointer by value and test it on each tap, since the
    // controller may be gone by then.
    QPointer<ExtensionController> c = m_controller;
    auto add = [&](const char* key, bool primary, bool loading, bool enabled, std::function<void()> tap) {
        ButtonWidgetOptions o;
        o.loading = loading;
        o.isEnabled = enabled;
        o.height = 32;
        ButtonWidget* b = primary ? ButtonWidget::primary(QString::fromLatin1(key), o)
                                  : ButtonWidget::secondary(QString::fromLatin1(key), {}, o);
        b->setOnTap(std::move(tap));
        b->setObjectName(QString::fromLatin1(key));
        m_actions->layout()->addWidget(b);
    };
    if (m_item.installed && m_item.hasUpdate())
        add("extension_upgrade_action", true, action, !score && !backtest, [c] {
            // A QCoro task starts running when called and goes on after its handle is dropped, so
            // discarding the result does not stop the action. Progress comes back through the
            // state flags.
            if (c)
                (void)c->upgradeSelectedExtension();
        });
    if (!m_item.installed)
        add("extension_install_action", true, action, !score && !backtest, [c] {
            if (c)
                (void)c->installSelectedExtension();
        });
    if (m_item.installed) {
        add("extension_score_action", false, score, !action && !backtest, [this] { showScoreDialog(); });
        add("extension_uninstall_action", false, action, !score && !backtest, [c] {
            if (c)
                (void)c->uninstallSelectedExtension();
        });
    }
    if (blueprint)
        add("extension_backtest_preview_action", false, backtest, !action && !score && !backtest, [c] {
            if (c)
                (void)c->backtestSelectedExtension();
        });
}

// Redraws both the tab buttons and the content for m_tab, where 0 is the details and 1 the
// changelog. It deletes the old tab buttons at once, so it must not be called directly from their
// own tap handlers.
void ExtensionDetailsPage::rebuildTab()
{
    // Tab bar.
    delete m_tabBar->layout();
    // Deleting the layout leaves its widgets alive, so they are removed separately. The old layout
    // has to go first because a widget accepts a new one only when it has none.
    qDeleteAll(m_tabBar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* bar = new QHBoxLayout(m_tabBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(24);
    const char* keys[] = {"extension_details_tab", "extension_changelog_tab"};
    for (int i = 0; i < 2; ++i) {
        const bool selected = i == m_tab;
        auto* label = new TextWidget(QString::fromLatin1(keys[i]),
                                     TextStyle{selected ? QColor::fromRgba(kAccent) : QColor::fromRgba(kText), 14, 600, std::nullopt});
        auto* b = new ButtonWidget(ButtonWidgetType::child,
                                   ButtonWidgetOptions{.onTap =
                                                           [this, i] {
                                                               if (m_tab == i)
                                                                   return;
                                                               m_tab = i;
                                                               // Queued because rebuildTab() deletes the very
                                                               // button whose handler is running. With the page as
                                                               // context, the call is dropped if the page is
                                                               // destroyed first.
                                                               QMetaObject::invokeMethod(this, [this] { rebuildTab(); },
                                                                                         Qt::QueuedConnection);
                                                           },
                                                       .height = 36},
                                   label);
        b->setObjectName(QString::fromLatin1(keys[i]));
        bar->addWidget(b);
    }
    bar->addStretch();
    clearLayout(m_tabBody);
    auto empty = [](const char* key) {
        return new TextWidget(QString::fromLatin1(key), TextStyle{QColor::fromRgba(kGrey), 12, 400, std::nullopt});
    };
    if (m_tab == 0) {
        // The long text is preferred; the short description replaces it when blank, and the notice
        // appears only if both are.
        QString text = m_item.detail.trimmed();
        if (text.isEmpty())
            text = m_item.describe.trimmed();
        if (text.isEmpty()) {
            m_tabBody->addWidget(empty("extension_empty_details"));
            return;
        }
        auto* md = new MarketMarkdownView;
        md->setObjectName(QStringLiteral("extension-details-markdown"));
        md->setMarketMarkdown(text);
        m_tabBody->addWidget(md);
        return;
    }
    // Without changelog entries the release notes stand in as a single text, without version or
    // date.
    if (m_item.changeLogs.empty()) {
        const QString notes = m_item.releaseNotes().trimmed();
        if (notes.isEmpty()) {
            m_tabBody->addWidget(empty("extension_empty_changelog"));
            return;
        }
        auto* md = new MarketMarkdownView;
        md->setMarketMarkdown(notes);
        m_tabBody->addWidget(md);
        return;
    }
    for (std::size_t i = 0; i < m_item.changeLogs.size(); ++i) {
        const MarketExtensionChangeLog& log = m_item.changeLogs[i];
        const QString date = MarketDates::formatChangelogDate(log.createdAt);
        // An entry with neither version nor date gets no heading row, and its text then also goes
        // without the gap that would separate them.
        const bool heading = !log.version.trimmed().isEmpty() || !date.isEmpty();
        if (heading) {
            auto* head = new QHBoxLayout;
            head->setSpacing(10);
            head->addWidget(new PlainTextLabel(QStringLiteral("v") + log.version.trimmed(), 0xFFFFFFFF, 13, 700));
            head->addWidget(new PlainTextLabel(date, kGrey, 12));
            head->addStretch();
            m_tabBody->addLayout(head);
        }
        if (const QString d = log.detailed.trimmed(); !d.isEmpty()) {
            if (heading)
                m_tabBody->addSpacing(10);
            auto* md = new MarketMarkdownView;
            md->setMarketMarkdown(d);
            m_tabBody->addWidget(md);
        }
        // The divider goes between entries, so none follows the last one.
        if (i + 1 < m_item.changeLogs.size()) {
            m_tabBody->addSpacing(18);
            m_tabBody->addWidget(line());
        }
    }
}

// Builds the card of one comment and calls itself for its replies, so nesting goes as deep as the
// data does. Depth 0 has the comment look; all deeper levels share the smaller reply look and are
// set off by the line on the left.
QWidget* ExtensionDetailsPage::commentCard(const MarketExtensionComment& comment, int depth)
{
    auto* card = new QFrame;
    // The style sheet selects by this name. A rule without a selector would also put the border
    // and background on the labels inside the card.
    card->setObjectName(depth == 0 ? QStringLiteral("extension-comment") : QStringLiteral("extension-reply"));
    card->setStyleSheet(depth == 0 ? QStringLiteral("#extension-comment { background: #262626; border: 1px solid #333333; border-radius: 8px; }")
                                   : QStringLiteral("#extension-reply { background: #222222; border: 1px solid #2E2E2E; border-radius: 6px; }"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(depth == 0 ? 14 : 10, depth == 0 ? 12 : 8, depth == 0 ? 14 : 10, depth == 0 ? 12 : 8);
    v->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    if (comment.certified)
        head->addWidget(verifiedMark(12));
    auto* who = new PlainTextLabel(comment.displayAuthorName(), 0xFFFFFFFF, 12, 600);
    who->setMaxLines(1);
    head->addWidget(who, 1);
    // A score of 0 means none was given, so no row of empty stars is drawn.
    if (comment.score > 0) {
        head->addWidget(new MarketRatingStars(comment.score, 13));
        head->addWidget(new PlainTextLabel(MarketPaint::ratingText(comment.score), kGold, 12));
    }
    const QString when = MarketDates::formatRelativeMarketDate(
        comment.createdAt.trimmed().isEmpty() ? comment.updatedAt : comment.createdAt, QDate::currentDate());
    // "-" is the formatter's answer for a missing or unreadable date; here it is left out along
    // with its spacing.
    if (when != u"-") {
        head->addSpacing(12);
        head->addWidget(new PlainTextLabel(when, kGrey, 11));
    }
    v->addLayout(head);
    if (comment.details.trimmed().isEmpty())
        v->addWidget(new TextWidget(QStringLiteral("extension_empty_comment"), TextStyle{QColor::fromRgba(kGrey), 12, 400, std::nullopt}));
    else {
        auto* text = new PlainTextLabel(comment.details, kText, 12);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(text);
    }
    if (!comment.replies.empty()) {
        auto* replies = new QFrame;
        replies->setObjectName(QStringLiteral("extension-replies"));
        replies->setStyleSheet(QStringLiteral("#extension-replies { border-left: 1px solid #3A3A3A; }"));
        auto* r = new QVBoxLayout(replies);
        r->setContentsMargins(12, 0, 0, 0);
        r->setSpacing(8);
        for (const MarketExtensionComment& reply : comment.replies)
            r->addWidget(commentCard(reply, depth + 1));
        v->addSpacing(2);
        v->addWidget(replies);
    }
    return card;
}

// Runs on each change of the list or of its loading flag. While loading, the bar stands above
// whatever comments are already held, so a reload does not blank the list; the notice of no
// comments waits until loading is over.
void ExtensionDetailsPage::rebuildComments()
{
    if (!m_controller)
        return;
    clearLayout(m_commentsBody);
    const MarketState& s = m_controller->state;
    if (s.isCommentsLoading.value()) {
        auto* host = new QWidget;
        host->setFixedHeight(4);
        auto* bar = new LoadingBar(true);
        bar->attachTo(host);
        m_commentsBody->addWidget(host);
    }
    if (!s.isCommentsLoading.value() && s.comments.isEmpty())
        m_commentsBody->addWidget(
            new TextWidget(QStringLiteral("extension_no_comments"), TextStyle{QColor::fromRgba(kGrey), 12, 400, std::nullopt}));
    for (const MarketExtensionComment& c : s.comments)
        m_commentsBody->addWidget(commentCard(c, 0));
}

// Builds a new sidebar from m_item; rebuild() puts it in place of the old one. `today` is read
// once so that all relative dates in it refer to the same day, even around midnight.
QWidget* ExtensionDetailsPage::buildSidebar()
{
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("extension-details-sidebar"));
    auto* v = new QVBoxLayout(side);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    const QDate today = QDate::currentDate();
    // Titles and row labels are translation keys, while values are shown literally, so text from
    // the market is never looked up as a key. `extra` adds a widget below the rows, as the
    // category pills do.
    auto section = [&](const char* title, const QList<QPair<QString, QString>>& rows, QWidget* extra = nullptr) {
        auto* box = new QWidget;
        auto* b = new QVBoxLayout(box);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSpacing(8);
        b->addWidget(new TextWidget(QString::fromLatin1(title), TextStyle{Qt::white, 13, 600, std::nullopt}));
        b->addWidget(line());
        for (const auto& [label, value] : rows) {
            auto* r = new QHBoxLayout;
            auto* l = new TextWidget(label, TextStyle{QColor::fromRgba(kGrey), 12, 400, std::nullopt});
            l->setFixedWidth(86);
            l->setMaxLines(1);
            l->setOverflow(TextOverflow::ellipsis);
            r->addWidget(l, 0, Qt::AlignTop);
            auto* val = new PlainTextLabel(value, 0xFFCFCFCF, 12);
            val->setMaxLines(2);
            r->addWidget(val, 1);
            b->addLayout(r);
        }
        if (extra)
            b->addWidget(extra);
        v->addWidget(box);
    };
    if (isBlueprintExtension(m_item)) {
        const QString symbols = m_item.recommendedSymbols.isEmpty() ? QStringLiteral("-") : m_item.recommendedSymbols.join(QStringLiteral(", "));
        section("extension_blueprint_backtest_section",
                {{QStringLiteral("extension_blueprint_roi"), MarketDates::dashIfEmptyMarketText(m_item.roi)},
                 {QStringLiteral("extension_blueprint_recommended_symbols"), symbols},
                 {QStringLiteral("extension_blueprint_test_start_time"), formatBlueprintTestTime(m_item.testStartTime)},
                 {QStringLiteral("extension_blueprint_test_end_time"), formatBlueprintTestTime(m_item.testEndTime)}});
    }
    QList<QPair<QString, QString>> install;
    // The installed version gets its own row beside the market's, so the two can be compared; it
    // is left out when the version is not known.
    if (m_item.installed && !m_item.currentVersion.trimmed().isEmpty())
        install.append({QStringLiteral("extension_installed"), QStringLiteral("v") + m_item.currentVersion.trimmed()});
    install.append({QStringLiteral("extension_version"),
                    m_item.version.trimmed().isEmpty() ? QStringLiteral("-") : QStringLiteral("v") + m_item.version.trimmed()});
    const QString updated = MarketJson::firstNotEmpty({m_item.updateTime, m_item.latestVersion.updatedAt, m_item.updatedAt});
    install.append({QStringLiteral("extension_last_updated"), MarketDates::formatRelativeMarketDate(updated, today)});
    // The size of the latest version counts if it is at least 1, otherwise the item's own; if that
    // is missing too, the formatter shows "-".
    install.append({QStringLiteral("extension_size"),
                    MarketDates::formatFileSize(m_item.latestVersion.size >= 1 ? m_item.latestVersion.size : m_item.size)});
    section("extension_install_section", install);
    // Both rows read releaseTime: the first words it as a span, the second as a distance back from
    // today.
    section("extension_market_section",
            {{QStringLiteral("extension_published"), MarketDates::formatMarketElapsed(m_item.releaseTime, today)},
             {QStringLiteral("extension_last_published"), MarketDates::formatRelativeMarketDate(m_item.releaseTime, today)}});
    auto* pills = new MarketPillRow;
    QList<MarketPillRow::Pill> list;
    for (const QString& c : m_item.categoryNames())
        list.push_back({c, {}, {}, 1});
    pills->setPills(list);
    section("extension_category_section", {}, pills);
    return side;
}

void ExtensionDetailsPage::showScoreDialog()
{
    if (!m_controller)
        return;
    QPointer<ExtensionDetailsPage> self(this);
    // The coroutine lambda captures nothing and takes parameters instead. Parameters are copied
    // into the coroutine's frame, whereas captures live in the temporary lambda, which is gone
    // once this statement ends, while the dialog is still open. The item is a copy too, so a later
    // setItem() does not change what is being rated.
    [](QPointer<ExtensionDetailsPage> self, QPointer<ExtensionController> controller, MarketExtension item) -> QCoro::Task<void> {
        const bool saved = co_await ExtensionScoreDialog::show(self.data(), controller, item);
        // The page may have been closed while the dialog was open, so the guarded pointer is
        // tested again after the wait. A cancelled or failed rating shows no notice here.
        if (saved && self)
            AppAlertDialog::openNotice(self.data(), lookUpText(QStringLiteral("extension_score_success_message")),
                                       AppAlertType::success, lookUpText(QStringLiteral("extension_score_success_title")));
    }(self, m_controller, m_item);
}

} // namespace morvi
