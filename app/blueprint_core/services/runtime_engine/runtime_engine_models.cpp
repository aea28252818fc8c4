/*
 * Holds the run state as two hash maps with disjoint keys, one of JSON values and one of typed
 * number lists, and turns the run's records to and from JSON. Writes go through set(), setShared()
 * or setSeries(), which renew the stamp and log the key, drop any value of the other kind under
 * that key and update the sorted prefix lists. Reads try the JSON map first, then the typed lists,
 * whose JSON form is built on first demand. A generation number tells whether a remembered map
 * slot may still be used, so code that moves or adds entries must renew it. The JSON readers take
 * absent or null fields as defaults but refuse a number, list or map field of the wrong kind.
 */
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>
#include <cmath>

#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "global/json_identity.h"

namespace morvi {

using namespace blueprint_runtime;

// ---- state ----

BlueprintRuntimeSeries::BlueprintRuntimeSeries(std::shared_ptr<const std::vector<double>> values, std::shared_ptr<const Json> read)
    : m_doubles(values ? std::move(values) : std::make_shared<const std::vector<double>>())
{
    // An empty list counts as kept, since none_of() is true when there is nothing to test. A null
    // pointer was turned into an empty list above, so exactly one of m_doubles and m_ints is set,
    // which json() relies on.
    m_kept = std::none_of(m_doubles->begin(), m_doubles->end(), [](double d) { return std::isnan(d); });
    // Storing the ready list through m_once uses up the flag, so json() later returns it and
    // builds nothing.
    if (read)
        std::call_once(m_once, [&] { m_json = std::move(read); });
}

BlueprintRuntimeSeries::BlueprintRuntimeSeries(std::shared_ptr<const std::vector<qint64>> values, std::shared_ptr<const Json> read)
    : m_ints(values ? std::move(values) : std::make_shared<const std::vector<qint64>>())
{
    // One negative integer is enough to clear m_kept; zero is allowed.
    m_kept = std::none_of(m_ints->begin(), m_ints->end(), [](qint64 i) { return i < 0; });
    if (read)
        std::call_once(m_once, [&] { m_json = std::move(read); });
}

const std::shared_ptr<const Json>& BlueprintRuntimeSeries::json() const
{
    // Several states, possibly on different threads, may share one series. call_once lets one
    // reader build the list while others wait, and makes m_json unchanging afterwards, so it can
    // be returned by reference.
    std::call_once(m_once, [this] {
        JsonArray a;
        if (m_doubles) {
            a.reserve(m_doubles->size());
            for (double d : *m_doubles)
                a.emplace_back(d);
        } else {
            a.reserve(m_ints->size());
            for (qint64 i : *m_ints)
                a.emplace_back(std::int64_t(i));
        }
        m_json = std::make_shared<const Json>(std::move(a));
    });
    return m_json;
}

const Json* BlueprintRuntimeState::find(const QString& key) const
{
    // The pointer returned belongs to the state or its series and is good only until the key is
    // written or removed; shared() gives one that keeps the value alive.
    const auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return it.value().get();
    // Most states without typed lists would hash the key a second time for nothing.
    if (m_series.isEmpty())
        return nullptr;
    const auto s = m_series.constFind(key);
    return s == m_series.cend() ? nullptr : s.value()->json().get();
}

const Json& BlueprintRuntimeState::value(const QString& key) const
{
    // An absent key and a JSON null look the same here; use find() or contains() to tell them
    // apart.
    const Json* v = find(key);
    return v ? *v : nullJson();
}

const Json& BlueprintRuntimeState::noValue()
{
    return nullJson();
}

const Json& BlueprintRuntimeState::valueFound(const QString& key, ReadPlace& place) const
{
    // Clearing first leaves generation 0, which the inline value() never accepts, so any path
    // below that records nothing forces a look-up next time.
    place = {};
    const auto it = m_values.constFind(key);
    if (it != m_values.cend()) {
        // A slot is remembered only in a map of this state's own, because a shared map is copied
        // on the next write and its values then live elsewhere.
        if (m_values.isDetached())
            place = {&it.value(), m_generation.value};
        return it.value() ? *it.value() : nullJson();
    }
    if (const Json* v = find(key))
        return *v;  // a typed list's
    // Absence is remembered too: a null slot with the current generation lets the inline value()
    // answer null with no look-up until a key is added. A typed list has returned above, so it is
    // never mistaken for an absent key.
    if (m_values.isDetached())
        place.generation = m_generation.value;
    return nullJson();
}

std::shared_ptr<const Json> BlueprintRuntimeState::shared(const QString& key) const
{
    // The caller shares ownership, so the value outlives a later write to the key. For a typed
    // list this builds the JSON list if nobody has read it yet.
    const auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return it.value();
    const auto s = series(key);
    return s ? s->json() : nullptr;
}

std::shared_ptr<const Json>* BlueprintRuntimeState::sharedSlot(const QString& key)
{
    // The caller may write through the slot unseen, so the change is logged and the stamp renewed
    // before it is handed out, even if the key turns out to be absent.
    logChange(key);
    if (!m_values.isDetached())
        keysChanged();  // the map is copied for this state: its values move
    // This find() is the non-const one, which detaches a shared map; with constFind() a write
    // through the slot would reach the other copies.
    const auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it.value();
}

std::shared_ptr<const Json>* BlueprintRuntimeState::sharedSlotFound(const QString& key, Place& place)
{
    std::shared_ptr<const Json>* slot = sharedSlot(key);
    // The generation is read after sharedSlot(), which may have just renewed it. A null slot is
    // stored as well, but the inline overload looks such a key up again.
    place = {slot, m_generation.value};
    return slot;
}

quint64 BlueprintRuntimeState::Generation::next()
{
    // Each thread counts in a range of its own, taken once per 2^40 values: no value is given twice.
    constexpr quint64 kRange = quint64(1) << 40;
    // The first thread to ask gets 2^40 as its base and returns 2^40 + 1 onwards; the next starts
    // from 2 * 2^40. Relaxed order is enough because only the uniqueness of each range matters,
    // not the order of other memory.
    static std::atomic<quint64> ranges{0};
    thread_local quint64 last = 0;
    // True at the thread's first call (last is 0) and again once its range is used up. Results
    // start above 2^40, which leaves 0 free to mean no generation or no stamp.
    if (last % kRange == 0)
        last = (ranges.fetch_add(1, std::memory_order_relaxed) + 1) * kRange;
    return ++last;
}

namespace {
void noteSorted(QStringList& keys, const QString& key)
{
    // The list must already be sorted. A key found in place is not added again, so callers may
    // note a key on every write, not only on the first.
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    if (at == keys.end() || *at != key)
        keys.insert(at, key);
}

void dropSorted(QStringList& keys, const QString& key)
{
    // Const iterators keep a list shared with a copied state from being detached when the key is
    // not in it.
    const auto at = std::lower_bound(keys.cbegin(), keys.cend(), key);
    if (at != keys.cend() && *at == key)
        keys.erase(at);
}
} // namespace

void BlueprintRuntimeState::notePositionKey(const QString& key)
{
    // The first prefix ends in a dot, the second does not: "position.qty" and "event.barIndex" are
    // both noted, while "positions" is not. dropPositionKey() must test the same prefixes, or
    // removed keys would linger in the lists.
    if (key.startsWith(u"position."))
        noteSorted(m_positionKeys, key);
    else if (key.startsWith(u"event.bar"))
        noteSorted(m_eventBarKeys, key);
}

void BlueprintRuntimeState::dropPositionKey(const QString& key)
{
    if (key.startsWith(u"position."))
        dropSorted(m_positionKeys, key);
    else if (key.startsWith(u"event.bar"))
        dropSorted(m_eventBarKeys, key);
}

void BlueprintRuntimeState::startChangeLog(QStringList spare)
{
    m_logging = true;
    m_logOverflowed = false;
    m_changeLog = std::move(spare);
    // clear() keeps the capacity of an unshared list, so a log handed back as spare needs no new
    // allocation.
    m_changeLog.clear();
}

std::optional<QStringList> BlueprintRuntimeState::takeChangeLog()
{
    // Worked out before the flags are reset on the next line. An empty log means nothing was
    // written, while nullopt means the writes are unknown and the reader must take any key as
    // changed.
    const bool ran = m_logging && !m_logOverflowed;
    m_logging = m_logOverflowed = false;
    QStringList log = std::exchange(m_changeLog, {});
    if (!ran)
        return std::nullopt;
    return log;
}

void BlueprintRuntimeState::logChangeSlow(const QString& key)
{
    // Writes are counted, not distinct keys: a key written twice takes two places. The 65th write
    // overflows the log, which then stays empty until startChangeLog() runs again.
    constexpr qsizetype kLogged = 64;
    if (m_logOverflowed)
        return;
    if (m_changeLog.size() >= kLogged) {
        m_logOverflowed = true;
        m_changeLog.clear();
        return;
    }
    // A log taken leaves an empty list: room for a bar's writes is made once instead of growing key by key.
    if (m_changeLog.capacity() == 0)
        m_changeLog.reserve(16);
    m_changeLog.push_back(key);
}

void BlueprintRuntimeState::setUnlessHeld(const QString& key, Json v)
{
    // A typed list is tested for first, because find() would build its whole JSON list just to
    // compare it. A typed list is therefore replaced even if its values are alike. When the held
    // value matches, neither stamp nor log changes.
    if (!series(key))
        if (const Json* held = find(key); held && identicalJson(*held, v))
            return;
    set(key, std::move(v));
}

void BlueprintRuntimeState::setUnlessHeld(const QString& key, const QString& text)
{
    // The held UTF-8 text is compared with the UTF-16 text directly, so an unchanged string costs
    // no conversion and no allocation.
    if (!series(key))
        if (const Json* held = find(key); held && held->is_string()
            && QAnyStringView::equal(text, QUtf8StringView(held->get_string().data(), qsizetype(held->get_string().size()))))
            return;
    set(key, jstr(text));
}

void BlueprintRuntimeState::setSharedUnlessHeld(const QString& key, std::shared_ptr<const Json> v)
{
    // The same pointer settles the matter without walking the value. Otherwise v is dereferenced
    // for the comparison, so it must not be null when key holds a JSON value.
    if (!series(key))
        if (const Json* held = find(key); held && (held == v.get() || identicalJson(*held, *v)))
            return;
    setShared(key, std::move(v));
}

void BlueprintRuntimeState::set(const QString& key, Json v)
{
    logChange(key);
    // The typed list has to go first: a key held in both maps would be counted twice by size() and
    // listed twice by keys().
    dropSeries(key);
    insertValue(key, std::make_shared<const Json>(std::move(v)));
    notePositionKey(key);
}

void BlueprintRuntimeState::setShared(const QString& key, std::shared_ptr<const Json> v)
{
    // Same steps as set(), but the caller's pointer itself is stored, so a large value is shared
    // instead of copied.
    logChange(key);
    dropSeries(key);
    insertValue(key, std::move(v));
    notePositionKey(key);
}

void BlueprintRuntimeState::setSeries(const QString& key, std::shared_ptr<const BlueprintRuntimeSeries> v)
{
    logChange(key);
    // Renewed without a test, since a JSON value may leave m_values here, and a place that
    // remembered the key as absent must not be used once the list is in.
    keysChanged();
    m_values.remove(key);
    m_series.insert(key, std::move(v));
    notePositionKey(key);
}

bool BlueprintRuntimeState::remove(const QString& key)
{
    // An absent key leaves the state as it is: no write, no copy of a shared map.
    if (!contains(key))
        return false;
    // Only a key that is really there gets this far, so removing an absent one renews no stamp and
    // leaves remembered places usable.
    logChange(key);
    keysChanged();
    // A key lives in one map only, so the JSON map is touched just when no typed list was dropped.
    if (!dropSeries(key))
        m_values.remove(key);
    dropPositionKey(key);
    return true;
}

void BlueprintRuntimeState::insertValue(const QString& key, std::shared_ptr<const Json> v)
{
    // A value replaced in a map of this state's own stays where it was.
    const bool own = m_values.isDetached();
    const qsizetype before = m_values.size();
    m_values.insert(key, std::move(v));
    // Replacing a value in an own map of 5 keys leaves the size at 5 and every slot in place, so
    // remembered places stay good. A sixth key may make the hash move its entries, and so does
    // detaching a shared map, so either renews the generation.
    if (!own || m_values.size() != before)
        keysChanged();
}

bool BlueprintRuntimeState::dropSeries(const QString& key)
{
    // A shared map is copied by remove() even when key is not in it.
    return m_series.contains(key) && m_series.remove(key);
}

QStringList BlueprintRuntimeState::keys() const
{
    // The maps share no key, so joining their key lists gives no duplicates.
    QStringList k = m_values.keys();
    k.append(m_series.keys());
    std::sort(k.begin(), k.end());
    return k;
}

QStringList BlueprintRuntimeState::keysStartingWith(const QString& prefix) const
{
    QStringList k;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        if (it.key().startsWith(prefix))
            k.push_back(it.key());
    for (auto it = m_series.cbegin(); it != m_series.cend(); ++it)
        if (it.key().startsWith(prefix))
            k.push_back(it.key());
    return k;
}

JsonObject BlueprintRuntimeState::toJson() const
{
    JsonObject o;
    o.reserve(std::size_t(size()));
    // shared() serves both kinds, so typed lists are written out as plain JSON arrays and their
    // JSON form stays cached in the series.
    for (const QString& k : keys())
        o.emplace(toStd(k), *shared(k));
    return o;
}

BlueprintRuntimeState BlueprintRuntimeState::fromJson(const JsonObject& json)
{
    BlueprintRuntimeState s;
    // Going through set() rebuilds the sorted prefix lists as well. Number lists come back as
    // JSON, not typed; typeBacktestCandles() can type the candle ones afterwards.
    for (const auto& kv : json)
        s.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), kv.value());
    return s;
}

bool BlueprintRuntimeState::operator==(const BlueprintRuntimeState& o) const
{
    // With equal sizes and unique keys, finding each of this state's keys in the other proves the
    // key sets equal, so one direction is enough. Caches, stamps and change logs take no part.
    if (size() != o.size())
        return false;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const auto other = o.shared(it.key());
        if (!other)
            return false;
        // Copied states mostly share their values, so the pointer test spares most deep
        // comparisons.
        if (other != it.value() && *other != *it.value())
            return false;
    }
    for (auto it = m_series.cbegin(); it != m_series.cend(); ++it) {
        if (const auto other = o.series(it.key())) {
            // Series over the same vector are equal without building JSON. The null tests matter:
            // two integer series both have null doubles() and would otherwise pass as equal.
            if (other == it.value() || (other->doubles() && other->doubles() == it.value()->doubles())
                || (other->ints() && other->ints() == it.value()->ints()))
                continue;
        }
        // Falls back to comparing as JSON, so a typed list equals a JSON list of the same values.
        const auto other = o.shared(it.key());
        if (!other || *other != *it.value()->json())
            return false;
    }
    return true;
}

void setBacktestCandles(BlueprintRuntimeState& state, const QString& symbol, BlueprintBacktestCandles candles)
{
    // Takes the vector by reference and moves it out, which is fine as candles was passed by
    // value; each vector can be used only once.
    auto doubles = [](std::vector<double>& v) {
        return std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<double>>(std::move(v)));
    };
    // Made once and stored under two keys below. A second doubles(candles.close) would find the
    // vector already emptied.
    const auto close = doubles(candles.close);
    state.setSeries(QStringLiteral("backtest.open.") + symbol, doubles(candles.open));
    state.setSeries(QStringLiteral("backtest.high.") + symbol, doubles(candles.high));
    state.setSeries(QStringLiteral("backtest.low.") + symbol, doubles(candles.low));
    state.setSeries(QStringLiteral("backtest.close.") + symbol, close);
    state.setSeries(QStringLiteral("backtest.series.") + symbol, close);
    state.setSeries(QStringLiteral("backtest.volume.") + symbol, doubles(candles.volume));
    state.setSeries(QStringLiteral("backtest.time.") + symbol,
                    std::make_shared<const BlueprintRuntimeSeries>(
                        std::make_shared<const std::vector<qint64>>(std::move(candles.time))));
}

namespace {

// A list's elements read as T, or null when one is of another kind.
template <typename T, typename Is, typename Get>
std::shared_ptr<std::vector<T>> elementsOf(const JsonArray& a, Is is, Get get)
{
    // Sized up front and filled through a raw pointer. The first element of another kind discards
    // the whole list, so no half-typed list gets out; an empty array gives an empty vector, not
    // null.
    auto values = std::make_shared<std::vector<T>>(a.size());
    T* out = values->data();
    for (const Json& e : a) {
        if (!is(e))
            return nullptr;
        *out++ = get(e);
    }
    return values;
}

} // namespace

void typeBacktestCandles(BlueprintRuntimeState& state)
{
    static const QString kPrefixes[] = {QStringLiteral("backtest.open."),   QStringLiteral("backtest.high."),
                                        QStringLiteral("backtest.low."),    QStringLiteral("backtest.close."),
                                        QStringLiteral("backtest.series."), QStringLiteral("backtest.volume.")};
    static const QString kTime = QStringLiteral("backtest.time.");
    // Lists of the very same doubles share one typed list (the closes are also the series). The JSON list a typed
    // list was made of is let go: the typed list makes the same list again if one reads it as JSON, and until then
    // a long run's candles are held once, typed, instead of twice.
    std::vector<std::shared_ptr<const BlueprintRuntimeSeries>> made;
    // Compares bit patterns, not values: 0.0 and -0.0 count as different, and a NaN matches a NaN
    // of the same bits. Sharing a list thus never changes a value read back.
    const auto holds = [](const JsonArray& a, const std::vector<double>& d) {
        if (a.size() != d.size())
            return false;
        for (std::size_t i = 0; i < d.size(); ++i)
            if (!a[i].is_double() || std::bit_cast<std::uint64_t>(a[i].get_double()) != std::bit_cast<std::uint64_t>(d[i]))
                return false;
        return true;
    };
    // keysStartingWith() returns its own list of keys, so setSeries() may change the maps during
    // the loop.
    for (const QString& key : state.keysStartingWith(QStringLiteral("backtest."))) {
        const bool times = key.startsWith(kTime);
        if (!times && std::none_of(std::begin(kPrefixes), std::end(kPrefixes), [&](const QString& p) { return key.startsWith(p); }))
            continue;
        // Already typed, so running this again on the same state costs little and changes nothing.
        if (state.series(key))
            continue;
        // v keeps the JSON array alive while setSeries() takes it out of the map; the reference a
        // below depends on that.
        std::shared_ptr<const Json> v = state.shared(key);
        if (!v || !v->is_array())
            continue;
        const JsonArray& a = v->get_array();
        // Times are typed only if every element is a signed 64-bit integer; a single 1.5 leaves
        // the list as JSON.
        if (times) {
            if (auto values = elementsOf<qint64>(
                    a, [](const Json& e) { return e.is_int64(); }, [](const Json& e) { return e.get_int64(); }))
                state.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(std::shared_ptr<const std::vector<qint64>>(std::move(values))));
            continue;
        }
        if (const auto same = std::find_if(made.begin(), made.end(), [&](const auto& m) { return holds(a, *m->doubles()); });
            same != made.end()) {
            // A new series around the same vector: the numbers are held once, but each series
            // makes its own JSON list if read that way.
            state.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>((*same)->doubles()));
            continue;
        }
        // Integers are not converted: [100.5, 101] with 101 stored as an integer stays JSON, since
        // as doubles it would read back as another kind.
        auto values = elementsOf<double>(
            a, [](const Json& e) { return e.is_double(); }, [](const Json& e) { return e.get_double(); });
        if (!values)
            continue;
        made.push_back(std::make_shared<const BlueprintRuntimeSeries>(std::shared_ptr<const std::vector<double>>(std::move(values))));
        state.setSeries(key, made.back());
    }
}

// ---- strict readers ----
namespace {

bool isNumber(const Json& v)
{
    return v.is_int64() || v.is_uint64() || v.is_double();
}

// The caller must have checked isNumber() first, as anything not a double or signed integer is
// read as unsigned. Integers beyond 2^53 may be rounded.
double numberOf(const Json& v)
{
    return v.is_double() ? v.get_double() : v.is_int64() ? double(v.get_int64()) : double(v.get_uint64());
}

std::optional<double> strictNumber(const JsonObject& o, std::string_view key, double fallback, QString* error,
                                   bool* failed)
{
    const Json* v = o.if_contains(key);
    // Absent and null both mean the fallback and are no failure.
    if (!v || v->is_null())
        return fallback;
    if (!isNumber(*v)) {
        // failed is only ever set, never cleared, so one flag can gather a run of reads. error is
        // overwritten each time, so it names the last wrong field.
        if (error)
            *error = QStringLiteral("\"%1\" is not a number").arg(QString::fromUtf8(key.data(), qsizetype(key.size())));
        *failed = true;
        return std::nullopt;
    }
    return numberOf(*v);
}

QString textField(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v ? textOf(*v) : QString();
}

} // namespace

JsonObject BlueprintRuntimeOrderIntent::toJson() const
{
    JsonObject o;
    // One slot for each field written below; keep the number in step when a field is added.
    o.reserve(13);
    o.emplace("intentId", jstr(intentId));
    o.emplace("sourceNodeId", jstr(sourceNodeId));
    o.emplace("symbol", jstr(symbol));
    o.emplace("side", jstr(side));
    o.emplace("qty", qty);
    o.emplace("requestedPrice", requestedPrice);
    o.emplace("fillPrice", fillPrice);
    o.emplace("orderType", jstr(orderType));
    o.emplace("status", jstr(status));
    o.emplace("reason", jstr(reason));
    o.emplace("realizedPnl", realizedPnl);
    o.emplace("fee", fee);
    o.emplace("extra", extra);
    return o;
}

std::optional<BlueprintRuntimeOrderIntent> BlueprintRuntimeOrderIntent::fromJson(const JsonObject& json, QString* error)
{
    BlueprintRuntimeOrderIntent r;
    bool failed = false;
    r.intentId = textField(json, "intentId");
    r.sourceNodeId = textField(json, "sourceNodeId");
    r.symbol = textField(json, "symbol");
    r.side = textField(json, "side");
    r.orderType = textField(json, "orderType");
    r.status = textField(json, "status");
    r.reason = textField(json, "reason");
    // value_or(0) only fills in after a failed read; failed then makes the whole result nullopt,
    // so that 0 never reaches the caller.
    r.qty = strictNumber(json, "qty", 0, error, &failed).value_or(0);
    r.requestedPrice = strictNumber(json, "requestedPrice", 0, error, &failed).value_or(0);
    r.fillPrice = strictNumber(json, "fillPrice", 0, error, &failed).value_or(0);
    r.realizedPnl = strictNumber(json, "realizedPnl", 0, error, &failed).value_or(0);
    r.fee = strictNumber(json, "fee", 0, error, &failed).value_or(0);
    if (const Json* e = json.if_contains("extra"); e && !e->is_null()) {
        if (!e->is_object()) {
            if (error)
                *error = QStringLiteral("\"extra\" is not a map");
            return std::nullopt;
        }
        r.extra = e->get_object();
    }
    if (failed)
        return std::nullopt;
    return r;
}

JsonObject BlueprintRuntimeDiagnostic::toJson() const
{
    return JsonObject{{"level", jstr(level)}, {"message", jstr(message)}};
}

BlueprintRuntimeDiagnostic BlueprintRuntimeDiagnostic::fromJson(const JsonObject& json)
{
    return {textField(json, "level"), textField(json, "message")};
}

JsonObject BlueprintRuntimeNodeTrace::toJson() const
{
    JsonObject o;
    o.reserve(12);
    o.emplace("nodeId", jstr(nodeId));
    o.emplace("nodeName", jstr(nodeName));
    o.emplace("schemaId", jstr(schemaId));
    o.emplace("category", jstr(category));
    o.emplace("phase", jstr(phase));
    o.emplace("eventActive", eventActive);
    o.emplace("elapsedUs", elapsedUs);
    // An unset condition is written as null, which keeps "not evaluated to a value" apart from
    // false.
    o.emplace("conditionMatched", conditionMatched ? Json(*conditionMatched) : Json());
    o.emplace("emittedIntent", emittedIntent);
    o.emplace("sideEffectTriggered", sideEffectTriggered);
    o.emplace("inputs", inputs);
    o.emplace("outputs", outputs);
    return o;
}

std::optional<BlueprintRuntimeNodeTrace> BlueprintRuntimeNodeTrace::fromJson(const JsonObject& json, QString* error)
{
    BlueprintRuntimeNodeTrace t;
    t.nodeId = textField(json, "nodeId");
    t.nodeName = textField(json, "nodeName");
    t.schemaId = textField(json, "schemaId");
    t.category = textField(json, "category");
    t.phase = textField(json, "phase");
    // Only a JSON true counts. A missing flag, 1 or "true" reads as false and raises no error,
    // unlike the strict number fields.
    auto isTrue = [&](std::string_view k) {
        const Json* v = json.if_contains(k);
        return v && v->is_bool() && v->get_bool();
    };
    t.eventActive = isTrue("eventActive");
    t.emittedIntent = isTrue("emittedIntent");
    t.sideEffectTriggered = isTrue("sideEffectTriggered");
    bool failed = false;
    // Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
    t.elapsedUs = qint64(std::trunc(strictNumber(json, "elapsedUs", 0, error, &failed).value_or(0)));
    if (failed)
        return std::nullopt;
    if (const Json* c = json.if_contains("conditionMatched"))
        t.conditionMatched = toNullableBool(*c);
    // Both maps follow one rule: absent or null leaves the target empty, any other non-map refuses
    // the whole trace.
    for (auto [key, target] : {std::pair{"inputs", &t.inputs}, std::pair{"outputs", &t.outputs}}) {
        if (const Json* v = json.if_contains(key); v && !v->is_null()) {
            if (!v->is_object()) {
                if (error)
                    *error = QStringLiteral("\"%1\" is not a map").arg(QLatin1String(key));
                return std::nullopt;
            }
            *target = v->get_object();
        }
    }
    return t;
}

JsonObject BlueprintRuntimeExecuteResult::toJson(bool includeRuntimeState) const
{
    JsonObject o;
    o.emplace("timeMs", timeMs);
    o.emplace("barIndex", barIndex);
    o.emplace("trigger", jstr(trigger));
    JsonArray intents;
    for (const auto& i : orderIntents)
        intents.emplace_back(i.toJson());
    o.emplace("orderIntents", std::move(intents));
    o.emplace("estimatedPnlDelta", estimatedPnlDelta);
    o.emplace("estimatedDrawdown", estimatedDrawdown);
    o.emplace("estimatedWinRate", estimatedWinRate);
    JsonArray diags;
    for (const auto& d : diagnostics)
        diags.emplace_back(d.toJson());
    o.emplace("diagnostics", std::move(diags));
    JsonArray traces;
    for (const auto& t : nodeTraces)
        traces.emplace_back(t.toJson());
    o.emplace("nodeTraces", std::move(traces));
    // Without the state the output still reads back through fromJson(), which then leaves
    // nextRuntimeState empty.
    if (includeRuntimeState)
        o.emplace("nextRuntimeState", nextRuntimeState.toJson());
    return o;
}

std::optional<BlueprintRuntimeExecuteResult> BlueprintRuntimeExecuteResult::fromJson(const JsonObject& json,
                                                                                     QString* error)
{
    BlueprintRuntimeExecuteResult r;
    // Returns false only for a present value that is not a list. For an absent or null one it
    // returns true and leaves *out null, which is why each pointer is tested before its loop.
    auto list = [&](std::string_view key, const JsonArray** out) {
        const Json* v = json.if_contains(key);
        if (!v || v->is_null())
            return true;
        if (!v->is_array()) {
            if (error)
                *error = QStringLiteral("\"%1\" is not a list").arg(QString::fromUtf8(key.data(), qsizetype(key.size())));
            return false;
        }
        *out = &v->get_array();
        return true;
    };
    const JsonArray* intents = nullptr;
    const JsonArray* diags = nullptr;
    const JsonArray* traces = nullptr;
    if (!list("orderIntents", &intents) || !list("diagnostics", &diags) || !list("nodeTraces", &traces))
        return std::nullopt;
    if (intents)
        for (const Json& e : *intents) {
            // An entry that is no map is skipped, but a map with a wrong field refuses the whole
            // result.
            if (!e.is_object())
                continue;
            auto i = BlueprintRuntimeOrderIntent::fromJson(e.get_object(), error);
            if (!i)
                return std::nullopt;
            r.orderIntents.push_back(std::move(*i));
        }
    if (diags)
        for (const Json& e : *diags)
            if (e.is_object())
                r.diagnostics.push_back(BlueprintRuntimeDiagnostic::fromJson(e.get_object()));
    if (traces)
        for (const Json& e : *traces) {
            if (!e.is_object())
                continue;
            auto t = BlueprintRuntimeNodeTrace::fromJson(e.get_object(), error);
            if (!t)
                return std::nullopt;
            r.nodeTraces.push_back(std::move(*t));
        }
    bool failed = false;
    r.timeMs = qint64(std::trunc(strictNumber(json, "timeMs", 0, error, &failed).value_or(0)));
    // The default is -1, not 0, because 0 is a usable index; it matches the member's own initial
    // value.
    r.barIndex = qint64(std::trunc(strictNumber(json, "barIndex", -1, error, &failed).value_or(-1)));
    r.trigger = textField(json, "trigger");
    r.estimatedPnlDelta = strictNumber(json, "estimatedPnlDelta", 0, error, &failed).value_or(0);
    r.estimatedDrawdown = strictNumber(json, "estimatedDrawdown", 0, error, &failed).value_or(0);
    r.estimatedWinRate = strictNumber(json, "estimatedWinRate", 0, error, &failed).value_or(0);
    // Checked before the state is read, so a result with a wrong number does not pay for parsing
    // what may be a large map.
    if (failed)
        return std::nullopt;
    if (const Json* s = json.if_contains("nextRuntimeState"); s && !s->is_null()) {
        if (!s->is_object()) {
            if (error)
                *error = QStringLiteral("\"nextRuntimeState\" is not a map");
            return std::nullopt;
        }
        r.nextRuntimeState = BlueprintRuntimeState::fromJson(s->get_object());
    }
    return r;
}

QString BlueprintRuntimeMarketSnapshot::ohlcvKey(const QString& symbol, const QString& interval, qint64 limit)
{
    // Case is evened out so that different spellings meet in one entry: "btcusdt", "1H" and 200
    // give "BTCUSDT|1h|200". Spaces are not trimmed, and the limit is part of the key, so 200 and
    // 500 candles are separate entries.
    return symbol.toUpper() + u'|' + interval.toLower() + u'|' + QString::number(limit);
}

} // namespace morvi
