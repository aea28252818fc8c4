#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include "global/json.h"
#include "global/rx.h"
#include "global/thread_pools.h"

namespace morvi {

// One account row as the service stores it: the exchange's keys plus "platform", "accountKey",
// "account" and "accountName".
using OrderRow = JsonObject;
using OrderRows = std::vector<OrderRow>;

// Frees `dropped` on the background pool, so the UI thread that let go of it does not pay for the
// many small blocks of rows. Nothing else may refer to what it holds.
template <class T>
void releaseInBackground(T dropped)
{
    class Release final : public QRunnable
    {
    public:
        explicit Release(T&& held) : m_held(std::move(held)) {}
        void run() override { T gone = std::move(m_held); }

    private:
        T m_held;
    };
    // Below the background's other work: nothing waits for it.
    ThreadPools::background().start(new Release(std::move(dropped)), -1);
}

// What one change of an order row list touched.
struct OrderRowChange
{
    enum class Kind {
        rows,     // the rows named in `changed` and `removed` (of `accountKey`, empty when of several)
        account,  // every row of one account was replaced
        all,      // the whole list was replaced
    };
    Kind kind = Kind::all;
    QString accountKey;
    // Ids of rows added or changed (read them with OrderRowList::row) and of rows that left the list.
    std::vector<quint64> changed;
    std::vector<quint64> removed;
};

class OrderRowListNotifier final : public RxNotifier
{
    Q_OBJECT
public:
    using RxNotifier::RxNotifier;
signals:
    // Sent right before `changed`, once per change.
    void rowsChanged(const morvi::OrderRowChange& change);
};

// The rows of every account in one list, kept per account and indexed by row identity, so one row
// changes in place without copying the others. Reading order is newest first by row time; rows of
// equal time keep the order in which they were written, and an account written later comes after
// the others. Every change notifies once (`changed`, and `rowsChanged` naming what changed).
class OrderRowList
{
public:
    using RowId = quint64;

private:
    struct Bucket;
    struct Node;
    struct SortKey
    {
        qint64 time = 0;
        qint64 seq = 0;
        bool operator<(const SortKey& o) const { return time != o.time ? time > o.time : seq < o.seq; }
    };
    struct Node
    {
        OrderRow row;
        RowId id = 0;
        SortKey key;
        Bucket* bucket = nullptr;
        // Filled while the account's rows are indexed (from the first look-up after a replacement).
        QString orderKey;   // empty: the row's order key carries no id
        QString clientKey;  // the trimmed client order id, empty without one
        QStringList tokens;
        bool dedupPlatform = false;  // a row the open-order de-duplication passes compare
        bool trigger = false;        // a spot trigger row of a trade line with identity tokens
        bool local = false;          // carries a local optimistic or pending-modify flag
        bool preserve = false;       // carries a TP/SL keep-until mark the replacement stages read
        bool bitget = false;         // a row of an exchange whose positions take their TP/SL from open orders
        bool protective = false;     // may carry a position's TP/SL (see protectiveRows)
        bool soleKey = false;        // the only row of the account filed under its order key
        // "orderId" and "clientOrderId" as id text, filled once the account's ids are asked for.
        struct IdTexts
        {
            QString id;
            QString client;
        };
        std::unique_ptr<IdTexts> texts;
        // Index keys of the rows the platform's identity tests and the open-order de-duplication
        // could join this row with (ids and group keys per symbol, plus per-symbol sets).
        QStringList sameKeys;
    };
    using Order = std::map<SortKey, Node>;
    struct Bucket
    {
        QString key;
        quint64 generation = 0;
        qint64 nextSeq = 0;
        Order order;
        // The indexes below are built on the first look-up after the rows were replaced, then kept.
        bool indexed = false;
        QHash<QString, std::vector<Node*>> byOrderKey;
        QHash<QString, std::vector<Node*>> byClient;
        // Built on the first watch after the rows were replaced.
        bool tokensIndexed = false;
        QHash<QString, int> tokenCount;
        QSet<QString> watchedTokens;
        int dedupPlatformRows = 0;
        int triggerRows = 0;
        int localRows = 0;
        int preserveRows = 0;
        int bitgetRows = 0;
        std::vector<Node*> protective;  // unordered
        // Built on the first look-up by id text after the rows were replaced (empty text included).
        bool textIndexed = false;
        QHash<QString, std::vector<Node*>> byIdText;
        QHash<QString, std::vector<Node*>> byClientText;
        QHash<QString, std::vector<Node*>> bySame;
        // Whether some two rows of the account are rows the open-order de-duplication merges.
        enum class Pairs { unknown, none, some };
        Pairs pairs = Pairs::unknown;
    };

public:
    // Per-account facts the order service's single-row paths check before changing a row in place.
    struct AccountFacts
    {
        int rows = 0;
        int dedupPlatformRows = 0;
        int triggerRows = 0;
        int localRows = 0;
        int preserveRows = 0;
        int bitgetRows = 0;
    };

    // Rows of one account, newest first.
    class AccountRange
    {
    public:
        class iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = OrderRow;
            using difference_type = std::ptrdiff_t;
            using pointer = const OrderRow*;
            using reference = const OrderRow&;
            iterator() = default;
            explicit iterator(Order::const_iterator it)
                : m_it(it)
            {
            }
            reference operator*() const { return m_it->second.row; }
            pointer operator->() const { return &m_it->second.row; }
            RowId id() const { return m_it->second.id; }
            iterator& operator++()
            {
                ++m_it;
                return *this;
            }
            iterator operator++(int)
            {
                iterator t = *this;
                ++m_it;
                return t;
            }
            bool operator==(const iterator& o) const { return m_it == o.m_it; }
            bool operator!=(const iterator& o) const { return m_it != o.m_it; }

        private:
            friend class OrderRowList;
            Order::const_iterator m_it;
        };
        explicit AccountRange(const Bucket* b);
        iterator begin() const { return m_bucket ? iterator(m_bucket->order.begin()) : iterator(s_empty.begin()); }
        iterator end() const { return m_bucket ? iterator(m_bucket->order.end()) : iterator(s_empty.end()); }
        std::size_t size() const { return m_bucket ? m_bucket->order.size() : 0; }
        bool empty() const { return size() == 0; }

    private:
        const Bucket* m_bucket;
        static const Order s_empty;
    };

    // The whole list in reading order.
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = OrderRow;
        using difference_type = std::ptrdiff_t;
        using pointer = const OrderRow*;
        using reference = const OrderRow&;
        const_iterator() = default;
        explicit const_iterator(std::vector<const Node*>::const_iterator it)
            : m_it(it)
        {
        }
        reference operator*() const { return (*m_it)->row; }
        pointer operator->() const { return &(*m_it)->row; }
        RowId id() const { return (*m_it)->id; }
        const_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator t = *this;
            ++m_it;
            return t;
        }
        const_iterator& operator--()
        {
            --m_it;
            return *this;
        }
        const_iterator& operator+=(difference_type n)
        {
            m_it += n;
            return *this;
        }
        const_iterator operator+(difference_type n) const { return const_iterator(m_it + n); }
        difference_type operator-(const const_iterator& o) const { return m_it - o.m_it; }
        reference operator[](difference_type n) const { return m_it[n]->row; }
        bool operator==(const const_iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const const_iterator& o) const { return m_it != o.m_it; }
        bool operator<(const const_iterator& o) const { return m_it < o.m_it; }

    private:
        std::vector<const Node*>::const_iterator m_it;
    };

    // Identity tokens of a row of an account (the service's suppression memory keys); none by default.
    using TokenFn = std::function<QStringList(const QString& accountKey, const OrderRow& row)>;

    OrderRowList();
    ~OrderRowList();
    OrderRowList(const OrderRowList&) = delete;
    OrderRowList& operator=(const OrderRowList&) = delete;

    // Open-order lists also track what their replacement stages look at; `tokens` gives the keys
    // the service's removal memories are written under.
    void setOpenOrderList(bool spot, TokenFn tokens)
    {
        m_openOrders = true;
        m_spot = spot;
        m_tokenFn = std::move(tokens);
    }

    // --- reading ---
    std::size_t size() const { return m_nodes.size(); }
    bool isEmpty() const { return m_nodes.empty(); }
    const_iterator begin() const;
    const_iterator end() const;
    const OrderRow& operator[](std::size_t i) const;
    OrderRows rows() const;
    const OrderRow* row(RowId id) const;

    AccountRange accountRows(const QString& accountKey) const;
    std::size_t accountSize(const QString& accountKey) const;
    AccountFacts accountFacts(const QString& accountKey) const;
    // The rows of the account that may carry a position's TP/SL, in list order: closing orders
    // (reduce-only or close-position) and Bitget plan or algo orders. Open-order lists only.
    std::vector<const OrderRow*> protectiveRows(const QString& accountKey) const;
    // The rows of the account whose "orderId" (or "clientOrderId") reads as `text`, in no set order:
    // strings trimmed, numbers to 17 significant digits; an empty text gives the rows without one.
    std::vector<const OrderRow*> rowsWithIdText(const QString& accountKey, const QString& text) const;
    std::vector<const OrderRow*> rowsWithClientText(const QString& accountKey, const QString& text) const;
    // The first row of the account that is the same order as `incoming`, as the upsert decides it.
    std::optional<RowId> findSameOrder(const QString& accountKey, const OrderRow& incoming) const;
    // The same, where the row `hint` is likely that order (it is looked up by its own key when
    // `incoming` names its symbol and order id).
    std::optional<RowId> findSameOrder(const QString& accountKey, const OrderRow& incoming, RowId hint) const;
    // Whether the row at `at` is the one the upsert finds for a row naming its symbol and "orderId"
    // (it is the only row of its account filed under its order key).
    bool soleUnderOrderKey(AccountRange::iterator at) const;
    // Every row of the account that is the same order as `incoming`, as the removal decides it.
    std::vector<RowId> findAllSameOrder(const QString& accountKey, const OrderRow& incoming) const;

    // Whether the open-order de-duplication would merge any rows once `next` stands in place of the
    // rows `replaced` (an empty `next` writes no row): a pair among the account's other rows, or
    // `next` with one of them. Found through the identity index, not by comparing every pair.
    bool dedupWouldMerge(const QString& accountKey, const OrderRow& next, const std::vector<RowId>& replaced) const;

    // Tokens noted as watched (a memory written for them while the account held them) that rows
    // other than `except` still carry.
    QStringList watchedTokensHeld(const QString& accountKey, const std::vector<RowId>& except = {}) const;
    // Notes the token when a row of the account carries it; forgotten once no row does.
    void watchToken(const QString& accountKey, const QString& token);
    // Watches every token of the account's rows that `marked` accepts.
    void watchHeldTokens(const QString& accountKey, const std::function<bool(const QString&)>& marked);

    // --- writing (each notifies once) ---
    // The account's rows become `rows`, which are newest first already; a row that names another
    // account joins that account's rows.
    void replaceAccount(const QString& accountKey, OrderRows rows);
    // Adds a row to its account ("accountKey"), after that account's rows of equal time.
    RowId append(OrderRow row);
    // Changes one row in place; a changed time moves it as a stable re-sort of the account would.
    void replaceRow(RowId id, OrderRow row);
    // Changes several rows in place with one notice, as writeRows does.
    void replaceRows(std::vector<std::pair<RowId, OrderRow>> rows);
    // One row's write: the whole row, or (`patch`) values written over it, keys it lacks added
    // after its own.
    struct RowWrite
    {
        RowId id = 0;
        OrderRow row;
        bool patch = false;
        // `row` holds the held keys in their places and differs only in progress values other than
        // times: it is taken as it is.
        bool progress = false;
    };
    // Writes rows in place with one notice; a row is filed again only when a value other than how
    // far its order has come changed. Rows whose time changed are then placed as a stable sort of
    // their account by time would place them (rows that come to one time in the order they stood).
    void writeRows(std::vector<RowWrite> writes);
    void remove(const QString& accountKey, const std::vector<RowId>& ids);
    // Replaces the whole list; rows are ordered newest first.
    void assignAll(OrderRows rows);
    void clear();
    // Changes the rows `pick` accepts in place (their order stays); notifies only when any changed.
    void updateRows(const std::function<bool(const OrderRow&)>& pick, const std::function<void(OrderRow&)>& mutate);

    RxNotifier* notifier() const { return m_notifier.get(); }
    OrderRowListNotifier* changes() const { return m_notifier.get(); }

    template <class F>
    QMetaObject::Connection listen(QObject* context, F&& f) const
    {
        const OrderRowList* self = this;
        return QObject::connect(m_notifier.get(), &RxNotifier::changed, context,
                                [self, f = std::forward<F>(f)]() { f(*self); });
    }

private:
    Bucket& bucketFor(const QString& key);
    Bucket* findBucket(const QString& key) const;
    // The bucket with its indexes built.
    Bucket* indexedBucket(const QString& key) const;
    void buildIndex(Bucket& b) const;
    Node* makeNode(Bucket& b, OrderRow row, qint64 seq);
    void index(Node* n) const;
    void unindex(Node* n) const;
    void describe(Node* n) const;
    // After a row was written: filed again when its description `changed`, else only its pairs noted.
    void redescribe(Node* n, bool changed) const;
    static bool isTimeKey(std::string_view key);
    // Whether `next` is described as `held` is: the same keys in the same places, differing at most
    // in progress keys.
    static bool describesAlike(const OrderRow& held, const OrderRow& next);
    void indexTokens(Bucket& b);
    void indexTexts(Bucket& b) const;
    std::vector<const OrderRow*> rowsWithText(const QString& accountKey, const QString& text, bool id) const;
    // Nodes of the account filed under any of `keys`, in list order, each once.
    std::vector<Node*> sameCandidates(const Bucket& b, const QStringList& keys) const;
    bool mergesWithOthers(const Bucket& b, const OrderRow& row, const Node* self,
                          const std::vector<const Node*>& except) const;
    void notePairs(Node* n) const;
    void dropNode(Node* n);
    void touch(Bucket& b);
    // Writes one row over another and moves it to its time; the account it is in, or null.
    Bucket* moveRow(RowId id, OrderRow row);
    // Writes one row over another where it stands; the row, or null.
    Node* writeRow(RowId id, OrderRow row);
    // Places rows of one account whose time changed, as a stable sort of the account by time does.
    void placeMoved(std::vector<Node*> nodes);
    void notify(OrderRowChange change);
    void ensureView() const;

    QHash<RowId, Node*> m_nodes;
    std::map<QString, std::unique_ptr<Bucket>> m_buckets;
    RowId m_nextId = 1;
    quint64 m_generation = 0;
    TokenFn m_tokenFn;
    bool m_openOrders = false;
    bool m_spot = false;
    mutable Bucket* m_lastBucket = nullptr;  // the account looked up last
    mutable std::vector<const Node*> m_view;
    mutable bool m_viewDirty = false;
    std::unique_ptr<OrderRowListNotifier> m_notifier;
};

} // namespace morvi

Q_DECLARE_METATYPE(morvi::OrderRowChange)
