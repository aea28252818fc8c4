/*
 * Compares two JSON trees for being written alike, and writes one tree over another while reusing
 * what the target already holds. Both walks recurse through arrays and objects. Comparing stops at
 * the first difference; assigning falls back to a plain copy of just the subtree whose kind or
 * keys differ.
 */
#include "global/json_identity.h"

namespace morvi {

bool identicalJson(const Json& a, const Json& b)
{
    if (&a == &b)
        return true;
    // Kinds come first, so int64 1 and double 1.0 differ, and so do int64 1 and uint64 1. The
    // unchecked get_array() and get_object() on b rely on this test.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case boost::json::kind::array: {
        const JsonArray& x = a.get_array();
        const JsonArray& y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!identicalJsonMember(x[i], y[i]))
                return false;
        return true;
    }
    case boost::json::kind::object: return identicalJson(a.get_object(), b.get_object());
    // Containers must not get here: identicalJsonMember hands them back to identicalJson, and the
    // two would call each other without end.
    default: return identicalJsonMember(a, b);
    }
}

bool identicalJson(const JsonObject& x, const JsonObject& y)
{
    if (&x == &y)
        return true;
    if (x.size() != y.size())
        return false;
    // j needs no end test as the sizes match. Members pair up by position, so {"a":1,"b":2} and
    // {"b":2,"a":1} differ at the first key.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (!sameJsonText(i->key(), j->key()) || !identicalJsonMember(i->value(), j->value()))
            return false;
    return true;
}

namespace {

// A number, flag or text written over one of its kind in place (a text alike is left as it is); false for any other
// pair, which the caller writes.
[[gnu::always_inline]] inline bool assignScalarInPlace(Json& target, const Json& source)
{
    switch (source.kind()) {
    case boost::json::kind::double_:
        if (!target.is_double())
            return false;
        target.get_double() = source.get_double();
        return true;
    case boost::json::kind::int64:
        if (!target.is_int64())
            return false;
        target.get_int64() = source.get_int64();
        return true;
    case boost::json::kind::bool_:
        if (!target.is_bool())
            return false;
        target.get_bool() = source.get_bool();
        return true;
    case boost::json::kind::string: {
        if (!target.is_string())
            return false;
        const boost::json::string& from = source.get_string();
        boost::json::string& to = target.get_string();
        if (!sameJsonText(to, from))
            to = from;
        return true;
    }
    default: return false;
    }
}

void assignMemberInPlace(Json& target, const Json& source);

void assignArrayInPlace(JsonArray& t, const JsonArray& a)
{
    // Growing adds nulls, which get a plain copy below: [1.5] taking [2.5, 3.5] overwrites 1.5 in
    // place, then copies 3.5 over the new null.
    t.resize(a.size());
    // Series are mostly numbers over numbers: those are written here, without a call each.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].is_double() && t[i].is_double())
            t[i].get_double() = a[i].get_double();
        else if (!assignScalarInPlace(t[i], a[i]))
            assignMemberInPlace(t[i], a[i]);
    }
}

// False when the maps do not hold the same keys in the same order.
bool assignObjectInPlace(JsonObject& t, const JsonObject& o)
{
    const std::size_t n = o.size();
    if (t.size() != n)
        return false;
    auto* te = t.begin();
    const auto* oe = o.begin();
    // Every key is checked before the first write, so a false return leaves t untouched for the
    // caller to replace.
    for (std::size_t i = 0; i < n; ++i)
        if (!sameJsonText(te[i].key(), oe[i].key()))
            return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!assignScalarInPlace(te[i].value(), oe[i].value()))
            assignMemberInPlace(te[i].value(), oe[i].value());
    return true;
}

void assignMemberInPlace(Json& target, const Json& source)
{
    if (source.is_array() && target.is_array()) {
        assignArrayInPlace(target.get_array(), source.get_array());
        return;
    }
    if (source.is_object() && target.is_object() && assignObjectInPlace(target.get_object(), source.get_object()))
        return;
    target = source;
}

} // namespace

// source must not lie inside target: a resize or copy on the way could destroy it while it is
// being read.
void assignJsonInPlace(Json& target, const Json& source)
{
    if (&target == &source)
        return;
    if (!assignScalarInPlace(target, source))
        assignMemberInPlace(target, source);
}

} // namespace morvi
