/*
 * Keeps order rows grouped by account in buckets, each sorted with the newest time first, and
 * answers look-ups through indexes built the first time an account is asked about. A rewrite takes
 * the row's old filing out, changes the row, works out its keys and flags again and files it anew;
 * a row whose time changed is then placed again. Row ids survive such rewrites, while the merged
 * view over the accounts is rebuilt on the first read after a change. The step order matters:
 * unfiling relies on the keys stored by the last description, and listeners are told once the
 * writes are finished. The indexes narrow a search to candidates, and the identity tests decide
 * among them, except that findSameOrder takes a shared order key as a match by itself.
 */
#include "common/services/order/order_row_list.h"

#include <algorithm>
#include <array>
#include <limits>
#include <queue>

#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// An id field as the exchanges' own readers give it: strings trimmed, numbers to 17 digits.
QString idTextOf(const OrderRow& row, std::string_view key)
{
    // Integers are printed exactly; a double gets 17 significant digits, enough to tell two
    // different doubles apart (0.1 reads as "0.10000000000000001"). A null, an array or an object
    // gives the same empty text as a missing field.
    const Json* v = R::get(row, key);
    if (!v)
        return {};
    switch (v->kind()) {
    case boost::json::kind::string: return fromJsonString(v->get_string()).trimmed();
    case boost::json::kind::int64: return QString::number(v->get_int64());
    case boost::json::kind::uint64: return QString::number(v->get_uint64());
    case boost::json::kind::double_: return QString::number(v->get_double(), 'g', 17);
    case boost::json::kind::bool_: return v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
    }
}

} // namespace

const OrderRowList::Order OrderRowList::AccountRange::s_empty;

OrderRowList::AccountRange::AccountRange(const Bucket* b)
    : m_bucket(b)
{
}

OrderRowList::OrderRowList()
    : m_notifier(std::make_unique<OrderRowListNotifier>())
{
    // The change travels as a signal argument, and Qt can queue such an argument between threads
    // only when its type is registered. The function-local static makes this happen once, however
    // many lists are created.
    static const int registered = qRegisterMetaType<morvi::OrderRowChange>();
    Q_UNUSED(registered);
}

OrderRowList::~OrderRowList() = default;

// --- reading ---

void OrderRowList::ensureView() const
{
    // The view holds pointers into the account maps, so whatever adds, drops or moves a row has to
    // mark it dirty before the next read. A const reader may rebuild it here, so concurrent
    // readers need a lock of their own.
    if (!m_viewDirty)
        return;
    m_viewDirty = false;
    m_view.clear();
    m_view.reserve(m_nodes.size());
    // Each account is in order already: merge them by time, the account written earlier first.
    struct Head
    {
        Order::const_iterator it, end;
        quint64 generation;
    };
    // The priority queue puts the greatest element on top, so the newest time comes out first. On
    // equal times the lower generation wins, which is the account written longer ago.
    auto later = [](const Head& a, const Head& b) {
        const qint64 ta = a.it->first.time;
        const qint64 tb = b.it->first.time;
        if (ta != tb)
            return ta < tb;
        return a.generation > b.generation;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (const auto& [key, b] : m_buckets)
        if (!b->order.empty())
            heads.push(Head{b->order.begin(), b->order.end(), b->generation});
    while (!heads.empty()) {
        Head h = heads.top();
        // Popped first, so that the top of the heap is now the best row of the other accounts.
        // With no other account left the bound is the smallest possible time and the whole rest is
        // taken in one run.
        heads.pop();
        // Take the run of this account's rows that come before any other account's head.
        const qint64 bound = heads.empty() ? std::numeric_limits<qint64>::min() : heads.top().it->first.time;
        const bool tieFirst = heads.empty() || h.generation < heads.top().generation;
        // The first row is taken unconditionally because it was the top of the heap. Example: this
        // account has times 50, 40, 30 and the next head is at 40. Row 50 goes in, row 40 follows
        // only if this account has the lower generation, and row 30 waits for the next turn.
        do {
            m_view.push_back(&h.it->second);
            ++h.it;
        } while (h.it != h.end && (h.it->first.time > bound || (h.it->first.time == bound && tieFirst)));
        if (h.it != h.end)
            heads.push(h);
    }
}

OrderRowList::const_iterator OrderRowList::begin() const
{
    ensureView();
    return const_iterator(m_view.cbegin());
}

OrderRowList::const_iterator OrderRowList::end() const
{
    ensureView();
    return const_iterator(m_view.cend());
}

const OrderRow& OrderRowList::operator[](std::size_t i) const
{
    ensureView();
    return m_view.at(i)->row;
}

OrderRows OrderRowList::rows() const
{
    ensureView();
    OrderRows out;
    out.reserve(m_view.size());
    for (const Node* n : m_view)
        out.push_back(n->row);
    return out;
}

// Null for an id that is not held. The pointer is to the held row itself, so it is valid only
// until that row is removed or its account is replaced.
const OrderRow* OrderRowList::row(RowId id) const
{
    const auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : &it.value()->row;
}

// Never creates an account, and a miss is not remembered. The remembered pointer stays good
// because a bucket is freed only when all of them are dropped, and those places reset it first.
OrderRowList::Bucket* OrderRowList::findBucket(const QString& key) const
{
    // The single-row paths ask for one account several times in a row.
    if (m_lastBucket && m_lastBucket->key == key)
        return m_lastBucket;
    const auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        return nullptr;
    m_lastBucket = it->second.get();
    return m_lastBucket;
}

// Creates the account when it is new. The bucket lives behind a unique_ptr, so its address holds
// while the map around it grows; nodes keep a plain pointer to it.
OrderRowList::Bucket& OrderRowList::bucketFor(const QString& key)
{
    auto& slot = m_buckets[key];
    if (!slot) {
        slot = std::make_unique<Bucket>();
        slot->key = key;
    }
    return *slot;
}

OrderRowList::AccountRange OrderRowList::accountRows(const QString& accountKey) const
{
    return AccountRange(findBucket(accountKey));
}

std::size_t OrderRowList::accountSize(const QString& accountKey) const
{
    const Bucket* b = findBucket(accountKey);
    return b ? b->order.size() : 0;
}

// Reading the counts builds the account's index first. An unknown account gives the default facts,
// and outside an open-order list the counters stay at zero, since describe leaves these flags
// unset there.
OrderRowList::AccountFacts OrderRowList::accountFacts(const QString& accountKey) const
{
    AccountFacts f;
    if (const Bucket* b = indexedBucket(accountKey)) {
        f.rows = int(b->order.size());
        f.dedupPlatformRows = b->dedupPlatformRows;
        f.triggerRows = b->triggerRows;
        f.localRows = b->localRows;
        f.preserveRows = b->preserveRows;
        f.bitgetRows = b->bitgetRows;
    }
    return f;
}

std::vector<const OrderRow*> OrderRowList::rowsWithIdText(const QString& accountKey, const QString& text) const
{
    return rowsWithText(accountKey, text, true);
}

std::vector<const OrderRow*> OrderRowList::rowsWithClientText(const QString& accountKey, const QString& text) const
{
    return rowsWithText(accountKey, text, false);
}

// Rows without the field are filed under the empty text too, so an empty text finds exactly those.
// The match is on the whole trimmed text, and the rows come in filing order, which need not be
// list order.
std::vector<const OrderRow*> OrderRowList::rowsWithText(const QString& accountKey, const QString& text, bool id) const
{
    std::vector<const OrderRow*> out;
    Bucket* b = indexedBucket(accountKey);
    if (!b)
        return out;
    indexTexts(*b);
    const auto& map = id ? b->byIdText : b->byClientText;
    if (const auto it = map.constFind(text); it != map.constEnd())
        for (const Node* n : *it)
            out.push_back(&n->row);
    return out;
}

void OrderRowList::indexTexts(Bucket& b) const
{
    if (b.textIndexed)
        return;
    // From here on describe fills a row's texts and index files them, so the rows already held
    // have to be given both in this same pass. Otherwise unindex would later read texts that were
    // never made.
    b.textIndexed = true;
    for (auto& [k, n] : b.order) {
        n.texts = std::make_unique<Node::IdTexts>(Node::IdTexts{idTextOf(n.row, "orderId"), idTextOf(n.row, "clientOrderId")});
        b.byIdText[n.texts->id].push_back(&n);
        b.byClientText[n.texts->client].push_back(&n);
    }
}

// The protective nodes are kept in filing order, which changes with every rewrite. They are sorted
// by place on each call so that the answer follows the list.
std::vector<const OrderRow*> OrderRowList::protectiveRows(const QString& accountKey) const
{
    std::vector<const OrderRow*> out;
    const Bucket* b = indexedBucket(accountKey);
    if (!b || b->protective.empty())
        return out;
    std::vector<const Node*> nodes(b->protective.begin(), b->protective.end());
    std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* c) { return a->key < c->key; });
    out.reserve(nodes.size());
    for (const Node* n : nodes)
        out.push_back(&n->row);
    return out;
}

namespace {

// Rows sharing the client id are checked with the client-order test itself.
QString clientIndexKey(const OrderRow& row)
{
    // Missing, null and blank client ids all give an empty key, and an empty key is not filed.
    // Without that, every order lacking a client id would become a candidate for every other.
    const Json* v = R::get(row, "clientOrderId");
    if (!v || v->is_null())
        return {};
    return JsonRead::asStr(*v).trimmed();
}

// Picks the row standing highest in the list, whatever order the rows were filed in. The range
// must not be empty, as the end iterator would be dereferenced.
template <class Nodes>
auto firstInOrder(const Nodes& nodes)
{
    return *std::min_element(nodes.begin(), nodes.end(), [](auto* a, auto* b) { return a->key < b->key; });
}

// --- identity index ---
// A row is filed under tagged keys per symbol; a test's candidates are the rows filed under the keys
// it probes. Every row a test can accept is among them (the tests need the platform, the symbol and
// a shared id, a group key or a flag), so checking only those gives the answer of a full scan.

QString sameKey(char16_t tag, const QString& sym, const QString& rest = QString())
{
    // The tag keeps the kinds of key apart and the separator keeps the parts apart. Tag o, BTCUSDT
    // and 123 become "o", "BTCUSDT" and "123" joined by 0x1F, so the same text used as a group key
    // under g cannot meet it. Without a rest the key covers the whole symbol.
    QString k;
    k.reserve(sym.size() + rest.size() + 3);
    k += QChar(tag);
    k += u'\x1f';
    k += sym;
    if (!rest.isEmpty()) {
        k += u'\x1f';
        k += rest;
    }
    return k;
}

void addTokenKeys(QStringList& out, char16_t tag, const QString& sym, const R::TokenSet& tokens)
{
    for (const QString& t : tokens)
        out << sameKey(tag, sym, t);
}

// Decides between the keys s and w. Filing and probing both go through this one test, so the two
// sides agree on what counts as carrying both ids.
bool hasBothHtxIds(const OrderRow& r)
{
    return !R::trimmed(r, "orderId").isEmpty() && !R::trimmed(r, "clientOrderId").isEmpty();
}

// The b keys are filed and probed with this symbol, while the t and a keys use R::symbolKey. Each
// kind must use the same symbol on both sides, or rows that match would never be looked at.
QString bitgetIdentitySymbol(const OrderRow& r)
{
    return R::normSymbol(r, {"symbol", "rawSymbol", "instId"});
}

// The keys of one kind computed last, with the fields they were read from: the pushes of one order
// ask for the same ids several times (look-up, de-duplication check, indexing, its history row),
// and those rows differ only in other fields.
template <std::size_t N>
class KeyMemo
{
public:
    // The list must name every field the compute function reads. A field left out could change
    // without being noticed, and the keys of the previous row would be returned for the new one.
    explicit KeyMemo(const std::array<std::string_view, N>& fields)
        : m_fields(fields)
    {
    }

    template <class Compute>
    QStringList get(const OrderRow& row, Compute compute)
    {
        std::array<const Json*, N> now{};
        bool same = m_valid;
        for (std::size_t i = 0; i < N; ++i) {
            now[i] = R::get(row, m_fields[i]);
            // Presence is compared apart from the value because an absent field is stored as a
            // JSON null. Without the flag, a field that is missing and one that is present but
            // null would count as the same.
            if (same && (bool(now[i]) != m_present[i] || (now[i] && *now[i] != m_values[i])))
                same = false;
        }
        if (same)
            return m_keys;
        // The values are copied rather than pointed at, since the row they came from may be gone
        // by the next call.
        m_keys = compute(row);
        for (std::size_t i = 0; i < N; ++i) {
            m_present[i] = now[i] != nullptr;
            m_values[i] = now[i] ? *now[i] : Json();
        }
        m_valid = true;
        return m_keys;
    }

private:
    std::array<std::string_view, N> m_fields;
    std::array<Json, N> m_values;
    std::array<bool, N> m_present{};
    bool m_valid = false;
    QStringList m_keys;
};

// OKX o (ids) and g (group) keys; the fields are every one the symbol, id and group reads look at.
QStringList okxSameKeys(const OrderRow& row)
{
    // One memo per thread, so no lock is needed. It remembers a single row's fields: alternating
    // between two orders computes the keys each time, while repeated questions about one order do
    // not.
    thread_local KeyMemo<10> memo({"symbol", "rawSymbol", "orderId", "ordId", "clientOrderId", "clOrdId", "algoId",
                                   "clientAlgoId", "algoClOrdId", "groupKey"});
    return memo.get(row, [](const OrderRow& r) {
        QStringList out;
        const QString sym = R::symbolKey(r);
        if (sym.isEmpty())
            return out;
        // Rows are filed once per id token, so two rows sharing just one of their ids still meet.
        // A row without a symbol gets no keys at all and cannot be found this way.
        addTokenKeys(out, u'o', sym, R::resolveOkxOrderIdentityTokens(r));
        if (const QString g = R::resolveOrderGroupKey(r); !g.isEmpty())
            out << sameKey(u'g', sym, g);
        return out;
    });
}

// Bybit y (ids) keys.
QStringList bybitSameKeys(const OrderRow& row)
{
    thread_local KeyMemo<10> memo({"symbol", "rawSymbol", "orderId", "ordId", "clientOrderId", "clOrdId",
                                   "orderLinkId", "algoId", "clientAlgoId", "algoClOrdId"});
    return memo.get(row, [](const OrderRow& r) {
        QStringList out;
        if (const QString sym = R::symbolKey(r); !sym.isEmpty())
            addTokenKeys(out, u'y', sym, R::resolveBybitOrderIdentityTokens(r));
        return out;
    });
}

using ListKeys = OrderRowExchange::ListKeys;

// The keys a row is filed under, by the kind its exchange names: ids and group, o (ids) and g
// (group); ids and signature, h (ids), s (every row of the symbol) and w (rows without both ids);
// ids, y; amend ids and slots, b (ids), t (every row) and a (rows of an optimistic amend).
QStringList ownSameKeys(const OrderRow& r, ListKeys kind)
{
    // Must stay in step with probeKeys: whatever a test can accept has to be filed here under a
    // key that the probe for that test asks for. A key missing on either side makes a real match
    // go unseen, while a key too many only costs an extra test.
    QStringList out;
    switch (kind) {
    case ListKeys::none:
        break;
    case ListKeys::idsAndGroup:
        return okxSameKeys(r);
    case ListKeys::idsAndSignature: {
        const QString sym = R::upperTrimmed(r, "symbol");
        if (sym.isEmpty())
            return out;
        addTokenKeys(out, u'h', sym, R::resolveHtxOrderIdentityTokens(r));
        // Example: a row with an order id but no client id is filed under both s and w, while a
        // row with both ids is filed under s alone.
        out << sameKey(u's', sym);
        if (!hasBothHtxIds(r))
            out << sameKey(u'w', sym);
        break;
    }
    case ListKeys::ids:
        return bybitSameKeys(r);
    case ListKeys::amendIdsAndSlots:
        if (const QString sym = bitgetIdentitySymbol(r); !sym.isEmpty())
            addTokenKeys(out, u'b', sym, R::resolveBitgetAmendIdentityTokens(r));
        if (const QString sym = R::symbolKey(r); !sym.isEmpty()) {
            out << sameKey(u't', sym);
            if (R::isTrue(r, "__localOptimisticAmend"))
                out << sameKey(u'a', sym);
        }
        break;
    }
    return out;
}

// One way of looking up candidates per identity test. probeFor maps a test to its probe, and
// probeKeys turns a row into the keys to ask for.
enum class Probe { okx, htxId, htxWeak, bybit, bitgetId, bitgetSlot };

// The keys under which the rows `test` could join with `x` are filed.
QStringList probeKeys(const OrderRow& x, Probe p)
{
    QStringList out;
    switch (p) {
    case Probe::okx:
        return okxSameKeys(x);
    case Probe::htxId:
        if (const QString sym = R::upperTrimmed(x, "symbol"); !sym.isEmpty())
            addTokenKeys(out, u'h', sym, R::resolveHtxOrderIdentityTokens(x));
        break;
    case Probe::htxWeak:
        // Two rows that both carry both ids never match by signature.
        if (const QString sym = R::upperTrimmed(x, "symbol"); !sym.isEmpty())
            out << sameKey(hasBothHtxIds(x) ? u'w' : u's', sym);
        break;
    case Probe::bybit:
        // This test probes the very keys its rows are filed under, so filing and probing share one
        // function and one memo.
        return bybitSameKeys(x);
    case Probe::bitgetId:
        if (const QString sym = bitgetIdentitySymbol(x); !sym.isEmpty())
            addTokenKeys(out, u'b', sym, R::resolveBitgetAmendIdentityTokens(x));
        break;
    case Probe::bitgetSlot:
        // The slot test needs an optimistic amend on one side.
        if (const QString sym = R::symbolKey(x); !sym.isEmpty())
            out << sameKey(R::isTrue(x, "__localOptimisticAmend") ? u't' : u'a', sym);
        break;
    }
    return out;
}

// Tests are recognised by function address. A test not listed here gives no probe, and the callers
// then run it over all rows of the account: slower, but with the same answer.
std::optional<Probe> probeFor(R::IdentityTest t)
{
    if (t == &R::isSameOkxOrderIdentity)
        return Probe::okx;
    if (t == &R::isSameHtxOrderIdentity)
        return Probe::htxId;
    if (t == &R::isSameHtxOrderByWeakSignature)
        return Probe::htxWeak;
    if (t == &R::isSameBybitOrderIdentity)
        return Probe::bybit;
    if (t == &R::isSameBitgetOrderIdentity)
        return Probe::bitgetId;
    if (t == &R::isSameBitgetOptimisticAmendSlot)
        return Probe::bitgetSlot;
    return std::nullopt;
}

// A test together with the probe that finds its candidates, so that mergesWithOthers needs no
// look-up by function address.
struct DedupTest
{
    R::IdentityTest test;
    Probe probe;
};

// The matches of the de-duplication passes an open-order list runs when an account's rows are
// replaced: ids and group on both lists, ids and signature and the optimistic amend slots on
// futures only.
std::vector<DedupTest> dedupTests(const OrderRow& r, bool spot)
{
    // A platform without its own rules counts as having no list keys, so nothing of it is ever
    // reported as a merge.
    const OrderRowExchange* exchange = orderRowExchangeOf(r);
    const ListKeys kind = exchange ? exchange->listKeys() : ListKeys::none;
    if (kind == ListKeys::idsAndGroup)
        return {{&R::isSameOkxOrderIdentity, Probe::okx}};
    if (spot)
        return {};
    if (kind == ListKeys::idsAndSignature)
        return {{&R::isSameHtxOrderIdentity, Probe::htxId}, {&R::isSameHtxOrderByWeakSignature, Probe::htxWeak}};
    if (kind == ListKeys::amendIdsAndSlots)
        return {{&R::isSameBitgetOptimisticAmendSlot, Probe::bitgetSlot}};
    return {};
}

} // namespace

std::vector<OrderRowList::Node*> OrderRowList::sameCandidates(const Bucket& b, const QStringList& keys) const
{
    // Returned in list order, so a caller that stops at the first match gets the highest row of
    // the list.
    std::vector<Node*> out;
    for (const QString& k : keys)
        if (const auto it = b.bySame.constFind(k); it != b.bySame.constEnd())
            out.insert(out.end(), it->begin(), it->end());
    // With several keys one row can be found more than once, for example by its order id and by
    // its client id. Sorting brings the repeats together, which std::unique needs. A single key
    // lists a row once.
    if (keys.size() > 1) {
        std::sort(out.begin(), out.end(), [](Node* a, Node* c) { return a->key < c->key; });
        out.erase(std::unique(out.begin(), out.end()), out.end());
    } else {
        std::sort(out.begin(), out.end(), [](Node* a, Node* c) { return a->key < c->key; });
    }
    return out;
}

// True when a held row and `row` would be joined by a de-duplication test. `self` is the row's own
// node, or null for a row not held yet; it is skipped because a row would match itself. `except`
// names rows that are about to be replaced and so do not count.
bool OrderRowList::mergesWithOthers(const Bucket& b, const OrderRow& row, const Node* self,
                                    const std::vector<const Node*>& except) const
{
    for (const DedupTest& d : dedupTests(row, m_spot))
        // An OKX row is filed under the very keys its test probes.
        for (const Node* n : sameCandidates(b, self && d.probe == Probe::okx ? self->sameKeys : probeKeys(row, d.probe))) {
            if (n == self || std::find(except.begin(), except.end(), n) != except.end())
                continue;
            if (d.test(n->row, row))
                return true;
        }
    return false;
}

// Only the step from none to some is made here. While the state is unknown nothing is tested,
// which keeps filing many rows cheap, and dedupWouldMerge works it out when asked. Once it is
// some, another pair changes nothing.
void OrderRowList::notePairs(Node* n) const
{
    Bucket& b = *n->bucket;
    if (m_openOrders && b.pairs == Bucket::Pairs::none && mergesWithOthers(b, n->row, n, {}))
        b.pairs = Bucket::Pairs::some;
}

bool OrderRowList::dedupWouldMerge(const QString& accountKey, const OrderRow& next,
                                   const std::vector<RowId>& replaced) const
{
    if (!m_openOrders)
        return false;
    Bucket* b = indexedBucket(accountKey);
    if (!b || b->order.empty())
        return false;
    // The answer for the rows already held is kept on the account. The scan stops at the first
    // pair, since one is enough.
    if (b->pairs == Bucket::Pairs::unknown) {
        b->pairs = Bucket::Pairs::none;
        for (const auto& [k, n] : b->order)
            if (mergesWithOthers(*b, n.row, &n, {})) {
                b->pairs = Bucket::Pairs::some;
                break;
            }
    }
    // A pair among the held rows answers yes by itself, whatever `next` is and whichever rows are
    // being replaced.
    if (b->pairs == Bucket::Pairs::some)
        return true;
    // An empty `next` asks only about the rows already held.
    if (next.empty())
        return false;
    std::vector<const Node*> except;
    for (RowId id : replaced)
        if (const auto it = m_nodes.constFind(id); it != m_nodes.constEnd())
            except.push_back(it.value());
    return mergesWithOthers(*b, next, nullptr, except);
}

// Goes from the strongest link to the weakest: the shared order key, then the client id, then the
// platform's tests in their order. The first step with a match wins, even if a later one would
// find a row higher in the list. Within a step the highest row is taken.
std::optional<OrderRowList::RowId> OrderRowList::findSameOrder(const QString& accountKey, const OrderRow& incoming) const
{
    const Bucket* b = indexedBucket(accountKey);
    if (!b || b->order.empty())
        return std::nullopt;
    if (const QString key = R::identifiedOrderKey(incoming); !key.isEmpty()) {
        const auto it = b->byOrderKey.constFind(key);
        if (it != b->byOrderKey.constEnd() && !it->empty())
            return firstInOrder(*it)->id;
    }
    const QString client = clientIndexKey(incoming);
    if (!client.isEmpty()) {
        const auto it = b->byClient.constFind(client);
        if (it != b->byClient.constEnd()) {
            // Sharing the trimmed client id only makes a row a candidate. The client-order test
            // decides, and the highest row is chosen among those it accepts.
            std::vector<Node*> same;
            for (Node* n : *it)
                if (R::isSameClientOrder(n->row, incoming))
                    same.push_back(n);
            if (!same.empty())
                return firstInOrder(same)->id;
        }
    }
    // The platform's own tests, each over the rows it could accept, in list order.
    const QString platform = R::text(incoming, "platform").toUpper();
    const std::string name = platform.toStdString();
    // The keys do not carry the platform, so it is checked before the test. Held row first,
    // incoming row second: the same argument order is used wherever an identity test is called in
    // this list.
    for (R::IdentityTest t : R::platformIdentityTests(platform)) {
        if (const std::optional<Probe> p = probeFor(t)) {
            for (const Node* n : sameCandidates(*b, probeKeys(incoming, *p)))
                if (R::isPlatform(n->row, name) && t(n->row, incoming))
                    return n->id;
            continue;
        }
        for (const auto& [k, n] : b->order)
            if (R::isPlatform(n.row, name) && t(n.row, incoming))
                return n.id;
    }
    return std::nullopt;
}

std::optional<OrderRowList::RowId> OrderRowList::findSameOrder(const QString& accountKey, const OrderRow& incoming,
                                                               RowId hint) const
{
    // The order key is the upper-cased symbol and the first id that reads as text, "orderId" first:
    // a row of the same symbol and order id value has the hint's key.
    const Bucket* b = indexedBucket(accountKey);
    // The hint is used only if the row still exists, belongs to this account and has an order key.
    // A stale hint is harmless: it falls through to the full search.
    const auto found = m_nodes.constFind(hint);
    if (b && found != m_nodes.constEnd() && found.value()->bucket == b && !found.value()->orderKey.isEmpty()) {
        const Node* n = found.value();
        const Json* id = R::get(incoming, "orderId");
        // An empty id does not count, because the order key would then come from another id field
        // and comparing "orderId" would prove nothing.
        const bool idText = id && (id->is_number() || id->is_bool() || (id->is_string() && !id->get_string().empty()));
        const Json* heldId = R::get(n->row, "orderId");
        const Json* sym = R::get(incoming, "symbol");
        const Json* heldSym = R::get(n->row, "symbol");
        // Values must agree in kind as well: a held text "42" and an incoming number 42 differ
        // here and take the full search. The symbol must be equal on both sides or absent on both.
        if (idText && heldId && *heldId == *id && bool(sym) == bool(heldSym) && (!sym || *sym == *heldSym)) {
            // The hint proves the key, not the answer. Several rows may share that key, and the
            // highest of them is returned, just as the search without a hint would do.
            const auto it = b->byOrderKey.constFind(n->orderKey);
            if (it != b->byOrderKey.constEnd() && !it->empty())
                return firstInOrder(*it)->id;
        }
    }
    return findSameOrder(accountKey, incoming);
}

bool OrderRowList::soleUnderOrderKey(AccountRange::iterator at) const
{
    // Filing keeps this flag current, so the call costs no look-up once the account is indexed.
    const Node& n = at.m_it->second;
    buildIndex(*n.bucket);
    return n.soleKey;
}

// Gathers a superset of the possible rows and lets isSameOrder decide on each. The ids come in
// list order on both paths.
std::vector<OrderRowList::RowId> OrderRowList::findAllSameOrder(const QString& accountKey, const OrderRow& incoming) const
{
    std::vector<RowId> out;
    const Bucket* b = indexedBucket(accountKey);
    if (!b)
        return out;
    // The order key, the client id and the platform's tests join rows; only rows filed under one
    // of those can be the same order.
    std::vector<Node*> candidates;
    for (R::IdentityTest t : R::platformIdentityTests(R::platformOf(incoming))) {
        const std::optional<Probe> p = probeFor(t);
        // One test without a probe is enough to make the gathered candidates incomplete, so they
        // are dropped and the whole account is checked instead.
        if (!p) {
            for (const auto& [k, n] : b->order)
                if (R::isSameOrder(n.row, incoming, false))
                    out.push_back(n.id);
            return out;
        }
        const std::vector<Node*> more = sameCandidates(*b, probeKeys(incoming, *p));
        candidates.insert(candidates.end(), more.begin(), more.end());
    }
    if (const QString key = R::identifiedOrderKey(incoming); !key.isEmpty()) {
        const auto it = b->byOrderKey.constFind(key);
        if (it != b->byOrderKey.constEnd())
            candidates.insert(candidates.end(), it->begin(), it->end());
    }
    const QString client = clientIndexKey(incoming);
    if (!client.isEmpty()) {
        const auto it = b->byClient.constFind(client);
        if (it != b->byClient.constEnd())
            candidates.insert(candidates.end(), it->begin(), it->end());
    }
    // A row can arrive through several tests, its order key and its client id at once. Sorting
    // restores list order and lets the repeats be removed, so no id is returned twice.
    std::sort(candidates.begin(), candidates.end(), [](Node* a, Node* c) { return a->key < c->key; });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (Node* n : candidates)
        if (R::isSameOrder(n->row, incoming, false))
            out.push_back(n->id);
    return out;
}

// Answers which watched tokens would still be held if the rows in `except` were gone. `except`
// must name rows of this account, each once, since every entry takes its tokens off the count.
QStringList OrderRowList::watchedTokensHeld(const QString& accountKey, const std::vector<RowId>& except) const
{
    QStringList out;
    const Bucket* b = findBucket(accountKey);
    if (!b || b->watchedTokens.isEmpty())
        return out;
    std::vector<const Node*> skip;
    for (RowId id : except) {
        const auto it = m_nodes.constFind(id);
        if (it != m_nodes.constEnd())
            skip.push_back(it.value());
    }
    for (const QString& t : b->watchedTokens) {
        // Example: a token counted twice with one of its rows excepted leaves 1, so it is still
        // held; with both excepted it leaves 0 and is left out.
        int held = b->tokenCount.value(t, 0);
        for (const Node* n : skip)
            held -= n->tokens.contains(t);
        if (held > 0)
            out << t;
    }
    return out;
}

void OrderRowList::watchToken(const QString& accountKey, const QString& token)
{
    Bucket* b = findBucket(accountKey);
    if (!b)
        return;
    // The counts must exist before they are asked. A token that no row holds is not watched, and
    // without a token function the counts stay empty and nothing is.
    indexTokens(*b);
    if (b->tokenCount.value(token, 0) > 0)
        b->watchedTokens.insert(token);
}

void OrderRowList::watchHeldTokens(const QString& accountKey, const std::function<bool(const QString&)>& marked)
{
    Bucket* b = findBucket(accountKey);
    if (!b)
        return;
    indexTokens(*b);
    // Asks `marked` once per distinct token, not once per row. The callback must not write to this
    // list, as the counts are being walked.
    for (auto it = b->tokenCount.cbegin(); it != b->tokenCount.cend(); ++it)
        if (marked(it.key()))
            b->watchedTokens.insert(it.key());
}

// --- nodes and indexes ---

bool OrderRowList::isTimeKey(std::string_view key)
{
    // The keys the row's time is read from (see resolveTimeValue).
    static constexpr std::string_view keys[] = {"openTime", "time",        "uTime",       "updateTime",
                                                "cTime",    "createTime", "createdTime", "timestamp"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// True means the stored keys and flags still hold for the new row, which spares taking it out of
// the indexes and back. It rests on progress keys being none of the fields describe reads. A false
// answer only costs the extra work.
bool OrderRowList::describesAlike(const OrderRow& held, const OrderRow& next)
{
    // Rows of one mapper hold their keys in one order: compared place by place, any other shape is
    // described again.
    if (held.size() != next.size())
        return false;
    for (auto h = held.begin(), x = next.begin(); h != held.end(); ++h, ++x) {
        if (h->key() != x->key())
            return false;
        if (h->value() != x->value() && !R::isOrderProgressKey(h->key()))
            return false;
    }
    return true;
}

// Works out what index files and unindex takes out again. On a filed row, unindex has to run
// first: this overwrites the old keys, and the old entries could then no longer be found.
void OrderRowList::describe(Node* n) const
{
    const OrderRow& row = n->row;
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    n->orderKey = R::identifiedOrderKey(row);
    n->clientKey = clientIndexKey(row);
    n->sameKeys = ownSameKeys(row, exchange ? exchange->listKeys() : ListKeys::none);
    // Tokens and id texts are filled only once the account has been asked for them; until then the
    // row carries none.
    n->tokens = n->bucket->tokensIndexed ? m_tokenFn(n->bucket->key, row) : QStringList();
    if (n->bucket->textIndexed)
        n->texts = std::make_unique<Node::IdTexts>(Node::IdTexts{idTextOf(row, "orderId"), idTextOf(row, "clientOrderId")});
    // The flags below matter to open-order lists only; in other lists they keep their initial
    // values.
    if (!m_openOrders)
        return;
    n->dedupPlatform = exchange && exchange->dedupsOpenOrders();
    n->bitget = exchange && exchange->seedsPositionTpSlFromOpenOrders();
    n->protective = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition") ||
                    (exchange && exchange->plansProtectPositions() && (R::isTrue(row, "isPlan") || R::isTrue(row, "isAlgo")));
    // Counted in spot lists only, and only when the row yields at least one identity token to be
    // kept by.
    n->trigger = m_spot && exchange && exchange->isSpotTriggerTradeLineRow(row) &&
                 !R::resolveBinanceSpotTriggerIdentityTokens(row).isEmpty();
    n->local = R::isTrue(row, "__localOptimisticSubmit") || R::isTrue(row, "__localOptimisticAmend") ||
               R::isTrue(row, "isPendingModify");
    n->preserve = R::present(row, "__localHtxPreserveTpUntil") || R::present(row, "__localHtxPreserveSlUntil") ||
                  R::present(row, "__localBitgetPreserveTpSlUntil");
}

void OrderRowList::buildIndex(Bucket& b) const
{
    if (b.indexed)
        return;
    // Set before the loop because index does nothing for an account not marked as indexed.
    b.indexed = true;
    for (auto& [k, n] : b.order) {
        describe(&n);
        index(&n);
    }
}

OrderRowList::Bucket* OrderRowList::indexedBucket(const QString& key) const
{
    Bucket* b = findBucket(key);
    if (b)
        buildIndex(*b);
    return b;
}

void OrderRowList::indexTokens(Bucket& b)
{
    if (b.tokensIndexed || !m_tokenFn)
        return;
    // The index has to be built before the tokens flag is set. The other way round describe and
    // index would already count each row's tokens, and the loop below would count them a second
    // time.
    buildIndex(b);
    b.tokensIndexed = true;
    for (auto& [k, n] : b.order) {
        n.tokens = m_tokenFn(b.key, n.row);
        for (const QString& t : n.tokens)
            ++b.tokenCount[t];
    }
}

void OrderRowList::index(Node* n) const
{
    Bucket& b = *n->bucket;
    if (!b.indexed)
        return;
    if (!n->orderKey.isEmpty()) {
        std::vector<Node*>& same = b.byOrderKey[n->orderKey];
        same.push_back(n);
        // The first row under a key is sole. The second makes both it and the first one not sole,
        // and from the third on the others are already marked, so only the size of two needs a
        // correction.
        n->soleKey = same.size() == 1;
        if (same.size() == 2)
            same.front()->soleKey = false;
    }
    if (!n->clientKey.isEmpty())
        b.byClient[n->clientKey].push_back(n);
    for (const QString& t : n->tokens)
        ++b.tokenCount[t];
    for (const QString& k : n->sameKeys)
        b.bySame[k].push_back(n);
    if (b.textIndexed) {
        b.byIdText[n->texts->id].push_back(n);
        b.byClientText[n->texts->client].push_back(n);
    }
    b.dedupPlatformRows += n->dedupPlatform;
    b.triggerRows += n->trigger;
    b.localRows += n->local;
    b.preserveRows += n->preserve;
    b.bitgetRows += n->bitget;
    if (n->protective)
        b.protective.push_back(n);
    // Asked last, with the row's keys and flags in place. Only this row can have formed a new
    // pair, so the other rows need no second look.
    notePairs(n);
}

// Undoes index using the keys stored on the node, not the row's present fields. It must therefore
// run while the last description is still in place.
void OrderRowList::unindex(Node* n) const
{
    Bucket& b = *n->bucket;
    if (!b.indexed)
        return;
    // Also takes the empty text as a key, which the two text maps do file. An entry left without
    // rows is erased, so the maps do not grow with orders long gone.
    auto dropAny = [n](QHash<QString, std::vector<Node*>>& map, const QString& key) {
        const auto it = map.find(key);
        if (it == map.end())
            return;
        std::erase(*it, n);
        if (it->empty())
            map.erase(it);
    };
    auto drop = [&dropAny](QHash<QString, std::vector<Node*>>& map, const QString& key) {
        if (!key.isEmpty())
            dropAny(map, key);
    };
    // Done before the row is dropped from the key: of two rows sharing it, the one that stays
    // becomes the sole one.
    if (!n->orderKey.isEmpty())
        if (const auto it = b.byOrderKey.find(n->orderKey); it != b.byOrderKey.end() && it->size() == 2)
            (it->front() == n ? it->back() : it->front())->soleKey = true;
    n->soleKey = false;
    drop(b.byOrderKey, n->orderKey);
    drop(b.byClient, n->clientKey);
    for (const QString& k : n->sameKeys)
        drop(b.bySame, k);
    if (b.textIndexed) {
        dropAny(b.byIdText, n->texts->id);
        dropAny(b.byClientText, n->texts->client);
    }
    // The pair may have been this row's: look again when asked.
    if (b.pairs == Bucket::Pairs::some)
        b.pairs = Bucket::Pairs::unknown;
    for (const QString& t : n->tokens) {
        const auto it = b.tokenCount.find(t);
        // The last holder of a token takes its watch along. Filing the row again brings the count
        // back but not the watch, so the token has to be watched anew.
        if (it != b.tokenCount.end() && --*it <= 0) {
            b.tokenCount.erase(it);
            b.watchedTokens.remove(t);
        }
    }
    b.dedupPlatformRows -= n->dedupPlatform;
    b.triggerRows -= n->trigger;
    b.localRows -= n->local;
    b.preserveRows -= n->preserve;
    b.bitgetRows -= n->bitget;
    if (n->protective)
        std::erase(b.protective, n);
}

OrderRowList::Node* OrderRowList::makeNode(Bucket& b, OrderRow row, qint64 seq)
{
    // The seq makes the key unique among rows of one time, so the emplace always adds a row.
    // Callers hand out rising seqs, which puts a later row after the ones already at that time.
    const SortKey key{R::resolveTimeValue(row), seq};
    Node& n = b.order.emplace(key, Node{}).first->second;
    n.row = std::move(row);
    // Ids are not reused, not even after the list is cleared, so an old id can go missing but
    // never name another order.
    n.id = m_nextId++;
    n.bucket = &b;
    n.key = key;
    // The map keeps a plain pointer. That holds because a tree node does not move when others are
    // added or removed, nor when it is extracted and put back under another key.
    m_nodes.insert(n.id, &n);
    if (b.indexed) {
        describe(&n);
        index(&n);
    }
    return &n;
}

// The order matters: the indexes and the id map point at the node, so both let go of it before the
// erase destroys it.
void OrderRowList::dropNode(Node* n)
{
    unindex(n);
    m_nodes.remove(n->id);
    n->bucket->order.erase(n->key);
}

void OrderRowList::touch(Bucket& b)
{
    // A higher generation places the account after the others where times are equal.
    b.generation = ++m_generation;
    m_viewDirty = true;
}

void OrderRowList::notify(OrderRowChange change)
{
    m_viewDirty = true;
    // Listeners may read the list straight from these signals, so writers call this as their last
    // change to it.
    emit m_notifier->rowsChanged(change);
    emit m_notifier->changed();
}

// --- writing ---

void OrderRowList::replaceAccount(const QString& accountKey, OrderRows rows)
{
    // The ids must leave the id map before the rows are destroyed, or they would point at freed
    // nodes. The indexes are emptied whole and not filled here; the next question about the
    // account builds them again.
    Bucket& b = bucketFor(accountKey);
    for (const auto& [k, n] : b.order)
        m_nodes.remove(n.id);
    b.order.clear();
    b.indexed = false;
    b.byOrderKey.clear();
    b.byClient.clear();
    b.bySame.clear();
    b.textIndexed = false;
    b.byIdText.clear();
    b.byClientText.clear();
    b.pairs = Bucket::Pairs::unknown;
    b.tokensIndexed = false;
    b.tokenCount.clear();
    b.watchedTokens.clear();
    b.dedupPlatformRows = b.triggerRows = b.localRows = b.preserveRows = b.bitgetRows = 0;
    b.protective.clear();
    b.nextSeq = 0;
    touch(b);
    const std::string mine = accountKey.toStdString();
    for (OrderRow& r : rows) {
        // Rows that name another account are added to that one, next to what it already holds.
        // Rows of one time keep the order they were given in, as the seq counts up along the way.
        if (R::accountKeyEquals(r, mine)) {
            makeNode(b, std::move(r), b.nextSeq++);
            continue;
        }
        Bucket& other = bucketFor(R::accountKeyOf(r));
        touch(other);
        makeNode(other, std::move(r), other.nextSeq++);
    }
    OrderRowChange c;
    c.kind = OrderRowChange::Kind::account;
    c.accountKey = accountKey;
    notify(std::move(c));
}

OrderRowList::RowId OrderRowList::append(OrderRow row)
{
    Bucket& b = bucketFor(R::accountKeyOf(row));
    touch(b);
    Node* n = makeNode(b, std::move(row), b.nextSeq++);
    OrderRowChange c;
    c.kind = OrderRowChange::Kind::rows;
    c.accountKey = b.key;
    c.changed.push_back(n->id);
    notify(std::move(c));
    return n->id;
}

// An id no longer held changes nothing and sends no signal. Otherwise the row keeps its id, and
// moves only if its time changed.
void OrderRowList::replaceRow(RowId id, OrderRow row)
{
    if (Bucket* b = moveRow(id, std::move(row))) {
        touch(*b);
        OrderRowChange c;
        c.kind = OrderRowChange::Kind::rows;
        c.accountKey = b->key;
        c.changed.push_back(id);
        notify(std::move(c));
    }
}

// All rows go out in one change, and rows whose times change are placed together rather than one
// after another.
void OrderRowList::replaceRows(std::vector<std::pair<RowId, OrderRow>> rows)
{
    std::vector<RowWrite> writes;
    writes.reserve(rows.size());
    for (auto& [id, row] : rows)
        writes.push_back(RowWrite{id, std::move(row), false});
    writeRows(std::move(writes));
}

OrderRowList::Bucket* OrderRowList::moveRow(RowId id, OrderRow row)
{
    Node* n = writeRow(id, std::move(row));
    if (!n)
        return nullptr;
    placeMoved({n});
    return n->bucket;
}

// Changes the row but leaves it under its old sort key, so the caller must pass the node to
// placeMoved afterwards. Null for an unknown id.
OrderRowList::Node* OrderRowList::writeRow(RowId id, OrderRow row)
{
    const auto found = m_nodes.constFind(id);
    if (found == m_nodes.constEnd())
        return nullptr;
    Node* n = found.value();
    const bool sameDescription = describesAlike(n->row, row);
    // Must come before the row is described again, while the old keys are still on the node.
    if (!sameDescription)
        unindex(n);
    n->row = std::move(row);
    if (n->bucket->indexed)
        redescribe(n, !sameDescription);
    return n;
}

void OrderRowList::placeMoved(std::vector<Node*> nodes)
{
    // The rows are placed as a stable sort of the account by the new times would place them: rows
    // that come to one time stand in the order they stood in before, so a row that was newer than
    // that time comes before the rows that stay there, an older one after them.
    std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) { return a->key < b->key; });
    // The same row may have been written twice in one go. Extracting it a second time would give
    // an empty handle.
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    std::erase_if(nodes, [](const Node* n) { return R::resolveTimeValue(n->row) == n->key.time; });
    if (nodes.empty())
        return;
    struct Moved
    {
        Order::node_type handle;
        qint64 time;
    };
    std::vector<Moved> moved;
    moved.reserve(nodes.size());
    // All moving rows are taken out before places are worked out, so what remains under a time are
    // the rows that really stay. The nodes must be of one account, as they all go back into the
    // first one's map.
    for (Node* n : nodes)
        moved.push_back({n->bucket->order.extract(n->key), R::resolveTimeValue(n->row)});
    Bucket& b = *nodes.front()->bucket;
    // Per new time: the first seq among the rows that stay there, and how many newer rows come before it.
    struct Slot
    {
        qint64 firstSeq = 0;
        qint64 before = 0;
    };
    std::map<qint64, Slot> places;
    for (const Moved& m : moved) {
        auto [it, fresh] = places.try_emplace(m.time);
        if (fresh) {
            const auto first = b.order.lower_bound(SortKey{m.time, std::numeric_limits<qint64>::min()});
            // Without rows staying at the time, every moved row is placed after the others in turn.
            it->second.firstSeq = first != b.order.end() && first->first.time == m.time ? first->first.seq : 0;
            // Zero starts the count of newer rows. -1 says that no row stays at this time, so
            // there is nothing to come before and the count is never raised.
            it->second.before = first != b.order.end() && first->first.time == m.time ? 0 : -1;
        }
        if (it->second.before >= 0 && m.handle.key().time > m.time)
            ++it->second.before;
    }
    // Example: A at 30 with seq 0, B and C at 20 with seqs 1 and 2, D at 10 with seq 3, and A and
    // D both move to 20. First seq is 1 and one newer row comes before it, so A gets 1 - 1 = 0,
    // and D gets the next free seq, 4. The order becomes A, B, C, D.
    for (Moved& m : moved) {
        Slot& slot = places[m.time];
        SortKey key{m.time, 0};
        if (slot.before > 0 && m.handle.key().time > m.time)
            key.seq = slot.firstSeq - slot.before--;
        else
            key.seq = b.nextSeq++;
        // The old key was still needed for the test above, so it is overwritten only now. The copy
        // on the node must follow, because dropNode and later moves find the row by it.
        m.handle.key() = key;
        Node& placed = b.order.insert(std::move(m.handle)).position->second;
        placed.key = key;
    }
}

void OrderRowList::redescribe(Node* n, bool changed) const
{
    if (changed) {
        describe(n);
        index(n);
        return;
    }
    // The row is filed as it was; only whether two rows of the account would merge is asked again.
    Bucket& b = *n->bucket;
    // The changed values may have ended a pair this row was part of, and they may also have
    // started one, which notePairs then checks if none was known.
    if (b.pairs == Bucket::Pairs::some)
        b.pairs = Bucket::Pairs::unknown;
    notePairs(n);
}

// Writes many rows and sends one change. Ids no longer held are skipped, and with none left
// nothing is sent. A write is a progress row, swapped in on the caller's word that keys and time
// are unchanged, a whole new row, or a patch of single fields.
void OrderRowList::writeRows(std::vector<RowWrite> writes)
{
    OrderRowChange c;
    c.kind = OrderRowChange::Kind::rows;
    c.changed.reserve(writes.size());
    std::vector<Bucket*> touched;
    // Rows written with another time, per account: placed together once every row is written.
    std::vector<std::vector<Node*>> moved;
    for (RowWrite& w : writes) {
        const auto found = m_nodes.constFind(w.id);
        if (found == m_nodes.constEnd())
            continue;
        Node* n = found.value();
        if (w.progress) {
            // Filed and placed as it was; the held row is let go of with the writes.
            std::swap(n->row, w.row);
            if (n->bucket->indexed)
                redescribe(n, false);
        } else if (!w.patch) {
            writeRow(w.id, std::move(w.row));
        } else {
            // Progress fields that are not time fields can be written straight into the row. An
            // empty patch passes as well: it changes nothing, yet the row is still reported as
            // changed.
            const bool inPlace = std::all_of(w.row.begin(), w.row.end(), [](const auto& kv) {
                return R::isOrderProgressKey(kv.key()) && !isTimeKey(kv.key());
            });
            if (inPlace) {
                // Nothing the row is filed or placed by changes.
                for (auto& kv : w.row)
                    n->row[kv.key()] = std::move(kv.value());
                if (n->bucket->indexed)
                    redescribe(n, false);
            } else {
                // Patched on a copy because writeRow compares the held row with the new one to
                // decide whether it has to be filed again.
                OrderRow row = n->row;
                for (auto& kv : w.row)
                    row[kv.key()] = std::move(kv.value());
                writeRow(w.id, std::move(row));
            }
        }
        // `moved` runs parallel to `touched`: the same position in both stands for the same
        // account.
        const std::size_t at = std::size_t(std::find(touched.begin(), touched.end(), n->bucket) - touched.begin());
        if (at == touched.size()) {
            touched.push_back(n->bucket);
            moved.emplace_back();
        }
        // Compared after the write and against the key the row still stands under. A row put back
        // to its old time by a later write in the same call stays listed, and placeMoved leaves it
        // where it is.
        if (!w.progress && R::resolveTimeValue(n->row) != n->key.time)
            moved[at].push_back(n);
        c.changed.push_back(w.id);
    }
    if (touched.empty())
        return;
    for (std::size_t i = 0; i < touched.size(); ++i) {
        // Runs for each account after all its writes, since the places depend on which rows stay
        // at a time.
        placeMoved(std::move(moved[i]));
        touch(*touched[i]);
    }
    // One account's rows name it; rows of several name none.
    if (touched.size() == 1)
        c.accountKey = touched.front()->key;
    releaseInBackground(std::move(writes));
    notify(std::move(c));
}

void OrderRowList::remove(const QString& accountKey, const std::vector<RowId>& ids)
{
    Bucket& b = bucketFor(accountKey);
    OrderRowChange c;
    c.kind = OrderRowChange::Kind::rows;
    c.accountKey = accountKey;
    for (RowId id : ids) {
        const auto it = m_nodes.constFind(id);
        // Ids that are unknown or belong to another account are passed over and not reported as
        // removed. The change is sent even if no row was dropped.
        if (it == m_nodes.constEnd() || it.value()->bucket != &b)
            continue;
        dropNode(it.value());
        c.removed.push_back(id);
    }
    touch(b);
    notify(std::move(c));
}

void OrderRowList::assignAll(OrderRows rows)
{
    // The id map and the remembered account point into the buckets, so they are cleared before the
    // buckets go.
    m_nodes.clear();
    m_lastBucket = nullptr;
    m_buckets.clear();
    for (OrderRow& r : rows) {
        Bucket& b = bucketFor(R::accountKeyOf(r));
        // Only the first row of an account raises its generation. Accounts thus rank by their
        // first appearance in `rows`, which decides between them where times are equal.
        if (b.order.empty())
            touch(b);
        makeNode(b, std::move(r), b.nextSeq++);
    }
    notify(OrderRowChange{});
}

void OrderRowList::clear()
{
    // An already empty list sends no change.
    if (m_nodes.isEmpty())
        return;
    m_nodes.clear();
    m_lastBucket = nullptr;
    m_buckets.clear();
    notify(OrderRowChange{});
}

void OrderRowList::updateRows(const std::function<bool(const OrderRow&)>& pick,
                              const std::function<void(OrderRow&)>& mutate)
{
    OrderRowChange c;
    c.kind = OrderRowChange::Kind::rows;
    bool mixed = false;
    for (const auto& [key, b] : m_buckets) {
        for (auto& [k, n] : b->order) {
            // Both callbacks run while the maps are being walked, so they must not add, remove or
            // move rows of this list.
            if (!pick(n.row))
                continue;
            // Rows keep their place: only the values change.
            unindex(&n);
            // The row also stays in its present account and under its old sort key, even if a time
            // field changes. The generation is left alone too, so the accounts keep their rank on
            // equal times.
            mutate(n.row);
            if (b->indexed) {
                describe(&n);
                index(&n);
            }
            // The first changed row sets the account. A row from another one marks the change as
            // mixed, and it then names no account.
            if (c.changed.empty())
                c.accountKey = b->key;
            else if (c.accountKey != b->key)
                mixed = true;
            c.changed.push_back(n.id);
        }
    }
    if (c.changed.empty())
        return;
    if (mixed)
        c.accountKey.clear();
    notify(std::move(c));
}

} // namespace morvi
