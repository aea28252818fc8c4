#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include <QSet>

namespace morvi {

using namespace qix;

namespace {

// Static, so at() can hand out a reference that stays valid after the call.
const Json& nullJson()
{
    static const Json n;
    return n;
}

// A missing key reads as null, so the converters treat "absent" and "explicitly null" alike.
const Json& at(const JsonObject& o, std::string_view key)
{
    const auto it = o.find(key);
    return it == o.end() ? nullJson() : it->value();
}

bool hasKey(const JsonObject& o, std::string_view key) { return o.find(key) != o.end(); }

// Null, empty and blank text all give nothing; other text comes back trimmed, so "  a " gives "a".
std::optional<QString> optionalText(const Json& v)
{
    if (v.is_null())
        return std::nullopt;
    const QString t = BackTestChartVisualSceneBuilder::textForm(v).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

QRgb colorOr(const Json& v, QRgb fallback) { return BackTestChartVisualSceneBuilder::parseColor(v).value_or(fallback); }

// What one build passes down to the converters. It holds references to the candles and the input,
// so it must not outlive the call that created it.
struct BuildContext
{
    const KLineList& candles;
    BackTestChartVisualSceneBuildCache* cache = nullptr;
    bool preferIndexAnchors = false;
    const BackTestSceneBuildInput& input;

    // Binary search, so the candles must be sorted by ascending timestamp. No result means the
    // caller keeps the timestamp: index anchors are not wanted, the time is negative, there are no
    // candles, or an exact snap found no bar.
    std::optional<qint64> resolveTimestampIndex(qint64 ts, QixVisualAnchorSnap snap) const
    {
        if (!preferIndexAnchors || ts < 0 || candles.isEmpty())
            return std::nullopt;
        qint64 low = 0;
        qint64 high = candles.size() - 1;
        while (low <= high) {
            const qint64 mid = low + (high - low) / 2;
            const qint64 t = candles[mid].timestamp;
            if (t == ts)
                return mid;
            if (t < ts)
                low = mid + 1;
            else
                high = mid - 1;
        }
        // Without a hit, high is now the last bar before ts and low the first one after it. With
        // bars at 100, 200, 300 and ts 240 the loop ends with high 1 and low 2: left gives 1,
        // right gives 2, and nearest gives 1 because 40 is less than 60.
        const qint64 count = candles.size();
        switch (snap) {
        case QixVisualAnchorSnap::left:
            // A time before the first bar leaves high at -1, and one after the last bar leaves low
            // at count; both are pulled back to a real bar.
            return high < 0 ? 0 : high;
        case QixVisualAnchorSnap::right:
            return low >= count ? count - 1 : low;
        case QixVisualAnchorSnap::exact:
            return std::nullopt;
        case QixVisualAnchorSnap::nearest: {
            const qint64 before = std::max<qint64>(high, 0);
            const qint64 after = std::min<qint64>(low, count - 1);
            const qint64 db = std::llabs(ts - candles[before].timestamp);
            const qint64 da = std::llabs(candles[after].timestamp - ts);
            // A tie goes to the earlier bar: ts 250 between 200 and 300 picks 200.
            return da < db ? after : before;
        }
        }
        return std::nullopt;
    }
};

// Case does not matter here, and a missing or unknown snap means nearest.
QixVisualAnchorSnap parseSnap(const Json& v)
{
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed().toLower();
    if (s == u"left")
        return QixVisualAnchorSnap::left;
    if (s == u"right")
        return QixVisualAnchorSnap::right;
    if (s == u"exact")
        return QixVisualAnchorSnap::exact;
    return QixVisualAnchorSnap::nearest;
}

// Sets either the index or the timestamp of the anchor, never both. An index is taken as given; a
// time becomes an index when the context can resolve it. Input that is not an object is read as a
// time anchor without a value.
QixVisualAnchor parseAnchor(const Json& v, const BuildContext& ctx)
{
    static const JsonObject empty;
    const JsonObject& m = v.is_object() ? v.get_object() : empty;
    QString type = BackTestChartVisualSceneBuilder::textForm(at(m, "type")).trimmed().toLower();
    // Only "index" is tested for below, so an unknown type also follows the time path.
    if (!hasKey(m, "type") || at(m, "type").is_null())
        type = QStringLiteral("time");
    const qint64 value = BackTestChartVisualSceneBuilder::toInt(at(m, "value"));
    QixVisualAnchor a;
    a.snap = parseSnap(at(m, "snap"));
    if (type == u"index") {
        a.index = value;
        return a;
    }
    // The snap is already stored in the anchor at this point, so a time left unresolved can still
    // be snapped later by resolveIndex().
    if (const auto idx = ctx.resolveTimestampIndex(value, a.snap))
        a.index = *idx;
    else
        a.timestamp = value;
    return a;
}

QixVisualStrokeStyle parseStroke(const Json& v)
{
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed().toLower();
    if (s == u"dashed")
        return QixVisualStrokeStyle::dashed;
    if (s == u"dotted")
        return QixVisualStrokeStyle::dotted;
    return QixVisualStrokeStyle::solid;
}

// Unlike the stroke names, these are matched with their case: "stepline" and "stepLine" are both
// listed, while "StepLine" falls through to a plain line.
QixVisualPlotStyle parsePlotStyle(const Json& v)
{
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed();
    if (s == u"linebr")
        return QixVisualPlotStyle::lineBreak;
    if (s == u"stepline" || s == u"stepLine")
        return QixVisualPlotStyle::stepLine;
    if (s == u"area")
        return QixVisualPlotStyle::area;
    if (s == u"histogram")
        return QixVisualPlotStyle::histogram;
    if (s == u"columns")
        return QixVisualPlotStyle::columns;
    if (s == u"circles")
        return QixVisualPlotStyle::circles;
    if (s == u"cross")
        return QixVisualPlotStyle::cross;
    return QixVisualPlotStyle::line;
}

QixVisualBarColorMode parseBarColorMode(const Json& v)
{
    const QString s = v.is_null() ? QStringLiteral("single") : BackTestChartVisualSceneBuilder::textForm(v).trimmed().toLower();
    if (s == u"trend")
        return QixVisualBarColorMode::trend;
    if (s == u"theme")
        return QixVisualBarColorMode::theme;
    return QixVisualBarColorMode::single;
}

// The default is overlay. buildNode() overwrites this result for bar colour and table nodes,
// whatever the JSON says.
QixVisualRenderLayer parseRenderLayer(const Json& v)
{
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed().toLower();
    if (s == u"background")
        return QixVisualRenderLayer::background;
    if (s == u"underlay")
        return QixVisualRenderLayer::underlay;
    if (s == u"annotation")
        return QixVisualRenderLayer::annotation;
    return QixVisualRenderLayer::overlay;
}

// Only the indicator pane carries an index; the other kinds leave it unset. Missing and unknown
// names mean the main pane.
QixVisualPaneTarget parsePane(const Json& v)
{
    const QString s = v.is_null() ? QStringLiteral("main") : BackTestChartVisualSceneBuilder::textForm(v).trimmed().toLower();
    if (s == u"chart")
        return {QixVisualPaneKind::chart, std::nullopt};
    if (s == u"volume")
        return {QixVisualPaneKind::volume, std::nullopt};
    if (s.startsWith(u"indicator:")) {
        bool ok = false;
        // The number is read after the last colon: "indicator:2" gives 2 and "indicator:a:3" gives
        // 3. Text that is not a number, as in "indicator:x", gives pane 0.
        const int n = s.mid(s.lastIndexOf(u':') + 1).toInt(&ok);
        return {QixVisualPaneKind::indicator, ok ? n : 0};
    }
    return {QixVisualPaneKind::main, std::nullopt};
}

// The names are matched with their case, so "topleft" is not topLeft and lands at the default,
// topRight.
QixVisualTablePlacement parsePlacement(const Json& v)
{
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed();
    if (s == u"topLeft")
        return QixVisualTablePlacement::topLeft;
    if (s == u"bottomLeft")
        return QixVisualTablePlacement::bottomLeft;
    if (s == u"bottomRight")
        return QixVisualTablePlacement::bottomRight;
    if (s == u"paneHeaderStart")
        return QixVisualTablePlacement::paneHeaderStart;
    if (s == u"paneHeaderEnd")
        return QixVisualTablePlacement::paneHeaderEnd;
    return QixVisualTablePlacement::topRight;
}

QixVisualTextAlign parseAlign(const Json& v)
{
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed().toLower();
    if (s == u"center")
        return QixVisualTextAlign::center;
    if (s == u"end")
        return QixVisualTextAlign::end;
    return QixVisualTextAlign::start;
}

// Fills only the shape and, for icons, the icon name. Shape names are looked up before icon names,
// and a name in neither table becomes a flag, so a marker is still drawn with some shape.
void parseTextShape(const Json& v, QixVisualTextShapeItem& item)
{
    static const QHash<QString, QixVisualTextShape> shapes{
        {QStringLiteral("circle"), QixVisualTextShape::circle},
        {QStringLiteral("square"), QixVisualTextShape::square},
        {QStringLiteral("diamond"), QixVisualTextShape::diamond},
        {QStringLiteral("triangleUp"), QixVisualTextShape::triangleUp},
        {QStringLiteral("triangleDown"), QixVisualTextShape::triangleDown},
        {QStringLiteral("arrowUp"), QixVisualTextShape::arrowUp},
        {QStringLiteral("arrowDown"), QixVisualTextShape::arrowDown},
        {QStringLiteral("labelUp"), QixVisualTextShape::labelUp},
        {QStringLiteral("labelDown"), QixVisualTextShape::labelDown},
        {QStringLiteral("text"), QixVisualTextShape::text},
    };
    // The accepted icon names. A name added here is passed on unchanged as iconName, so whatever
    // draws the icon must know it as well.
    static const QSet<QString> icons{
        QStringLiteral("close_sharp"), QStringLiteral("add_sharp"), QStringLiteral("flag_sharp"),
        QStringLiteral("arrow_drop_down_sharp"), QStringLiteral("arrow_drop_up_sharp"), QStringLiteral("arrow_left_sharp"),
        QStringLiteral("arrow_right_sharp"), QStringLiteral("circle_sharp"), QStringLiteral("square_sharp"),
        QStringLiteral("favorite_sharp"), QStringLiteral("grade_sharp"), QStringLiteral("thumb_up_off_alt_sharp"),
        QStringLiteral("alarm_sharp"), QStringLiteral("south_sharp"), QStringLiteral("north_sharp"),
        QStringLiteral("notifications_active_sharp"), QStringLiteral("sentiment_very_satisfied_sharp"),
        QStringLiteral("workspace_premium_sharp"), QStringLiteral("sentiment_dissatisfied_sharp"),
        QStringLiteral("chat_bubble_sharp"), QStringLiteral("place_sharp"), QStringLiteral("upload_sharp"),
        QStringLiteral("upgrade_sharp"), QStringLiteral("straight_sharp"), QStringLiteral("download_sharp"),
        QStringLiteral("vertical_align_bottom_sharp"), QStringLiteral("vertical_align_top_sharp"),
        QStringLiteral("label_sharp"),
    };
    const QString s = BackTestChartVisualSceneBuilder::textForm(v).trimmed();
    if (const auto it = shapes.constFind(s); it != shapes.constEnd()) {
        item.shape = *it;
        return;
    }
    if (icons.contains(s)) {
        item.shape = QixVisualTextShape::icon;
        item.iconName = s;
        return;
    }
    item.shape = QixVisualTextShape::flag;
}

// Item converters.
QixVisualBackgroundSpan toSpan(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualBackgroundSpan s;
    s.start = parseAnchor(at(m, "start"), ctx);
    s.end = parseAnchor(at(m, "end"), ctx);
    // Colours are alpha first: 0x1F is 31 of 255, so the fallback is a tint of about 12% that
    // leaves what lies behind it visible.
    s.color = colorOr(at(m, "color"), 0x1F22C55E);
    s.fillPane = BackTestChartVisualSceneBuilder::toBool(at(m, "fillPane"), false);
    return s;
}

QixVisualBarColorPoint toBarColor(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualBarColorPoint p;
    p.anchor = parseAnchor(at(m, "anchor"), ctx);
    static const JsonObject empty;
    const Json& sv = at(m, "style");
    const JsonObject& st = sv.is_object() ? sv.get_object() : empty;
    // The mode falls back to single, but the colours stay unset when missing or unreadable, so a
    // reader of the style can tell "not given" from a real colour.
    p.style.colorMode = parseBarColorMode(at(st, "colorMode"));
    p.style.bodyColor = BackTestChartVisualSceneBuilder::parseColor(at(st, "bodyColor"));
    p.style.wickColor = BackTestChartVisualSceneBuilder::parseColor(at(st, "wickColor"));
    p.style.borderColor = BackTestChartVisualSceneBuilder::parseColor(at(st, "borderColor"));
    p.style.upColor = BackTestChartVisualSceneBuilder::parseColor(at(st, "upColor"));
    p.style.downColor = BackTestChartVisualSceneBuilder::parseColor(at(st, "downColor"));
    return p;
}

QixVisualValuePoint toValuePoint(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualValuePoint p;
    p.anchor = parseAnchor(at(m, "anchor"), ctx);
    p.value = BackTestChartVisualSceneBuilder::toDouble(at(m, "value"));
    p.color = BackTestChartVisualSceneBuilder::parseColor(at(m, "color"));
    return p;
}

QixVisualFillPoint toFillPoint(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualFillPoint p;
    p.anchor = parseAnchor(at(m, "anchor"), ctx);
    p.upper = BackTestChartVisualSceneBuilder::toDouble(at(m, "upper"));
    p.lower = BackTestChartVisualSceneBuilder::toDouble(at(m, "lower"));
    return p;
}

QixVisualLevelLine toLevel(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualLevelLine l;
    l.value = BackTestChartVisualSceneBuilder::toDouble(at(m, "value"));
    // Tested for null first, because parseAnchor() would turn a missing start into a time anchor.
    // Left unset, the line has no bound on that side.
    if (!at(m, "start").is_null())
        l.start = parseAnchor(at(m, "start"), ctx);
    if (!at(m, "end").is_null())
        l.end = parseAnchor(at(m, "end"), ctx);
    l.color = colorOr(at(m, "color"), 0xFF38BDF8);
    l.lineWidth = BackTestChartVisualSceneBuilder::toDouble(at(m, "lineWidth"), 1.0);
    l.strokeStyle = parseStroke(at(m, "strokeStyle"));
    l.label = optionalText(at(m, "label")).value_or(QString());
    l.fullWidth = BackTestChartVisualSceneBuilder::toBool(at(m, "fullWidth"), false);
    l.affectsBounds = BackTestChartVisualSceneBuilder::toBool(at(m, "affectsBounds"), true);
    return l;
}

QixVisualLineSegment toLine(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualLineSegment l;
    l.start = parseAnchor(at(m, "start"), ctx);
    l.end = parseAnchor(at(m, "end"), ctx);
    l.startValue = BackTestChartVisualSceneBuilder::toDouble(at(m, "startValue"));
    l.endValue = BackTestChartVisualSceneBuilder::toDouble(at(m, "endValue"));
    l.color = colorOr(at(m, "color"), 0xFF38BDF8);
    l.lineWidth = BackTestChartVisualSceneBuilder::toDouble(at(m, "lineWidth"), 1.0);
    l.strokeStyle = parseStroke(at(m, "strokeStyle"));
    return l;
}

QixVisualBoxItem toBox(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualBoxItem b;
    b.left = parseAnchor(at(m, "left"), ctx);
    b.right = parseAnchor(at(m, "right"), ctx);
    b.top = BackTestChartVisualSceneBuilder::toDouble(at(m, "top"));
    b.bottom = BackTestChartVisualSceneBuilder::toDouble(at(m, "bottom"));
    b.fillColor = BackTestChartVisualSceneBuilder::parseColor(at(m, "fillColor"));
    b.borderColor = colorOr(at(m, "borderColor"), 0xFF38BDF8);
    b.borderWidth = BackTestChartVisualSceneBuilder::toDouble(at(m, "borderWidth"), 1.0);
    b.strokeStyle = parseStroke(at(m, "strokeStyle"));
    b.text = optionalText(at(m, "text")).value_or(QString());
    b.textColor = BackTestChartVisualSceneBuilder::parseColor(at(m, "textColor"));
    return b;
}

// The context is not used; the parameter is there because mapList() takes converters of exactly
// this signature.
QixVisualTableRow toRow(const JsonObject& m, const BuildContext&)
{
    QixVisualTableRow row;
    const Json& cells = at(m, "cells");
    if (!cells.is_array())
        return row;
    for (const Json& c : cells.get_array()) {
        // An entry that is not an object is dropped without leaving a gap, so the cells after it
        // move one column forward.
        if (!c.is_object())
            continue;
        const JsonObject& cm = c.get_object();
        QixVisualTableCell cell;
        cell.text = BackTestChartVisualSceneBuilder::textForm(at(cm, "text"));
        cell.backgroundColor = BackTestChartVisualSceneBuilder::parseColor(at(cm, "backgroundColor"));
        cell.textColor = BackTestChartVisualSceneBuilder::parseColor(at(cm, "textColor"));
        cell.align = parseAlign(at(cm, "align"));
        cell.emphasize = BackTestChartVisualSceneBuilder::toBool(at(cm, "emphasize"), false);
        row.cells.push_back(std::move(cell));
    }
    return row;
}

QixVisualTextShapeItem toTextShape(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualTextShapeItem t;
    parseTextShape(at(m, "shape"), t);
    t.anchor = parseAnchor(at(m, "anchor"), ctx);
    t.value = BackTestChartVisualSceneBuilder::toDouble(at(m, "value"));
    t.color = colorOr(at(m, "color"), 0xFF38BDF8);
    // The sign matters beyond placement: the stacker reads it as the side of the bar the marker
    // grows towards.
    t.yOffsetPx = BackTestChartVisualSceneBuilder::toDouble(at(m, "yOffsetPx"));
    t.text = optionalText(at(m, "text")).value_or(QString());
    t.textColor = BackTestChartVisualSceneBuilder::parseColor(at(m, "textColor"));
    t.size = BackTestChartVisualSceneBuilder::toDouble(at(m, "size"), 10.0);
    t.borderColor = BackTestChartVisualSceneBuilder::parseColor(at(m, "borderColor"));
    t.borderWidth = BackTestChartVisualSceneBuilder::toDouble(at(m, "borderWidth"));
    t.scaleWithBar = BackTestChartVisualSceneBuilder::toBool(at(m, "scaleWithBar"), false);
    t.barBodyPlacement = optionalText(at(m, "barBodyPlacement")).value_or(QString());
    t.barBodyHorizontalPlacement = optionalText(at(m, "barBodyHorizontalPlacement")).value_or(QString());
    t.barExtremaPlacement = optionalText(at(m, "barExtremaPlacement")).value_or(QString());
    t.barBodyOutsideFraction = BackTestChartVisualSceneBuilder::toDouble(at(m, "barBodyOutsideFraction"));
    t.rotationRadians = BackTestChartVisualSceneBuilder::toDouble(at(m, "rotationRadians"));
    return t;
}

// Converts a list from scratch on each build, for the kinds that are not cached. Entries that are
// not objects are skipped.
template <class T>
std::vector<T> mapList(const Json& raw, const BuildContext& ctx, T (*conv)(const JsonObject&, const BuildContext&),
                       const QString& listKey = {})
{
    std::vector<T> out;
    if (!raw.is_array())
        return out;
    std::size_t n = raw.get_array().size();
    // The cap counts raw entries, not converted ones: a cap of 3 over object, number, object,
    // object gives two items. Table rows pass no list key and so are never capped.
    if (ctx.input.caps && !listKey.isEmpty())
        if (const auto it = ctx.input.caps->constFind(listKey); it != ctx.input.caps->constEnd())
            n = std::min(n, *it);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& e = raw.get_array()[i];
        if (e.is_object())
            out.push_back(conv(e.get_object(), ctx));
    }
    return out;
}

// A number per cached item type. The cache stores lists without their type, and mapListCached()
// casts them back relying on this tag, so the values must differ. The general template has no
// body, so caching an unlisted type does not compile.
template <class T>
struct TypeTag;
template <>
struct TypeTag<QixVisualBackgroundSpan> { static constexpr int value = 1; };
template <>
struct TypeTag<QixVisualBarColorPoint> { static constexpr int value = 2; };
template <>
struct TypeTag<QixVisualValuePoint> { static constexpr int value = 3; };
template <>
struct TypeTag<QixVisualFillPoint> { static constexpr int value = 4; };
template <>
struct TypeTag<QixVisualTextShapeItem> { static constexpr int value = 5; };

// A growing list: the raw list (inline on the node, else the live one), cut to its cap.
replay_progress::SceneListView growingList(const JsonObject& node, std::string_view key, const QString& listKey,
                                           const BuildContext& ctx)
{
    // An inline list wins only when it has entries; an empty one counts as absent and the live
    // list is asked for.
    const replay_progress::SceneListView own(node.if_contains(key), ctx.input.columns);
    if (!own.empty())
        return own;
    if (ctx.input.liveList)
        if (const replay_progress::SceneListView live = ctx.input.liveList(listKey); live.isList())
            return live;
    // Neither source has a list to offer, so the caller gets the empty inline view and builds an
    // empty node list.
    return own;
}

// Converts a raw list by one of three ways: just the picked entries, everything up to the cap, or,
// with a cache, only what was not converted before. With a cache the returned list is the cache's
// own, so nodes of successive builds may share one vector that grows in place.
template <class T>
QixVisualList<T> mapListCached(const replay_progress::SceneListView& raw, const QString& listKey, const BuildContext& ctx,
                               T (*conv)(const JsonObject&, const BuildContext&))
{
    Json scratch;
    // A pick list replaces both the cap and the cache. Picked positions past the end of the raw
    // list are ignored. A null result means nothing was picked out for this key, and the normal
    // way below applies.
    if (ctx.input.picks)
        if (const std::vector<std::size_t>* picked = ctx.input.picks(listKey)) {
            auto list = makeVisualList<T>();
            list->reserve(picked->size());
            for (const std::size_t i : *picked)
                if (i < raw.size())
                    if (const Json& e = raw.at(i, scratch); e.is_object())
                        list->push_back(conv(e.get_object(), ctx));
            return list;
        }
    std::size_t n = raw.size();
    if (ctx.input.caps)
        if (const auto it = ctx.input.caps->constFind(listKey); it != ctx.input.caps->constEnd())
            n = std::min(n, *it);
    auto convertRange = [&](std::vector<T>& into, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Json& e = raw.at(i, scratch);
            if (e.is_object())
                into.push_back(conv(e.get_object(), ctx));
        }
    };
    if (!ctx.cache) {
        auto list = makeVisualList<T>();
        if (n)
            convertRange(*list, 0, n);
        return list;
    }
    constexpr int tag = TypeTag<T>::value;
    BackTestChartVisualSceneBuildCache::Entry* entry = ctx.cache->find(listKey, tag);
    // The cached items are reused when the raw list is at least as long as what was converted and
    // the last converted entry still has the same signature. Only that one entry is compared, so
    // this relies on the lists changing at their end: being extended, or being replaced in a way
    // that alters that entry.
    if (entry && entry->converted <= raw.size()
        && (entry->converted == 0
            || BackTestChartVisualSceneBuilder::visualValueSignature(raw.at(entry->converted - 1, scratch))
                == entry->lastSignature)) {
        auto list = std::static_pointer_cast<std::vector<T>>(entry->items);
        if (n < entry->converted) {
            // An earlier cut: a copy of the front of what is converted, kept and grown in place as the cut
            // moves forward (one step of playback copies only what it adds), copied anew when the cut goes
            // back. The entry keeps the rest for the way forward again.
            const bool aligned = list->size() == entry->converted;
            // The front list is the cut handed out last time, and frontRaw is how many raw entries
            // it covers.
            auto front = std::static_pointer_cast<std::vector<T>>(entry->front);
            if (!front || entry->frontRaw > n) {
                // A new vector instead of emptying the old one, since nodes built earlier may
                // still hold that. The spare room is n/16 but at least 256: n of 8000 reserves
                // 8500 and n of 1000 reserves 1256, in both cases no more than has been converted.
                front = std::make_shared<std::vector<T>>();
                // Room for the next steps forward, so the first of them does not move the whole copy.
                front->reserve(std::min(entry->converted, n + std::max<std::size_t>(n / 16, 256)));
                entry->frontRaw = 0;
            }
            // Raw and converted positions agree only if no raw entry was skipped. Then the step is
            // a plain copy: from 300 to 301 adds one item. Otherwise the same raw range is
            // converted again, because a raw position no longer points at the right item.
            if (entry->frontRaw < n) {
                if (aligned)
                    front->insert(front->end(), list->begin() + std::ptrdiff_t(entry->frontRaw),
                                  list->begin() + std::ptrdiff_t(n));
                else
                    convertRange(*front, entry->frontRaw, n);
                entry->frontRaw = n;
            }
            entry->front = front;
            return front;
        }
        // Growth converts just the tail: 500 converted and n of 503 means three conversions. The
        // signature must move along with the count, or the next call would compare the wrong
        // entry.
        if (n > entry->converted) {
            convertRange(*list, entry->converted, n);
            entry->converted = n;
            entry->lastSignature = BackTestChartVisualSceneBuilder::visualValueSignature(raw.at(n - 1, scratch));
        }
        return list;
    }
    // No usable entry, so the old one with both its lists is dropped. Nodes that still hold those
    // lists keep them alive through their shared pointers.
    BackTestChartVisualSceneBuildCache::Entry& fresh = ctx.cache->reset(listKey, tag);
    auto list = makeVisualList<T>();
    if (n)
        convertRange(*list, 0, n);
    fresh.converted = n;
    // The text for an empty list is only a filler: with nothing converted, the check above accepts
    // the entry without looking at the signature.
    fresh.lastSignature = n ? BackTestChartVisualSceneBuilder::visualValueSignature(raw.at(n - 1, scratch)) : QStringLiteral("0");
    fresh.items = list;
    return list;
}

// Accepts real numbers only, with fractions cut off: 9.7 gives 9. Numeric text is not read here,
// unlike in toInt(), and means no limit was given.
std::optional<int> showLastOf(const Json& v)
{
    if (v.is_int64())
        return int(v.get_int64());
    if (v.is_uint64())
        return int(v.get_uint64());
    if (v.is_double() && std::isfinite(v.get_double()))
        return int(std::trunc(v.get_double()));
    return std::nullopt;
}

// The fields every node kind has. buildNode() fills in the rest, and may replace the layer set
// here.
template <class N>
std::shared_ptr<N> commonNode(const JsonObject& m)
{
    auto n = std::make_shared<N>();
    n->id = BackTestChartVisualSceneBuilder::textForm(at(m, "id"));
    n->pane = parsePane(at(m, "pane"));
    n->visible = BackTestChartVisualSceneBuilder::toBool(at(m, "visible"), true);
    n->zIndex = int(BackTestChartVisualSceneBuilder::toInt(at(m, "zIndex")));
    n->layer = parseRenderLayer(at(m, "layer"));
    return n;
}

// Builds one node by its kind, which must match exactly, case included. An unknown kind gives
// null, and buildLayer() leaves such nodes out.
QixVisualNodePtr buildNode(const JsonObject& m, const QString& layerId, const BuildContext& ctx)
{
    const Json& kindValue = at(m, "kind");
    const QString kind = kindValue.is_string() ? fromJsonString(kindValue.get_string()) : BackTestChartVisualSceneBuilder::textForm(kindValue);
    const QString nodeId = BackTestChartVisualSceneBuilder::textForm(at(m, "id"));
    // The same key is used for the live list, the picks, the cap and the cache, so they all have
    // to be filled under this layer and node id.
    auto key = [&](std::string_view k) { return backtestSceneListKey(layerId, nodeId, k); };
    using B = BackTestChartVisualSceneBuilder;
    if (kind == u"background") {
        auto n = commonNode<QixVisualBackgroundNode>(m);
        const QString k = key("spans");
        const auto list = mapListCached<QixVisualBackgroundSpan>(growingList(m, "spans", k, ctx), k, ctx, &toSpan);
        // Spans are copied into the node, whereas the point and item lists of the other cached
        // kinds are shared with the cache.
        n->spans = *list;
        return n;
    }
    if (kind == u"barColor") {
        auto n = commonNode<QixVisualBarColorNode>(m);
        // Set after commonNode(), so a layer named in the JSON has no effect on bar colours.
        n->layer = QixVisualRenderLayer::overlay;
        const QString k = key("points");
        n->points = mapListCached<QixVisualBarColorPoint>(growingList(m, "points", k, ctx), k, ctx, &toBarColor);
        return n;
    }
    if (kind == u"plot") {
        auto n = commonNode<QixVisualPlotNode>(m);
        n->style = parsePlotStyle(at(m, "style"));
        const QString k = key("points");
        n->points = mapListCached<QixVisualValuePoint>(growingList(m, "points", k, ctx), k, ctx, &toValuePoint);
        n->color = colorOr(at(m, "color"), 0xFF67E8F9);
        n->lineWidth = B::toDouble(at(m, "lineWidth"), 1.0);
        n->histBase = B::toDouble(at(m, "histBase"));
        n->showLast = showLastOf(at(m, "showLast"));
        n->trackPrice = B::toBool(at(m, "trackPrice"), false);
        n->affectsBounds = B::toBool(at(m, "affectsBounds"), true);
        return n;
    }
    if (kind == u"fill") {
        auto n = commonNode<QixVisualFillNode>(m);
        const QString k = key("points");
        n->points = mapListCached<QixVisualFillPoint>(growingList(m, "points", k, ctx), k, ctx, &toFillPoint);
        n->color = colorOr(at(m, "color"), 0x1F38BDF8);
        n->showLast = showLastOf(at(m, "showLast"));
        n->fillGaps = B::toBool(at(m, "fillGaps"), true);
        n->fullWidth = B::toBool(at(m, "fullWidth"), false);
        n->affectsBounds = B::toBool(at(m, "affectsBounds"), true);
        return n;
    }
    if (kind == u"level" || kind == u"hline") {
        auto n = commonNode<QixVisualLevelNode>(m);
        // Levels, lines and boxes are converted anew on every build; their key serves only to find
        // a cap.
        n->levels = mapList<QixVisualLevelLine>(at(m, "levels"), ctx, &toLevel, key("levels"));
        return n;
    }
    if (kind == u"line") {
        auto n = commonNode<QixVisualLineNode>(m);
        n->lines = mapList<QixVisualLineSegment>(at(m, "lines"), ctx, &toLine, key("lines"));
        n->affectsBounds = B::toBool(at(m, "affectsBounds"), true);
        return n;
    }
    if (kind == u"box") {
        auto n = commonNode<QixVisualBoxNode>(m);
        n->boxes = mapList<QixVisualBoxItem>(at(m, "boxes"), ctx, &toBox, key("boxes"));
        n->affectsBounds = B::toBool(at(m, "affectsBounds"), true);
        return n;
    }
    if (kind == u"table") {
        auto n = commonNode<QixVisualTableNode>(m);
        // As with bar colours, the layer is fixed whatever the JSON asks for.
        n->layer = QixVisualRenderLayer::annotation;
        n->placement = parsePlacement(at(m, "placement"));
        n->rows = mapList<QixVisualTableRow>(at(m, "rows"), ctx, &toRow);
        n->title = optionalText(at(m, "title")).value_or(QString());
        n->backgroundColor = B::parseColor(at(m, "backgroundColor"));
        n->borderColor = B::parseColor(at(m, "borderColor"));
        return n;
    }
    if (kind == u"textShape") {
        auto n = commonNode<QixVisualTextShapeNode>(m);
        const QString k = key("items");
        n->items = mapListCached<QixVisualTextShapeItem>(growingList(m, "items", k, ctx), k, ctx, &toTextShape);
        n->affectsBounds = B::toBool(at(m, "affectsBounds"), false);
        return n;
    }
    return nullptr;
}

// Builds the nodes in their listed order. Entries that are not objects and kinds that are not
// known are left out, so positions in the result can differ from those in the JSON.
QixVisualLayer buildLayer(const JsonObject& m, const BuildContext& ctx)
{
    QixVisualLayer layer;
    layer.id = BackTestChartVisualSceneBuilder::textForm(at(m, "id"));
    layer.label = optionalText(at(m, "label")).value_or(QString());
    layer.visible = BackTestChartVisualSceneBuilder::toBool(at(m, "visible"), true);
    layer.zIndex = int(BackTestChartVisualSceneBuilder::toInt(at(m, "zIndex")));
    const replay_progress::SceneListView nodes(m.if_contains("nodes"), ctx.input.columns);
    // One scratch value serves all nodes. That works because buildNode() finishes converting a
    // node before the next one is read.
    Json scratch;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (const Json& n = nodes.at(i, scratch); n.is_object())
            if (QixVisualNodePtr built = buildNode(n.get_object(), layer.id, ctx))
                layer.nodes.push_back(std::move(built));
    return layer;
}

// ---- text-shape stacking ----

QString paneKey(const QixVisualPaneTarget& p)
{
    switch (p.kind) {
    case QixVisualPaneKind::chart:
        return QStringLiteral("chart");
    case QixVisualPaneKind::volume:
        return QStringLiteral("volume");
    case QixVisualPaneKind::indicator:
        // An indicator pane without an index counts as number 0, so its markers stack with those
        // of "indicator:0".
        return QStringLiteral("indicator_") + QString::number(p.index.value_or(0));
    case QixVisualPaneKind::main:
        break;
    }
    return QStringLiteral("main");
}


// Names the slot a marker competes for. Markers with equal keys are laid out against each other,
// and those with different keys never push one another, even on the same bar.
struct GroupKey
{
    int pane = 0; // interned pane key
    // Keeps bar index 5 and timestamp 5 apart, since both are stored in slotValue.
    int slotKind = 0; // 0 index, 1 time
    qint64 slotValue = 0;
    int extrema = -1; // interned extrema placement; -1: stacked by value
    qint64 valueKey = 0;
    int direction = 1;
    bool operator==(const GroupKey&) const = default;
};

// Takes in every field that the defaulted comparison uses. A new field is compared without further
// work but has to be added here to spread the hash.
size_t qHash(const GroupKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.pane, k.slotKind, k.slotValue, k.extrema, k.valueKey, k.direction);
}

} // namespace

// Layer "a", node "b" and list "points" give "a::b.points".
QString backtestSceneListKey(const QString& layerId, const QString& nodeId, std::string_view listKey)
{
    return layerId + QStringLiteral("::") + nodeId + QLatin1Char('.') + QLatin1String(listKey.data(), qsizetype(listKey.size()));
}

// An entry filled under the same key for another item type counts as not found, which protects the
// cast in mapListCached().
BackTestChartVisualSceneBuildCache::Entry* BackTestChartVisualSceneBuildCache::find(const QString& key, int typeTag)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || it->typeTag != typeTag)
        return nullptr;
    return &*it;
}

// Creates the entry if needed and clears the count, signature and lists, so nothing of an earlier
// list or type is left behind.
BackTestChartVisualSceneBuildCache::Entry& BackTestChartVisualSceneBuildCache::reset(const QString& key, int typeTag)
{
    Entry& e = m_entries[key];
    e = Entry{};
    e.typeTag = typeTag;
    return e;
}

// The text all the readers here build on. Null gives an empty string, text is returned untrimmed,
// and objects and arrays come back as JSON text. Callers that compare names trim the result
// themselves.
QString BackTestChartVisualSceneBuilder::textForm(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::string:
        return fromJsonString(v.get_string());
    case boost::json::kind::int64:
        return QString::number(v.get_int64());
    case boost::json::kind::uint64:
        return QString::number(v.get_uint64());
    case boost::json::kind::double_:
        return QString::fromStdString(formatJsNumber(v.get_double()));
    case boost::json::kind::bool_:
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case boost::json::kind::null:
        return {};
    default:
        return QString::fromStdString(writeJson(v));
    }
}

// Numbers lose their fraction towards zero: 12.5 gives 12 and -2.7 gives -2. Text has to be a
// whole number, so "12" is read but "12.5" gives the fallback, as do booleans and null.
qint64 BackTestChartVisualSceneBuilder::toInt(const Json& v, qint64 fallback)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    if (v.is_double()) {
        const double d = v.get_double();
        return std::isfinite(d) ? qint64(std::trunc(d)) : fallback;
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

// Text is trimmed and must be a number as a whole: " 1.5 " gives 1.5 and "1.5px" gives the
// fallback. Booleans and null give the fallback too.
double BackTestChartVisualSceneBuilder::toDouble(const Json& v, double fallback)
{
    if (v.is_double())
        return v.get_double();
    if (v.is_int64())
        return double(v.get_int64());
    if (v.is_uint64())
        return double(v.get_uint64());
    if (v.is_string()) {
        bool ok = false;
        const double d = fromJsonString(v.get_string()).trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    return fallback;
}

// Any number other than 0 is true. Text counts only as true/1 or false/0 in any case; other words
// such as "yes" give the fallback rather than true.
bool BackTestChartVisualSceneBuilder::toBool(const Json& v, bool fallback)
{
    if (v.is_bool())
        return v.get_bool();
    if (v.is_int64())
        return v.get_int64() != 0;
    if (v.is_uint64())
        return v.get_uint64() != 0;
    if (v.is_double())
        return v.get_double() != 0;
    if (v.is_string()) {
        const QString s = fromJsonString(v.get_string()).trimmed().toLower();
        if (s == u"true" || s == u"1")
            return true;
        if (s == u"false" || s == u"0")
            return false;
    }
    return fallback;
}

// Reads hex text with an optional 0x or # in front. Anything that does not end up as exactly eight
// hex digits, alpha first, gives no colour, and that includes the three-digit short form.
std::optional<QRgb> BackTestChartVisualSceneBuilder::parseColor(const Json& value)
{
    QString s = textForm(value).trimmed().toUpper();
    if (s.isEmpty())
        return std::nullopt;
    // The text is in upper case by now, so this matches "0x" as well.
    if (s.startsWith(u"0X"))
        s = s.mid(2);
    if (s.startsWith(u'#'))
        s = s.mid(1);
    // Six digits carry no alpha and are made opaque: "#22C55E" becomes FF22C55E.
    if (s.size() == 6)
        s.prepend(QStringLiteral("FF"));
    if (s.size() != 8)
        return std::nullopt;
    bool ok = false;
    const uint argb = s.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QRgb(argb);
}

// A text that is equal for equal values, used to notice that a cached entry changed. Strings and
// keys are not quoted, so it is for comparing only and cannot be parsed back.
QString BackTestChartVisualSceneBuilder::visualValueSignature(const Json& value)
{
    if (value.is_object()) {
        const JsonObject& o = value.get_object();
        std::vector<const boost::json::key_value_pair*> kv;
        kv.reserve(o.size());
        for (const auto& p : o)
            kv.push_back(&p);
        // Sorted by key so the order of the fields does not matter: {"b":1,"a":[2,null]} gives
        // {a:[2,null],b:1}. Sorting pointers avoids copying the values.
        std::sort(kv.begin(), kv.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
        QString out = QStringLiteral("{");
        for (std::size_t i = 0; i < kv.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            out += QString::fromUtf8(kv[i]->key().data(), qsizetype(kv[i]->key().size())) + QLatin1Char(':')
                + visualValueSignature(kv[i]->value());
        }
        return out + QLatin1Char('}');
    }
    if (value.is_array()) {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const Json& e : value.get_array()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += visualValueSignature(e);
        }
        return out + QLatin1Char(']');
    }
    if (value.is_null())
        return QStringLiteral("null");
    return textForm(value);
}

// Half the height a marker is taken to need, which the stacker uses for its spacing. At size 10 a
// circle gives 6, a diamond 8, text 5, an icon 9 and the remaining shapes 10. No result is below
// 4.
double BackTestChartVisualSceneBuilder::estimateTextShapeHalfExtentPx(const QixVisualTextShapeItem& item)
{
    // A size of zero or less is measured as if it were 10.
    const double s = item.size > 0 ? item.size : 10.0;
    switch (item.shape) {
    case QixVisualTextShape::circle:
    case QixVisualTextShape::square:
        return std::max(0.6 * s, 4.0);
    case QixVisualTextShape::diamond:
        return std::max(0.8 * s, 4.0);
    case QixVisualTextShape::text:
        return std::max(0.5 * s, 4.0);
    case QixVisualTextShape::icon:
        return std::max(1.8 * s, 8.0) / 2;
    default:
        return std::max(s, 4.0);
    }
}

// State of the stacker between calls. The groups, the time index and the last list hold plain
// pointers into the entries, so an entry must be detached before it is erased. The entries sit
// behind unique_ptr, which keeps their addresses fixed while the map grows.
struct BackTestTextShapeStacker::Impl
{
    struct Entry;
    // One marker that found a slot. Markers without one get no item, so itemIndex records the
    // position in the node's own list.
    struct Item
    {
        std::size_t itemIndex = 0;
        GroupKey key;
        double direction = 1;
        double yOffsetPx = 0;
        double halfExtent = 0;
        std::optional<double> stacked;
        // Measured away from the bar, so both sides can be laid out by the same arithmetic: an
        // offset of -12 with direction -1 and half extent 5 spans 7 to 17, just as +12 with
        // direction 1 does.
        double start() const { return yOffsetPx * direction - halfExtent; }
        double end() const { return yOffsetPx * direction + halfExtent; }
    };
    // One marker node and its result. Holding the input keeps the node alive, so its address,
    // which is the key in the map, cannot be taken by another node while the entry exists.
    struct Entry
    {
        QixVisualNodePtr input;
        QixVisualNodePtr output;
        // The caller's number for the node; update() returns it with the node so the caller knows
        // which one changed.
        int tag = -1;
        QString nodeId;
        std::vector<Item> items;
        // The number of the last stack() call that listed this node. Numbers start at 1, so a new
        // entry never looks already seen.
        quint64 seen = 0;
        // Its place in the last call's list.
        std::size_t lastPos = 0;
        // Set when the slots or shifts may have changed and the output has to be worked out again.
        bool rewrite = true;
        // The latest time a marker is anchored at (none: anchored by index only); its slot was found on
        // the candles up to there.
        std::optional<qint64> latestTime;
        // Valid only while latestTime is set. Other entries coming and going in the multimap do
        // not invalidate it.
        std::multimap<qint64, Entry*>::iterator byTimeAt;
    };
    // The item is a position in the entry's items, not in the node's list of markers.
    struct Member
    {
        Entry* entry;
        std::size_t item;
    };

    std::unordered_map<const void*, std::unique_ptr<Entry>> entries;
    QHash<GroupKey, std::vector<Member>> groups;
    QHash<QString, int> interned;
    // Parallel to lastEntries: the same position names the same node. stack() fills both together
    // and update() empties both.
    std::vector<const void*> lastInputs;
    std::vector<Entry*> lastEntries;
    // The times of the candles the slots were found on.
    std::vector<qint64> candleTimes;
    // Entries by the latest time they are anchored at.
    std::multimap<qint64, Entry*> byTime;
    quint64 generation = 0;

    // Gives equal texts the same small number until clear(). Numbers start at 0, so none can be
    // mistaken for the -1 that means "stacked by value".
    int intern(const QString& s)
    {
        const auto it = interned.constFind(s);
        if (it != interned.constEnd())
            return *it;
        const int id = int(interned.size());
        interned.insert(s, id);
        return id;
    }

    // Everything goes together because the other containers point into the entries. The generation
    // keeps counting.
    void clear()
    {
        entries.clear();
        groups.clear();
        interned.clear();
        lastInputs.clear();
        lastEntries.clear();
        candleTimes.clear();
        byTime.clear();
    }

    // Puts a node's markers into their groups and notes the touched slots in dirty, which the
    // caller has to lay out afterwards. The entry must be new or just detached, because collect()
    // appends to its items.
    void attach(Entry& e, const KLineList& candles, QSet<GroupKey>& dirty)
    {
        collect(e, candles);
        for (std::size_t k = 0; k < e.items.size(); ++k) {
            groups[e.items[k].key].push_back({&e, k});
            dirty.insert(e.items[k].key);
        }
        e.rewrite = true;
        if (e.latestTime)
            e.byTimeAt = byTime.emplace(*e.latestTime, &e);
    }

    // The reverse of attach(). Slots the node leaves become dirty too, since the markers that stay
    // behind may move back.
    void detach(Entry& e, QSet<GroupKey>& dirty)
    {
        for (const Item& li : e.items) {
            auto g = groups.find(li.key);
            // Several markers of a node can share a slot. The first one already took them all out
            // and marked the key, so finding the group gone here is normal.
            if (g == groups.end())
                continue;
            auto& members = g.value();
            members.erase(std::remove_if(members.begin(), members.end(), [&e](const Member& m) { return m.entry == &e; }),
                          members.end());
            if (members.empty())
                groups.erase(g);
            dirty.insert(li.key);
        }
        e.items.clear();
        // The time index has to be cleared first, as latestTime is what tells whether the iterator
        // is valid.
        if (e.latestTime)
            byTime.erase(e.byTimeAt);
        e.latestTime.reset();
    }

    // One layout item per marker with a bar slot, grouped by pane, slot, stack key and direction.
    void collect(Entry& e, const KLineList& candles)
    {
        // The cast is unchecked: only text-shape nodes may be handed to the stacker.
        const auto& ts = static_cast<const QixVisualTextShapeNode&>(*e.input);
        e.nodeId = ts.id;
        e.latestTime.reset();
        const int pane = intern(paneKey(ts.pane));
        const auto& items = *ts.items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const QixVisualTextShapeItem& it = items[i];
            GroupKey key;
            key.pane = pane;
            if (it.anchor.index) {
                key.slotKind = 0;
                key.slotValue = *it.anchor.index;
            } else if (it.anchor.timestamp) {
                // Noted before the bar is looked up, so a marker that has no bar yet is still
                // found by syncCandles() when later candles arrive.
                e.latestTime = std::max(e.latestTime.value_or(*it.anchor.timestamp), *it.anchor.timestamp);
                if (!candles.isEmpty()) {
                    const auto bar = it.anchor.resolveIndex(candles);
                    // Without a bar the marker takes no part in stacking and keeps its own offset.
                    if (!bar || *bar < 0 || *bar >= candles.size())
                        continue;
                    key.slotKind = 1;
                    // The time of the bar, not of the marker, so that markers at different times
                    // within one bar compete for the same slot.
                    key.slotValue = candles[*bar].timestamp;
                } else {
                    key.slotKind = 1;
                    key.slotValue = *it.anchor.timestamp;
                }
            } else {
                continue;
            }
            // Markers tied to a bar's extreme share a slot whatever their value. The others share
            // one when their values agree to six decimals: 1.2345678 and 1.2345681 both give
            // 1234568. Values that are not finite all go under one fixed key.
            if (!it.barExtremaPlacement.isEmpty() && !it.barExtremaPlacement.trimmed().isEmpty())
                key.extrema = intern(it.barExtremaPlacement.trimmed().toLower());
            else
                key.valueKey = std::isfinite(it.value) ? qint64(std::llround(it.value * 1000000.0)) : qint64(2147483647);
            // Tests the sign bit, so an offset of -0.0 counts as the negative side and a plain 0
            // as the positive one.
            const double dir = std::signbit(it.yOffsetPx) ? -1.0 : 1.0;
            key.direction = int(dir);
            Item li;
            li.itemIndex = i;
            li.key = key;
            li.direction = dir;
            li.yOffsetPx = it.yOffsetPx;
            li.halfExtent = BackTestChartVisualSceneBuilder::estimateTextShapeHalfExtentPx(it);
            e.items.push_back(li);
        }
    }

    // Blocks per node, nearest first, each later block pushed 5 px past the previous ones; a slot held by one
    // node keeps its markers where they are.
    static void layOut(std::vector<Member>& members)
    {
        // Old shifts are dropped first. If the slot no longer needs stacking, its markers return
        // to their own offsets.
        for (Member& m : members) {
            m.entry->items[m.item].stacked.reset();
            m.entry->rewrite = true;
        }
        if (members.size() < 2)
            return;
        // Decided by node id rather than by entry, so entries with equal ids form one block and
        // are not pushed apart.
        const bool several = std::any_of(members.begin(), members.end(),
                                         [&](const Member& m) { return m.entry->nodeId != members.front().entry->nodeId; });
        if (!several)
            return;
        struct Block
        {
            QString nodeId;
            std::vector<Item*> items;
            double minStart = 0;
            double maxEnd = 0;
        };
        // The blocks point at items inside the entries; that holds because no items are added or
        // removed during layout.
        std::map<QString, Block> byNode;
        for (Member& m : members) {
            Item& li = m.entry->items[m.item];
            Block& b = byNode[m.entry->nodeId];
            if (b.items.empty()) {
                b.nodeId = m.entry->nodeId;
                b.minStart = li.start();
                b.maxEnd = li.end();
            } else {
                b.minStart = std::min(b.minStart, li.start());
                b.maxEnd = std::max(b.maxEnd, li.end());
            }
            b.items.push_back(&li);
        }
        std::vector<Block*> blocks;
        for (auto& [id, b] : byNode)
            blocks.push_back(&b);
        // The id breaks ties, so equal starts give the same order however the members came in.
        std::stable_sort(blocks.begin(), blocks.end(), [](const Block* a, const Block* b) {
            if (a->minStart != b->minStart)
                return a->minStart < b->minStart;
            return a->nodeId < b->nodeId;
        });
        std::optional<double> farEdge;
        for (Block* b : blocks) {
            // With blocks at 6..18 and 7..17, the first stays and the second moves by 18 + 5 - 7 =
            // 16 to 23..33. A block that already starts at least 5 px past the edge is not moved.
            const double shift = farEdge ? std::max(0.0, *farEdge + 5 - b->minStart) : 0.0;
            // The shift is added along the direction and the sign put back: -12 moved by 16
            // becomes -28.
            for (Item* li : b->items)
                li->stacked = li->direction * (li->yOffsetPx * li->direction + shift);
            farEdge = b->maxEnd + shift;
        }
    }

    // The entry's stacked node laid out again; the one it had when its markers sit where they did. True when
    // the node is another one.
    static bool refresh(Entry& e)
    {
        QixVisualNodePtr next = rewritten(e);
        e.rewrite = false;
        // Both nodes are shifted copies of the same input, so only the offsets can differ. Keeping
        // the old copy when they match leaves the node's address unchanged for the caller.
        if (e.output && next != e.input && e.output != e.input) {
            const auto& a = *static_cast<const QixVisualTextShapeNode&>(*next).items;
            const auto& b = *static_cast<const QixVisualTextShapeNode&>(*e.output).items;
            bool same = a.size() == b.size();
            for (std::size_t i = 0; same && i < a.size(); ++i)
                same = a[i].yOffsetPx == b[i].yOffsetPx;
            if (same)
                return false;
        }
        // This is the case where no marker is shifted, now or before: both are the input itself.
        if (next == e.output)
            return false;
        e.output = std::move(next);
        return true;
    }

    // Brings the slots found on the candles up to these candles (see stack()); false when everything was
    // dropped.
    bool syncCandles(const KLineList& candles, QSet<GroupKey>& dirty)
    {
        // Compares counts and end bars rather than every candle, so an unchanged history is
        // recognised at once.
        std::vector<qint64>& times = candleTimes;
        const qsizetype common = std::min<qsizetype>(qsizetype(times.size()), candles.size());
        const bool same = qsizetype(times.size()) == candles.size()
            && (common == 0 || (times.front() == candles.front().timestamp && times.back() == candles.back().timestamp));
        if (same)
            return true;
        // The part common to both lists is taken as unchanged when its first and last bars match.
        // Going from bars 100, 200, 300 to a list that runs on to 500 keeps all slots settled up
        // to 300.
        const bool kept = common > 0 && times.front() == candles.front().timestamp
            && times[std::size_t(common - 1)] == candles[common - 1].timestamp;
        bool ok = true;
        if (kept) {
            const qint64 settled = times[std::size_t(common - 1)];
            // Collected before anything is changed, because detaching and attaching alter the very
            // index this loop walks.
            std::vector<Entry*> later;
            for (auto it = byTime.upper_bound(settled); it != byTime.end(); ++it)
                later.push_back(it->second);
            for (Entry* entry : later) {
                detach(*entry, dirty);
                attach(*entry, candles, dirty);
            }
            times.resize(std::size_t(common));
        } else {
            // Dropping everything matters only if there was something to lose; an empty stacker
            // simply starts on the new candles.
            ok = entries.empty();
            clear();
        }
        for (qsizetype i = qsizetype(times.size()); i < candles.size(); ++i)
            times.push_back(candles[i].timestamp);
        return ok;
    }

    // Copies on demand: the list is duplicated at the first marker that really moves, and a node
    // without any gets its own input pointer back, which refresh() relies on to tell the two cases
    // apart.
    static QixVisualNodePtr rewritten(const Entry& e)
    {
        const auto& ts = static_cast<const QixVisualTextShapeNode&>(*e.input);
        std::shared_ptr<std::vector<QixVisualTextShapeItem>> moved;
        for (const Item& li : e.items) {
            if (!li.stacked || li.itemIndex >= ts.items->size())
                continue;
            const double current = (*ts.items)[li.itemIndex].yOffsetPx;
            if (current == *li.stacked && !std::isnan(*li.stacked))
                continue;
            if (!moved)
                moved = std::make_shared<std::vector<QixVisualTextShapeItem>>(*ts.items);
            (*moved)[li.itemIndex].yOffsetPx = *li.stacked;
        }
        if (!moved)
            return e.input;
        auto copy = std::make_shared<QixVisualTextShapeNode>(ts);
        copy->items = moved;
        return copy;
    }
};

BackTestTextShapeStacker::BackTestTextShapeStacker()
    : d(std::make_unique<Impl>())
{
}

// Defined here because destroying the unique_ptr needs the full type of Impl.
BackTestTextShapeStacker::~BackTestTextShapeStacker() = default;

void BackTestTextShapeStacker::clear()
{
    d->clear();
}

// Takes the complete list of markers and returns one node per marker in the same order, the input
// itself where nothing moved. Since the list is complete, it does not matter if syncCandles() had
// to drop everything: all nodes are attached again below. A tag is stored for each position that
// has one.
std::vector<QixVisualNodePtr> BackTestTextShapeStacker::stack(const std::vector<QixVisualNodePtr>& markers,
                                                              const KLineList& candles, const std::vector<int>* tags)
{
    QSet<GroupKey> dirty;
    // Slots of markers anchored by time depend on the candles. When the candles are still those the slots
    // were found on up to some bar (candles added or cut at the end), only markers anchored after that bar
    // look for theirs again; any other change lays everything out anew.
    d->syncCandles(candles, dirty);
    const quint64 gen = ++d->generation;
    std::vector<Impl::Entry*> order;
    order.reserve(markers.size());
    std::size_t distinct = 0;
    // The list mostly keeps its order between calls: each marker is first looked for right after the last one
    // found in the last call's list.
    std::size_t expected = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const void* key = markers[i].get();
        // A correct guess saves the hash lookup; a wrong one only costs the comparison.
        Impl::Entry* e = expected < d->lastInputs.size() && d->lastInputs[expected] == key ? d->lastEntries[expected] : nullptr;
        if (!e) {
            auto found = d->entries.find(key);
            if (found == d->entries.end()) {
                auto fresh = std::make_unique<Impl::Entry>();
                fresh->input = markers[i];
                d->attach(*fresh, candles, dirty);
                found = d->entries.emplace(key, std::move(fresh)).first;
            }
            e = found->second.get();
        }
        expected = e->lastPos + 1;
        // A node listed twice counts once, so distinct can be compared with the number of entries.
        if (e->seen != gen) {
            e->seen = gen;
            ++distinct;
        }
        order.push_back(e);
    }
    // Most markers gone (a seek back): laying out what is left afresh is cheaper than taking the rest out.
    if (distinct * 2 < d->entries.size()) {
        // With 10 entries of which 4 are still listed, 8 is less than 10 and all is rebuilt. The
        // nested call finds only listed entries, so it cannot end up here again.
        d->clear();
        return stack(markers, candles, tags);
    }
    // Markers gone since the last call leave their slots.
    if (distinct != d->entries.size()) {
        for (auto it = d->entries.begin(); it != d->entries.end();) {
            Impl::Entry* e = it->second.get();
            if (e->seen == gen) {
                ++it;
                continue;
            }
            // Detached before it is erased, or the groups would keep pointers to a deleted entry.
            d->detach(*e, dirty);
            it = d->entries.erase(it);
        }
    }
    // Done once all nodes have come and gone, so each touched slot is laid out a single time. A
    // slot whose last marker left is still dirty but has no group any more.
    for (const GroupKey& key : dirty) {
        auto g = d->groups.find(key);
        if (g != d->groups.end())
            Impl::layOut(g.value());
    }
    m_lastRestacked = int(dirty.size());
    std::vector<QixVisualNodePtr> out;
    out.reserve(markers.size());
    for (Impl::Entry* e : order) {
        // Nodes outside the touched slots skip this and return the output of an earlier call.
        if (e->rewrite || !e->output)
            Impl::refresh(*e);
        out.push_back(e->output);
    }
    // Remembered for the lookup guess of the next call. For a node listed twice, the later
    // position is kept.
    d->lastInputs.resize(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        d->lastInputs[i] = markers[i].get();
        order[i]->lastPos = i;
        if (tags && i < tags->size())
            order[i]->tag = (*tags)[i];
    }
    d->lastEntries = std::move(order);
    return out;
}

// Applies single changes without the full list and returns tag and node for those whose result is
// another one. No result means the candles changed too much and all state was dropped; the caller
// then has to go through stack() with every marker. The order of the result means nothing, so
// nodes have to be matched by tag.
std::optional<std::vector<std::pair<int, QixVisualNodePtr>>>
BackTestTextShapeStacker::update(const std::vector<Change>& changes, const KLineList& candles)
{
    QSet<GroupKey> dirty;
    if (!d->syncCandles(candles, dirty))
        return std::nullopt;
    std::vector<Impl::Entry*> came;
    for (const Change& c : changes) {
        // A node that leaves without being known here is ignored. Removal comes before the
        // arrival, so a replacement never stacks against the node it replaces.
        if (c.from) {
            const auto it = d->entries.find(c.from.get());
            if (it != d->entries.end()) {
                d->detach(*it->second, dirty);
                d->entries.erase(it);
            }
        }
        if (c.to) {
            auto found = d->entries.find(c.to.get());
            if (found == d->entries.end()) {
                auto fresh = std::make_unique<Impl::Entry>();
                fresh->input = c.to;
                d->attach(*fresh, candles, dirty);
                found = d->entries.emplace(c.to.get(), std::move(fresh)).first;
            }
            found->second->tag = c.tag;
            // Reported as it comes, even when it was known already.
            found->second->output.reset();
            came.push_back(found->second.get());
        }
    }
    // The list order of the last stack() call no longer holds.
    d->lastInputs.clear();
    d->lastEntries.clear();
    std::vector<Impl::Entry*> touched = came;
    for (const GroupKey& key : dirty) {
        auto g = d->groups.find(key);
        if (g == d->groups.end())
            continue;
        // Layout flags every member of the slot, so neighbours of a changed node are looked at
        // too; refresh() then filters out those that did not move.
        Impl::layOut(g.value());
        for (const Impl::Member& m : g.value())
            touched.push_back(m.entry);
    }
    m_lastRestacked = int(dirty.size());
    // Sorted by address just to remove duplicates, as a node can be touched through several slots.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::vector<std::pair<int, QixVisualNodePtr>> out;
    for (Impl::Entry* e : touched)
        if ((e->rewrite || !e->output) && Impl::refresh(*e))
            out.emplace_back(e->tag, e->output);
    return out;
}

// A single pass over a whole scene with a stacker that is thrown away afterwards, so nothing
// carries over to the next build.
std::vector<QixVisualLayer> BackTestChartVisualSceneBuilder::normalizeTextShapeScene(std::vector<QixVisualLayer> layers,
                                                                                     const KLineList& candles)
{
    std::vector<QixVisualNodePtr> markers;
    for (const QixVisualLayer& layer : layers)
        for (const QixVisualNodePtr& node : layer.nodes)
            if (node && node->kind() == QixVisualNodeKind::textShape)
                markers.push_back(node);
    // Blocks are formed per node, so a lone marker node has nothing to be pushed away from.
    if (markers.size() < 2)
        return layers;
    BackTestTextShapeStacker stacker;
    const std::vector<QixVisualNodePtr> stacked = stacker.stack(markers, candles);
    // Walks the layers in the same order and with the same condition as the collecting loop. The
    // two must stay alike, or results would land on the wrong nodes.
    std::size_t next = 0;
    for (QixVisualLayer& layer : layers)
        for (QixVisualNodePtr& node : layer.nodes)
            if (node && node->kind() == QixVisualNodeKind::textShape)
                node = stacked[next++];
    return layers;
}

// A scene that is not a JSON object is treated as one without layers and gives an empty result.
QixVisualScene BackTestChartVisualSceneBuilder::build(const Json& scene, const KLineList& candles,
                                                      BackTestChartVisualSceneBuildCache* cache, bool preferIndexAnchors,
                                                      const BackTestSceneBuildInput& input)
{
    static const JsonObject empty;
    return buildFrom(scene.is_object() ? scene.get_object() : empty, candles, cache, preferIndexAnchors, input);
}

// Converts one node under the list keys of its layer and gives null for an unknown kind. No
// stacking happens here: text shapes keep their own offsets until a caller runs them through a
// stacker.
QixVisualNodePtr BackTestChartVisualSceneBuilder::buildSingleNode(const JsonObject& node, const QString& layerId,
                                                                 const KLineList& candles,
                                                                 BackTestChartVisualSceneBuildCache* cache,
                                                                 bool preferIndexAnchors, const BackTestSceneBuildInput& input)
{
    const BuildContext ctx{candles, cache, preferIndexAnchors, input};
    return buildNode(node, layerId, ctx);
}

QixVisualScene BackTestChartVisualSceneBuilder::buildFrom(const JsonObject& scene, const KLineList& candles,
                                                          BackTestChartVisualSceneBuildCache* cache,
                                                          bool preferIndexAnchors, const BackTestSceneBuildInput& input)
{
    const BuildContext ctx{candles, cache, preferIndexAnchors, input};
    std::vector<QixVisualLayer> layers;
    const Json& raw = at(scene, "layers");
    if (raw.is_array())
        for (const Json& l : raw.get_array())
            if (l.is_object())
                layers.push_back(buildLayer(l.get_object(), ctx));
    QixVisualScene out;
    // Only after all layers are built, since a marker may have to give way to one in another
    // layer.
    out.layers = normalizeTextShapeScene(std::move(layers), candles);
    return out;
}

} // namespace morvi
