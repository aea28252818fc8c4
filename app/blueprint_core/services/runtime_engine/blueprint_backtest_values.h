#pragma once

// The typed values of the backtest runner's prepared pass, and the state cells they are read from and written to.

#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include <QString>

#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "global/json.h"

namespace morvi::backtest_runner {

// ---- typed values ----

// Trivially copyable and 16 bytes: texts and JSON values point into storage that outlives the
// value (the prepared graph, or the pool of values read from the state, renewed after each engine
// bar). Only the member of the kind is read.
struct FValue
{
    // indicator: an indicator's series value of this bar (its map is built only when read as JSON).
    enum class K : std::uint8_t { absent, null, boolean, integer, number, text, dseries, iseries, json, opaque, indicator };
    K k = K::absent;
    std::int32_t len = 0;  // series: a window of at most the Get OHLCV limit
    union {
        bool b;
        qint64 i = 0;
        double d;
        const void* p;
    };

    const QString& s() const { return *static_cast<const QString*>(p); }
    const Json& j() const { return *static_cast<const Json*>(p); }
    const double* dp() const { return static_cast<const double*>(p); }
    const qint64* ip() const { return static_cast<const qint64*>(p); }

    static FValue boolean(bool v)
    {
        FValue f;
        f.k = K::boolean;
        f.b = v;
        return f;
    }
    static FValue integer(qint64 v)
    {
        FValue f;
        f.k = K::integer;
        f.i = v;
        return f;
    }
    static FValue number(double v)
    {
        FValue f;
        f.k = K::number;
        f.d = v;
        return f;
    }
    static FValue text(const QString* v)
    {
        FValue f;
        f.k = K::text;
        f.p = v;
        return f;
    }
    static FValue json(const Json* v)
    {
        FValue f;
        f.k = K::json;
        f.p = v;
        return f;
    }
    static FValue null()
    {
        FValue f;
        f.k = K::null;
        return f;
    }
    static FValue opaque()
    {
        FValue f;
        f.k = K::opaque;
        return f;
    }
    static FValue indicator(const void* port)
    {
        FValue f;
        f.k = K::indicator;
        f.p = port;
        return f;
    }
    static FValue doubles(const double* v, qint64 n)
    {
        FValue f;
        f.k = K::dseries;
        f.p = v;
        f.len = std::int32_t(n);
        return f;
    }
    static FValue ints(const qint64* v, qint64 n)
    {
        FValue f;
        f.k = K::iseries;
        f.p = v;
        f.len = std::int32_t(n);
        return f;
    }
    bool present() const { return k != K::absent; }
};
static_assert(std::is_trivially_copyable_v<FValue> && sizeof(FValue) == 16);

// Owners of the texts and JSON values typed values point at.
struct ValuePool
{
    std::deque<QString> texts;
    std::vector<std::shared_ptr<const Json>> jsons;
    std::deque<Json> scratch;

    void clear()
    {
        texts.clear();
        jsons.clear();
        scratch.clear();
    }
};

[[maybe_unused]] static FValue fromShared(const std::shared_ptr<const Json>& p, ValuePool& pool)
{
    if (!p)
        return {};
    const Json& v = *p;
    switch (v.kind()) {
    case boost::json::kind::null: return FValue::null();
    case boost::json::kind::bool_: return FValue::boolean(v.get_bool());
    case boost::json::kind::int64: return FValue::integer(v.get_int64());
    case boost::json::kind::double_: return FValue::number(v.get_double());
    case boost::json::kind::string:
        pool.texts.push_back(fromJsonString(v.get_string()));
        return FValue::text(&pool.texts.back());
    default: pool.jsons.push_back(p); return FValue::json(p.get());
    }
}

[[maybe_unused]] static FValue fromJsonValue(const Json& v, ValuePool& pool)
{
    return fromShared(std::make_shared<const Json>(v), pool);
}

// The last value and the output map of an indicator's series value (defined with the runner's indicator nodes).
double indicatorLast(const FValue& f);
Json indicatorJson(const FValue& f);

[[maybe_unused]] static Json toJsonValue(const FValue& f)
{
    switch (f.k) {
    case FValue::K::boolean: return f.b;
    case FValue::K::integer: return std::int64_t(f.i);
    case FValue::K::number: return f.d;
    case FValue::K::text: return blueprint_runtime::jstr(f.s());
    case FValue::K::dseries: {
        JsonArray a;
        a.reserve(std::size_t(f.len));
        for (qint64 x = 0; x < f.len; ++x)
            a.emplace_back(f.dp()[x]);
        return a;
    }
    case FValue::K::iseries: {
        JsonArray a;
        a.reserve(std::size_t(f.len));
        for (qint64 x = 0; x < f.len; ++x)
            a.emplace_back(std::int64_t(f.ip()[x]));
        return a;
    }
    case FValue::K::json: return f.j();
    case FValue::K::indicator: return indicatorJson(f);
    default: return Json();
    }
}

// The UTF-8 of text is these bytes.
[[maybe_unused]] static bool sameUtf8(const QString& text, std::string_view bytes)
{
    if (std::size_t(text.size()) == bytes.size()) {
        bool ascii = true;
        for (qsizetype i = 0; i < text.size() && ascii; ++i) {
            const char16_t c = text[i].unicode();
            if (c >= 0x80)
                ascii = false;
            else if (char(c) != bytes[std::size_t(i)])
                return false;
        }
        if (ascii)
            return true;
    }
    const QByteArray u = text.toUtf8();
    return std::string_view(u.constData(), std::size_t(u.size())) == bytes;
}

// The JSON value is the scalar f, to the bit.
[[maybe_unused]] static bool holdsScalar(const Json& v, const FValue& f)
{
    switch (f.k) {
    case FValue::K::null: return v.is_null();
    case FValue::K::boolean: return v.is_bool() && v.get_bool() == f.b;
    case FValue::K::integer: return v.is_int64() && v.get_int64() == std::int64_t(f.i);
    case FValue::K::number: {
        if (!v.is_double())
            return false;
        const double d = v.get_double();
        return std::memcmp(&d, &f.d, sizeof d) == 0;
    }
    case FValue::K::text: return v.is_string() && sameUtf8(f.s(), view(v.get_string()));
    default: return false;
    }
}

} // namespace morvi::backtest_runner
