#include "core/candle_edits.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qix {

namespace {

// `derived` differs from `base` only from index `from` on. Both lists are held, so neither buffer can be written in
// place or freed while the entry lives, and an address seen in the log is that buffer; the edit helper lets go of
// `derived` only for its own write.
struct Edit
{
    KLineList base;
    KLineList derived;
    qsizetype from = 0;
};

constexpr std::size_t kCapacity = 16;

struct Log
{
    std::vector<Edit> edits; // oldest first

    Edit* derivedOf(const KLineList& list)
    {
        for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
            if (it->derived.constData() == list.constData() && it->derived.size() == list.size()
                && it->base.constData() != list.constData())
                return &*it;
        }
        return nullptr;
    }
    void add(Edit e)
    {
        if (edits.size() >= kCapacity)
            edits.erase(edits.begin());
        edits.push_back(std::move(e));
        prune();
    }

private:
    // Whether anyone beside the log holds the buffer: the log lets go of it for a moment and looks whether one
    // more copy is then the only one.
    bool heldOutside(const KLineEntity* data)
    {
        if (!data)
            return false;
        std::vector<KLineList*> holds;
        for (Edit& e : edits) {
            if (e.base.constData() == data)
                holds.push_back(&e.base);
            if (e.derived.constData() == data)
                holds.push_back(&e.derived);
        }
        if (holds.empty())
            return false;
        const KLineList probe = *holds.front();
        for (KLineList* h : holds)
            *h = {};
        const bool outside = !probe.isDetached();
        for (KLineList* h : holds)
            *h = probe;
        return outside;
    }
    // An edit is asked about only from a list held outside (the one handed over) back to another held outside (the
    // one a cache computed from), through the edits linking them: the others only keep old buffers alive.
    void prune()
    {
        for (bool changed = true; changed;) {
            changed = false;
            for (auto it = edits.begin(); it != edits.end(); ++it) {
                const KLineEntity* base = it->base.constData();
                const KLineEntity* derived = it->derived.constData();
                const bool reachedFrom = std::any_of(edits.begin(), edits.end(),
                                             [&](const Edit& o) { return &o != &*it && o.base.constData() == derived; })
                    || heldOutside(derived);
                const bool leadsOn = std::any_of(edits.begin(), edits.end(),
                                         [&](const Edit& o) { return &o != &*it && o.derived.constData() == base; })
                    || heldOutside(base);
                if (!derived || !reachedFrom || !leadsOn) {
                    edits.erase(it);
                    changed = true;
                    break;
                }
            }
        }
    }
};

Log& log()
{
    thread_local Log l;
    return l;
}

} // namespace

void editCandles(KLineList& list, qsizetype from, const std::function<void(KLineList&)>& edit)
{
    Log& l = log();
    from = std::max<qsizetype>(0, from);
    Edit* known = l.derivedOf(list);
    if (known)
        known->derived = {}; // let go, so an otherwise unshared list is written in place
    if (!list.isDetached()) {
        // Shared: the write copies; what it was copied from is the new entry's base and stays the older entry's
        // derived list.
        KLineList base = list;
        edit(list);
        if (known)
            known->derived = base;
        if (list.constData() != base.constData())
            l.add({std::move(base), list, from});
        return;
    }
    edit(list);
    if (known) {
        // Written in place (or moved by a growing append): the same entry, with the lower bound.
        known->derived = list;
        known->from = std::min(known->from, from);
    }
}

qsizetype knownCandleChangeFrom(const KLineList& before, const KLineList& after)
{
    if (before.constData() == after.constData() && before.size() == after.size())
        return after.size();
    Log& l = log();
    qsizetype from = after.size();
    const KLineList* current = &after;
    // Back through the edits that led to `after`, every list on the way held by the log.
    for (std::size_t step = 0; step < l.edits.size(); ++step) {
        const Edit* e = l.derivedOf(*current);
        if (!e)
            return -1;
        from = std::min(from, e->from);
        if (e->base.constData() == before.constData() && e->base.size() == before.size())
            return std::min(from, before.size());
        current = &e->base;
    }
    return -1;
}

void clearCandleEdits()
{
    log().edits.clear();
}

qsizetype keptCandleEdits()
{
    return qsizetype(log().edits.size());
}

} // namespace qix
