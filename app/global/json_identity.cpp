#include "global/json_identity.h"

namespace morvi {

namespace {

// The scalars here, lists and maps by the calls.
[[gnu::always_inline]] inline bool identicalMember(const Json& a, const Json& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case boost::json::kind::null: return true;
    case boost::json::kind::bool_: return a.get_bool() == b.get_bool();
    case boost::json::kind::int64: return a.get_int64() == b.get_int64();
    case boost::json::kind::uint64: return a.get_uint64() == b.get_uint64();
    case boost::json::kind::double_: {
        const double x = a.get_double(), y = b.get_double();
        return std::memcmp(&x, &y, sizeof(double)) == 0;
    }
    case boost::json::kind::string: return sameJsonText(a.get_string(), b.get_string());
    case boost::json::kind::array:
    case boost::json::kind::object: return identicalJson(a, b);
    }
    return false;
}

} // namespace

bool identicalJson(const Json& a, const Json& b)
{
    if (&a == &b)
        return true;
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case boost::json::kind::array: {
        const JsonArray& x = a.get_array();
        const JsonArray& y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!identicalMember(x[i], y[i]))
                return false;
        return true;
    }
    case boost::json::kind::object: return identicalJson(a.get_object(), b.get_object());
    default: return identicalMember(a, b);
    }
}

bool identicalJson(const JsonObject& x, const JsonObject& y)
{
    if (&x == &y)
        return true;
    if (x.size() != y.size())
        return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (!sameJsonText(i->key(), j->key()) || !identicalMember(i->value(), j->value()))
            return false;
    return true;
}

void assignJsonInPlace(Json& target, const Json& source)
{
    if (&target == &source)
        return;
    switch (source.kind()) {
    case boost::json::kind::double_:
        if (target.is_double()) {
            target.get_double() = source.get_double();
            return;
        }
        break;
    case boost::json::kind::int64:
        if (target.is_int64()) {
            target.get_int64() = source.get_int64();
            return;
        }
        break;
    case boost::json::kind::bool_:
        if (target.is_bool()) {
            target.get_bool() = source.get_bool();
            return;
        }
        break;
    case boost::json::kind::string:
        if (target.is_string()) {
            target.get_string() = source.get_string();
            return;
        }
        break;
    case boost::json::kind::array:
        if (target.is_array()) {
            JsonArray& t = target.get_array();
            const JsonArray& a = source.get_array();
            t.resize(a.size());
            // Series are mostly numbers over numbers: those are written here, without a call each.
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (a[i].is_double() && t[i].is_double())
                    t[i].get_double() = a[i].get_double();
                else
                    assignJsonInPlace(t[i], a[i]);
            }
            return;
        }
        break;
    case boost::json::kind::object:
        if (target.is_object()) {
            JsonObject& t = target.get_object();
            const JsonObject& o = source.get_object();
            bool sameKeys = t.size() == o.size();
            for (std::size_t i = 0; sameKeys && i < o.size(); ++i)
                sameKeys = t.begin()[i].key() == o.begin()[i].key();
            if (sameKeys) {
                for (std::size_t i = 0; i < o.size(); ++i)
                    assignJsonInPlace(t.begin()[i].value(), o.begin()[i].value());
                return;
            }
        }
        break;
    default: break;
    }
    target = source;
}

} // namespace morvi
