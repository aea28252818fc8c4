/*
 * Signs HTX requests and WebSocket logins, and turns HTX's JSON replies and frames into the app's
 * own candles, tickers and balance rows. The signing half writes method, host, path and sorted
 * query into a per-thread buffer, runs HMAC-SHA256 over it and hands out the Base64 text. The
 * reading half works on parsed objects, trying several spellings of a field because replies differ
 * in their names. Apart from that buffer, the thread's HMAC object and a few constant statics, the
 * functions keep no state, so they can be called in any order.
 */
#include "common/services/htx/htx_rest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/interval_table.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_signing.h"
#include "common/services/exchange_reply.h"
#include "common/services/config_service.h"
#include "common/services/market_data/market_payloads.h"
#include "common/services/web_socket_service.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi::htx {

namespace {

bj::string jsonText(QStringView s);

using exchange_kit::balanceRow;

// Writes the digits from the right, so 7 with width 2 becomes "07", then moves `p` past them. The
// value must not be negative, and digits beyond the width are lost.
void pad(char*& p, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    p += width;
}

// The encoded form of each ASCII character: itself, "+" for a space, else "%XX".
struct AsciiCode
{
    char bytes[4];
    unsigned char size;
    bool kept;
};
// Built at compile time. Letters, digits and "-", ".", "_", "~" stand for themselves; "/" (0x2F),
// for one, becomes "%2F" with size 3.
constexpr std::array<AsciiCode, 128> kAsciiCodes = [] {
    std::array<AsciiCode, 128> t{};
    const char hex[] = "0123456789ABCDEF";
    for (int c = 0; c < 128; ++c) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (keep)
            t[c] = {{char(c), 0, 0, 0}, 1, true};
        else if (c == ' ')
            t[c] = {{'+', 0, 0, 0}, 1, false};
        else
            t[c] = {{'%', hex[c >> 4], hex[c & 15], 0}, 3, false};
    }
    return t;
}();

// Hex digits are upper case; the signature covers these exact bytes, so "%2f" in place of "%2F"
// would give another signature.
inline void putEscaped(char*& p, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    p[0] = '%';
    p[1] = hex[c >> 4];
    p[2] = hex[c & 15];
    p += 3;
}

// Encodes straight from UTF-16: at most 9 bytes per code unit.
char* putEncoded(char* p, QStringView s)
{
    // The 9 bytes come from a character such as U+20AC, one code unit that turns into three UTF-8
    // bytes, "%E2%82%AC". A surrogate pair needs 12 bytes but has two units, so it fits too. The
    // caller must have reserved the room; nothing is checked here.
    const qsizetype n = s.size();
    const char16_t* u = s.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        // A run of kept characters, copied by index.
        qsizetype j = i;
        while (j < n && u[j] < 0x80 && kAsciiCodes[u[j]].kept) {
            p[j - i] = char(u[j]);
            ++j;
        }
        // After the run `i` stands on the character that ended it; the loop's own ++i then steps
        // past it.
        p += j - i;
        i = j;
        if (i == n)
            break;
        char32_t c = u[i];
        if (c < 0x80) {
            // Four bytes written, `size` kept: the room holds 9 per code unit.
            std::memcpy(p, kAsciiCodes[c].bytes, 4);
            p += kAsciiCodes[c].size;
            continue;
        }
        // A pair is joined into one code point and its second half skipped. A surrogate on its own
        // can't be written as UTF-8, so U+FFFD takes its place.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), u[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        // UTF-8 by hand: two bytes below 0x800, three below 0x10000, else four. For U+00E9 that
        // gives 0xC3 and 0xA9, written "%C3%A9".
        if (c < 0x800) {
            putEscaped(p, static_cast<unsigned char>(0xC0 | (c >> 6)));
            putEscaped(p, static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            putEscaped(p, static_cast<unsigned char>(0xE0 | (c >> 12)));
            putEscaped(p, static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            putEscaped(p, static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            putEscaped(p, static_cast<unsigned char>(0xF0 | (c >> 18)));
            putEscaped(p, static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
            putEscaped(p, static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            putEscaped(p, static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
    return p;
}

// Grows `out` to the worst case first, then cuts it back to where the encoder stopped.
void appendEncoded(QByteArray& out, QStringView s)
{
    const qsizetype start = out.size();
    out.resize(start + s.size() * 9);
    out.resize(putEncoded(out.data() + start, s) - out.constData());
}

// A text and its signature built in one reused per-thread buffer.
class TextBuffer
{
public:
    // All TextBuffers of a thread share the one string, so only one may be in use at a time. A
    // second one would start at offset 0 and overwrite the first.
    TextBuffer()
    {
        static thread_local std::string buffer(1024, '\0');
        m_buf = &buffer;
    }
    // Room for `more` bytes at the end.
    char* room(size_t more)
    {
        // The string only grows, at least doubling, and keeps its size for the next user. Growing
        // may move it, so pointers from an earlier room() or data() are stale afterwards; offsets
        // stay valid.
        if (m_buf->size() < m_size + more) [[unlikely]]
            m_buf->resize(std::max(m_size + more, m_buf->size() * 2));
        return m_buf->data() + m_size;
    }
    // `end` must be a pointer into the current storage, which means no other room() call between
    // getting the pointer and this.
    void grow(char* end) { m_size = size_t(end - m_buf->data()); }
    void put(char c) { *room(1) = c, ++m_size; }
    void put(const char* s) { putRaw(s, std::strlen(s)); }
    void putRaw(const char* s, size_t n)
    {
        std::memcpy(room(n), s, n);
        m_size += n;
    }
    // UTF-8 as QString::toUtf8 writes it.
    void putUtf8(QStringView s)
    {
        // The size isn't advanced until grow(), so when a non-ASCII character turns up midway,
        // putRaw starts again at the same offset and replaces the ASCII written so far.
        char* p = room(size_t(s.size()));
        for (const QChar c : s) {
            if (c.unicode() >= 0x80) {
                const QByteArray u = s.toUtf8();
                putRaw(u.constData(), size_t(u.size()));
                return;
            }
            *p++ = char(c.unicode());
        }
        grow(p);
    }
    void putEncoded(QStringView s) { grow(morvi::htx::putEncoded(room(size_t(s.size()) * 9), s)); }
    const char* data() const { return m_buf->data(); }
    size_t size() const { return m_size; }

private:
    std::string* m_buf;
    size_t m_size = 0;
};

// `out` receives exactly 44 characters, the Base64 length of a 32-byte digest, with no terminating
// zero. Readers have to pass the length.
void signBytes(const char* text, size_t size, const char* secret, size_t secretSize, char out[44])
{
    // One HMAC object per thread is reused across signatures.
    thread_local HmacSha256 hmac;
    hmac.signBase64(QByteArrayView(secret, qsizetype(secretSize)), QByteArrayView(text, qsizetype(size)), out);
}

// The secret's UTF-8 bytes, ASCII without a copy onto the heap.
template <typename F>
void withUtf8(QStringView s, F&& f)
{
    // Up to 128 ASCII characters are narrowed on the stack; a longer or non-ASCII text goes
    // through toUtf8. `f` must not keep the pointer, which is valid only during the call.
    char small[128];
    if (s.size() <= qsizetype(sizeof small)) {
        qsizetype i = 0;
        for (; i < s.size() && s[i].unicode() < 0x80; ++i)
            small[i] = char(s[i].unicode());
        if (i == s.size()) {
            f(small, size_t(i));
            // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that
            // is about to go out of use.
            OPENSSL_cleanse(small, size_t(i));
            return;
        }
    }
    QByteArray u = s.toUtf8();
    f(u.constData(), size_t(u.size()));
    OPENSSL_cleanse(u.data(), size_t(u.size()));
}

// METHOD \n host \n path \n
void putHead(TextBuffer& t, const char* method, QStringView host, QStringView path)
{
    t.put(method);
    t.put('\n');
    t.putUtf8(host);
    t.put('\n');
    t.putUtf8(path);
    t.put('\n');
}

// The pairs come out in the map's key order, which is the sorted order the signature needs.
void putQuery(TextBuffer& t, const Params& params)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it != params.cbegin())
            t.put('&');
        t.putEncoded(it.key());
        t.put('=');
        t.putEncoded(it.value());
    }
}

struct Pair
{
    QStringView key;
    QStringView value;
};

// Sorted pairs signed over METHOD \n host \n path \n query; the 44 characters in `sig`.
template <size_t N>
void signPairs(const char* method, QStringView host, QStringView path, const Pair (&pairs)[N], QStringView secret,
               char sig[44])
{
    // Nothing is sorted here: `pairs` has to be in ascending name order already. The array bound N
    // is deduced, so callers just pass their table.
    TextBuffer t;
    putHead(t, method, host, path);
    for (size_t i = 0; i < N; ++i) {
        if (i)
            t.put('&');
        t.putEncoded(pairs[i].key);
        t.put('=');
        t.putEncoded(pairs[i].value);
    }
    withUtf8(secret, [&](const char* k, size_t n) { signBytes(t.data(), t.size(), k, n, sig); });
}

// a < b by UTF-16 code units, as QString's operator< orders them, inline for short names.
bool lessUtf16(QStringView a, QStringView b)
{
    // Upper case sorts before lower case, so "Timestamp" comes before "symbol". This has to agree
    // with the order of the Params keys, or the merges below would leave the query unsorted.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i].unicode() < b[i].unicode();
    return a.size() < b.size();
}

// The four signed authentication names and "Signature".
bool isAuthName(QStringView k)
{
    // The names start with A, S or T, so most other parameters are turned away after one
    // comparison. An empty key yields 0 and is no authentication name.
    const char16_t c0 = k.isEmpty() ? 0 : k.front().unicode();
    if (c0 != u'A' && c0 != u'S' && c0 != u'T')
        return false;
    return k == u"AccessKeyId" || k == u"SignatureMethod" || k == u"SignatureVersion" || k == u"Timestamp"
        || k == u"Signature";
}

bj::string jsonText(QStringView s)
{
    bj::string out;
    withUtf8(s, [&](const char* p, size_t n) { out.assign(p, n); });
    return out;
}

// The text of a value as it stands (numbers in their plain form).
QString plainText(const bj::value& v)
{
    if (v.is_string())
        return QString::fromUtf8(v.get_string().data(), qsizetype(v.get_string().size()));
    if (v.is_int64())
        return QString::number(v.get_int64());
    if (v.is_uint64())
        return QString::number(v.get_uint64());
    // 17 significant digits are enough to read the same double back, at the price of 0.1 appearing
    // as "0.10000000000000001".
    if (v.is_double())
        return QString::number(v.get_double(), 'g', 17);
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return exchange::toQString(v);
}

// Gives nullopt for text that isn't a number as a whole, so a bad value can be told from zero.
// Words like "nan" can still parse, which is why callers test std::isfinite.
std::optional<double> parseDecimal(const QString& t)
{
    bool ok = false;
    const double d = t.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

// Sums per key, in order of first appearance.
struct OrderedSums
{
    // QMap orders by key, so the order of first appearance is kept in this separate list.
    QStringList keys;
    QMap<QString, double> sums;
    void add(const QString& k, double v)
    {
        if (!sums.contains(k))
            keys << k;
        sums[k] += v;
    }
    QList<Json> rows() const
    {
        QList<Json> out;
        for (const QString& k : keys)
            out.append(balanceRow(k, sums.value(k)));
        return out;
    }
};

// Elements that aren't objects are dropped; the rest are copied, so the result doesn't depend on
// the array's lifetime.
QList<bj::object> mapsOf(const bj::array& a)
{
    QList<bj::object> out;
    for (const bj::value& e : a)
        if (const auto* o = e.if_object())
            out.append(*o);
    return out;
}

QList<bj::object> listFromWs(const bj::value* v)
{
    if (!v)
        return {};
    if (v->is_array())
        return mapsOf(v->get_array());
    const auto* o = v->if_object();
    if (!o)
        return {};
    // Only the first non-null key of the three is looked at. If it holds something other than an
    // array, the object may still pass below as a single account row.
    if (const auto* inner = firstPresent(*o, {"data", "list", "accounts"}); inner && inner->is_array())
        return mapsOf(inner->get_array());
    // One of these fields is enough to take the object itself for an account row.
    for (const char* k : {"margin_asset", "margin_balance", "marginBalance", "valuation_asset", "balance"})
        if (o->contains(k))
            return {*o};
    return {};
}

} // namespace

// A null is treated like a missing key, so the search goes on to the next spelling. The result
// points into `o`.
const bj::value* firstPresent(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

// The search ends at the first non-null key, even if its text is blank.
QString firstPresentText(const bj::object& o, std::initializer_list<const char*> keys)
{
    return text(firstPresent(o, keys)).trimmed();
}

// For 1700000000000 this gives "2023-11-14T22:13:20": UTC, no milliseconds and no zone suffix. The
// colons are left plain here and become "%3A" when the query is encoded.
QString formatTimestampUtc(qint64 epochMs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC);
    const QDate d = t.date();
    const QTime h = t.time();
    // 19 characters are written; the buffer isn't zero-terminated, hence the explicit length at
    // the end.
    char buf[24];
    char* p = buf;
    pad(p, d.year(), 4);
    *p++ = '-';
    pad(p, d.month(), 2);
    *p++ = '-';
    pad(p, d.day(), 2);
    *p++ = 'T';
    pad(p, h.hour(), 2);
    *p++ = ':';
    pad(p, h.minute(), 2);
    *p++ = ':';
    pad(p, h.second(), 2);
    return QString::fromLatin1(buf, p - buf);
}

QByteArray encodeComponent(const QString& s)
{
    QByteArray out;
    appendEncoded(out, s);
    return out;
}

// A value "1 2" under the key "a" comes out as "a=1+2". The bytes match what the signing functions
// put after the head.
QByteArray canonicalQuery(const Params& params)
{
    TextBuffer t;
    putQuery(t, params);
    return QByteArray(t.data(), qsizetype(t.size()));
}

// The result is copied out because the buffer behind it belongs to the thread and is overwritten
// by the next text.
QByteArray textToSign(const char* method, const QString& host, const QString& path, const Params& params)
{
    TextBuffer t;
    putHead(t, method, host, path);
    putQuery(t, params);
    return QByteArray(t.data(), qsizetype(t.size()));
}

void signText(const QByteArray& text, const QByteArray& secret, char out[44])
{
    signBytes(text.constData(), size_t(text.size()), secret.constData(), size_t(secret.size()), out);
}

// Returns the raw Base64 text. It can hold "+", "/" and "=", so it must be percent-encoded before
// it goes into a URL.
QString buildSignature(const QString& host, const char* method, const Params& params, const QString& path,
                       const QString& secret)
{
    char sig[44];
    {
        // The block ends the use of the shared buffer before the result is made.
        TextBuffer t;
        putHead(t, method, host, path);
        putQuery(t, params);
        withUtf8(secret, [&](const char* k, size_t n) { signBytes(t.data(), t.size(), k, n, sig); });
    }
    return QString::fromLatin1(sig, 44);
}

// Signs and builds the query in one pass, so the bytes sent are the bytes signed. Returns the
// encoded query with "&Signature=" at its end; `signature`, if not null, gets the same signature
// unescaped.
QByteArray signedQuery(const QString& apiKey, const QString& timestamp, const Params& extra, const char* method,
                       const QString& host, const QString& path, const QByteArray& secret, QString* signature)
{
    // In ascending order, as the merge below requires.
    static constexpr QStringView names[4] = {u"AccessKeyId", u"SignatureMethod", u"SignatureVersion", u"Timestamp"};
    QStringView values[4] = {apiKey, u"HmacSHA256", u"2", timestamp};
    // A caller's parameter named like an authentication one replaces its value; the signature is
    // always the one computed here.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        for (int i = 0; i < 4; ++i)
            if (it.key() == names[i])
                values[i] = it.value();
    TextBuffer t;
    putHead(t, method, host, path);
    // Kept as an offset because the buffer may move while it grows. The head before it is signed
    // but isn't part of the returned query.
    const size_t queryStart = t.size();
    auto put = [&](QStringView k, QStringView v) {
        if (t.size() != queryStart)
            t.put('&');
        t.putEncoded(k);
        t.put('=');
        t.putEncoded(v);
    };
    // Both runs are sorted: merge them.
    int a = 0;
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        const QString& k = it.key();
        // An authentication name in `extra` has already given its value above; putting it here too
        // would send the name twice.
        if (isAuthName(k))
            continue;
        // Authentication names smaller than `k` go first. With an extra "Size", AccessKeyId,
        // SignatureMethod and SignatureVersion are written before it and Timestamp after it.
        while (a < 4 && lessUtf16(names[a], k)) {
            put(names[a], values[a]);
            ++a;
        }
        put(k, it.value());
    }
    // Whatever is left sorts after the last extra parameter, or there were no extras at all.
    for (; a < 4; ++a)
        put(names[a], values[a]);
    char sig[44];
    signBytes(t.data(), t.size(), secret.constData(), size_t(secret.size()), sig);
    // The signature's "+", "/" and "=" are the only characters it has to escape.
    char* p = t.room(sizeof "&Signature=" + 44 * 3);
    std::memcpy(p, "&Signature=", 11);
    p += 11;
    for (const char c : sig) {
        if (c == '+' || c == '/' || c == '=')
            putEscaped(p, static_cast<unsigned char>(c));
        else
            *p++ = c;
    }
    t.grow(p);
    if (signature)
        *signature = QString::fromLatin1(sig, 44);
    return QByteArray(t.data() + queryStart, qsizetype(t.size() - queryStart));
}

Params authParams(const QString& apiKey, const QString& timestamp)
{
    return signedParams(apiKey, timestamp, Params());
}

// Gives the same pairs that signedQuery signs, as a map and without "Signature"; the caller signs
// them, for instance with buildSignature.
Params signedParams(const QString& apiKey, const QString& timestamp, const Params& extra)
{
    static const QString names[4] = {QStringLiteral("AccessKeyId"), QStringLiteral("SignatureMethod"),
                                     QStringLiteral("SignatureVersion"), QStringLiteral("Timestamp")};
    static const QString method256 = QStringLiteral("HmacSHA256");
    static const QString version2 = QStringLiteral("2");
    // Pointers avoid copying values that may be replaced; they refer to the arguments and the
    // statics, all of which outlive the loops.
    const QString* values[4] = {&apiKey, &method256, &version2, &timestamp};
    // Both runs are sorted: merged, every insert lands at the end. A caller's parameter named like
    // an authentication one replaces its value; a caller's "Signature" is left to the signing.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        for (int i = 0; i < 4; ++i)
            if (it.key() == names[i])
                values[i] = &it.value();
    Params p;
    int a = 0;
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        if (isAuthName(it.key()))
            continue;
        // The hint p.cend() is right only because keys arrive in ascending order.
        while (a < 4 && lessUtf16(names[a], it.key())) {
            p.insert(p.cend(), names[a], *values[a]);
            ++a;
        }
        p.insert(p.cend(), it.key(), it.value());
    }
    for (; a < 4; ++a)
        p.insert(p.cend(), names[a], *values[a]);
    return p;
}

QString hostOf(const QString& url)
{
    // Drops scheme, port and path. A text without a scheme has no host for QUrl and gives an empty
    // string.
    return QUrl(url.trimmed()).host();
}

Json spotWsAuthMessage(const QString& apiKey, const QString& secret, const QString& host, const QString& timestamp)
{
    return spotWsAuthMessage(apiKey, secret, host, QString::fromLatin1(kSpotUserWsPath), timestamp);
}

Json spotWsAuthMessage(const QString& apiKey, const QString& secret, const QString& host, const QString& path,
                       const QString& timestamp)
{
    // Spot login signs its own lower-case-first names with version 2.1, unlike the REST query. The
    // table is in ascending order, as signPairs needs.
    const Pair pairs[] = {{u"accessKey", apiKey},
                          {u"signatureMethod", u"HmacSHA256"},
                          {u"signatureVersion", u"2.1"},
                          {u"timestamp", timestamp}};
    char sig[44];
    // The handshake counts as a GET on the socket's path, and `path` has to be the one really
    // connected to.
    signPairs("GET", host, path, pairs, secret, sig);
    bj::object params;
    params.reserve(6);
    // authType isn't among the signed pairs. The values below must equal the signed ones, the
    // timestamp above all, but are sent without percent-encoding.
    params["authType"] = "api";
    params["accessKey"] = jsonText(apiKey);
    params["signatureMethod"] = "HmacSHA256";
    params["signatureVersion"] = "2.1";
    params["timestamp"] = jsonText(timestamp);
    // `sig` has no terminating zero, so the length is given.
    params["signature"] = bj::string_view(sig, 44);
    bj::object msg;
    msg.reserve(3);
    msg["action"] = "req";
    msg["ch"] = "auth";
    msg["params"] = std::move(params);
    return Json(std::move(msg));
}

Json swapWsAuthMessage(const QString& apiKey, const QString& secret, const QString& host, const QString& path,
                       const QString& timestamp)
{
    // Swap login uses the REST names and version 2, and the message is flat instead of holding a
    // "params" object. "op" and "type" aren't signed.
    const Pair pairs[] = {{u"AccessKeyId", apiKey},
                          {u"SignatureMethod", u"HmacSHA256"},
                          {u"SignatureVersion", u"2"},
                          {u"Timestamp", timestamp}};
    char sig[44];
    signPairs("GET", host, path, pairs, secret, sig);
    bj::object msg;
    msg.reserve(7);
    msg["op"] = "auth";
    msg["type"] = "api";
    msg["AccessKeyId"] = jsonText(apiKey);
    msg["SignatureMethod"] = "HmacSHA256";
    msg["SignatureVersion"] = "2";
    msg["Timestamp"] = jsonText(timestamp);
    msg["Signature"] = bj::string_view(sig, 44);
    return Json(std::move(msg));
}

QString resolveApiError(const bj::object& reply)
{
    // Replies name code and message in several ways; the first non-null spelling of each is used.
    // With neither present, a general failure text is returned.
    const bj::value* c = firstPresent(reply, {"code", "err_code", "err-code"});
    const bj::value* m = firstPresent(reply, {"err-msg", "err_msg", "message", "errMessage"});
    if (!c && !m)
        return lookUpText(QStringLiteral("htx_api_request_failed"));
    // If one of the two is missing, its place in the text stays empty; the trim at the end removes
    // blanks this leaves at the edges.
    const QString code = c ? plainText(*c) : QString();
    const QString msg = m ? plainText(*m) : QString();
    return lookUpTextWithParams(QStringLiteral("htx_error_with_code_message"),
                                {{QStringLiteral("code"), code}, {QStringLiteral("message"), msg}})
        .trimmed();
}

bool isOkResponse(const bj::object& reply)
{
    // A status of "ok" is enough, whatever the code says. Otherwise the code must be the number
    // 200; the string "200" isn't accepted here.
    if (const auto* s = field(reply, "status"); s && s->is_string() && s->get_string() == "ok")
        return true;
    const auto* c = field(reply, "code");
    return c && ((c->is_int64() && c->get_int64() == 200) || (c->is_uint64() && c->get_uint64() == 200)
                 || (c->is_double() && c->get_double() == 200.0));
}

// Not the opposite of isOkResponse: a reply with neither status nor code is neither success nor
// refusal. It is true only if the reply itself names an error, so an unclear answer can be told
// from a rejected one.
bool namesRefusal(const bj::object& reply)
{
    if (const auto* s = field(reply, "status"); s && s->is_string() && text(s).trimmed().toLower() == QLatin1String("error"))
        return true;
    if (const auto* c = firstPresent(reply, {"err_code", "err-code"}); c && !text(c).trimmed().isEmpty())
        return true;
    const auto* c = field(reply, "code");
    const QString code = c ? text(c).trimmed() : QString();
    // The code is compared as text, so "200" in quotes is no refusal. The last test spares replies
    // whose status is "ok" despite another code.
    return !code.isEmpty() && code != QLatin1String("200") && !isOkResponse(reply);
}

bool answerNamesRefusal(const bj::value& reply)
{
    const auto* o = reply.if_object();
    if (!o)
        return false;
    // The outer reply may look fine while the object in "data" carries the error, so that one
    // level is examined too.
    const auto* d = field(*o, "data");
    return namesRefusal(*o) || (d && d->is_object() && namesRefusal(d->get_object()));
}

// Missing, null and unreadable values all become 0. Where zero has to be told from "no number",
// parseDecimal or parseHtxNumber is used instead.
double toDouble(const bj::value* v)
{
    if (!v)
        return 0.0;
    if (v->is_int64())
        return double(v->get_int64());
    if (v->is_uint64())
        return double(v->get_uint64());
    if (v->is_double())
        return v->get_double();
    if (v->is_string())
        return parseDecimal(text(v)).value_or(0.0);
    return 0.0;
}

qint64 toInt(const bj::value* v)
{
    return exchange_kit::wholeNumber(v);
}

bj::value decodeWsPayload(const QByteArray& data, bool isText)
{
    if (!isText) {
        // 0x1f 0x8b are the first two bytes of a gzip stream. kFrameCap is passed to the inflating
        // step as the limit for its output.
        if (data.size() >= 2 && quint8(data[0]) == 0x1f && quint8(data[1]) == 0x8b) {
            if (const auto inflated = gunzipCapped(data, kFrameCap)) {
                const QString s = QString::fromUtf8(*inflated);
                // Invalid UTF-8 turns into replacement characters on decoding and then no longer
                // matches the original bytes. Such a frame, like one that doesn't inflate or
                // parse, is left to the common decoder below.
                if (s.toUtf8() == *inflated)
                    if (auto v = parse(*inflated))
                        return std::move(*v);
            }
        }
    }
    return exchange::decodeWsPayload(data, isText);
}

// Market data -----------------------------------------------------------------------------------

QString resolveContractCode(const QString& symbol, bool linear)
{
    // "btcusdt" becomes "BTC-USDT". A symbol that already has a dash is only trimmed and
    // upper-cased, so resolving twice does no harm.
    const QString s = symbol.trimmed().toUpper();
    if (s.isEmpty() || s.contains(u'-'))
        return s;
    for (const char* q : {"USDT", "USDC"})
        if (s.endsWith(QLatin1String(q)) && s.size() > 4)
            return s.left(s.size() - 4) + u'-' + QLatin1String(q);
    // Splitting off a plain USD is meant for coin-margined contracts: "BTCUSD" gives "BTC-USD"
    // there, but stays "BTCUSD" with `linear` set.
    if (linear)
        return s;
    if (s.endsWith(QLatin1String("USD")) && s.size() > 3)
        return s.left(s.size() - 3) + QStringLiteral("-USD");
    return s;
}

// USDC counts as well, despite the name: the question is whether the contract is linear.
bool isUsdtSymbol(const QString& symbol)
{
    const QString s = symbol.toUpper();
    return s.contains(QLatin1String("USDT")) || s.contains(QLatin1String("USDC"));
}

std::optional<QString> resolvePeriod(const QString& interval)
{
    return exchange_kit::htxIntervals().codeOf(interval);
}

bool isLinearRequest(const QString& contractType, const QString& symbol)
{
    // A contract type naming USDT or USDC decides at once; with any other type the symbol is
    // asked.
    const QString t = contractType.toUpper();
    if (t.contains(QLatin1String("USDT")) || t.contains(QLatin1String("USDC")))
        return true;
    return isUsdtSymbol(symbol);
}

std::optional<qix::KLineEntity> mapKlineRow(const bj::object& row)
{
    const bj::value* t = firstPresent(row, {"id", "ts", "timestamp"});
    // A row without a usable time has no place on the chart and is rejected, as is one with a
    // non-finite price below.
    qint64 time = toInt(t);
    if (time < 1)
        return std::nullopt;
    // Ten digits mean seconds, so 1700000000 becomes 1700000000000; longer values are taken for
    // milliseconds already.
    if (QString::number(time).size() == 10)
        time *= 1000;
    qix::KLineEntity k;
    k.open = toDouble(field(row, "open"));
    k.high = toDouble(field(row, "high"));
    k.low = toDouble(field(row, "low"));
    k.close = toDouble(field(row, "close"));
    k.volume = toDouble(firstPresent(row, {"amount", "vol"}));
    k.timestamp = time;
    if (!std::isfinite(k.open) || !std::isfinite(k.high) || !std::isfinite(k.low) || !std::isfinite(k.close))
        return std::nullopt;
    return k;
}

QString resolveTickerMode(const QString& rawSymbol, bool linear)
{
    // The quote named in the symbol beats `linear`, which decides only for symbols naming neither
    // USDT nor USDC.
    const QString s = rawSymbol.toUpper();
    if (s.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (s.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    return linear ? QStringLiteral("USDT") : QStringLiteral("COIN");
}

// Gives nullopt only when no symbol can be made out. Missing prices become 0 and don't reject the
// ticker.
std::optional<Json> normalizeTicker(const bj::object& raw, bool swap, bool linear)
{
    const bj::value* rs = firstPresent(raw, {"contract_code", "symbol"});
    const QString rawSymbol = rs ? plainText(*rs).trimmed() : QString();
    if (rawSymbol.isEmpty())
        return std::nullopt;
    const QString symbol = swap ? GeneralUtils::normalizeSymbolPair(rawSymbol) : rawSymbol.toUpper();
    if (symbol.isEmpty())
        return std::nullopt;
    const double last = toDouble(field(raw, "close"));
    const double open = toDouble(field(raw, "open"));
    // Open 200 and close 210 give 5. A missing open reads as 0, and the test then avoids dividing
    // by it.
    const double pct = open > 0 ? (last - open) / open * 100 : 0;
    const auto* turnover = field(raw, "trade_turnover");
    const NormalizedMarketVolume vol = MarketVolumeNormalizer::htx(
        toDouble(firstPresent(raw, {"amount", "vol"})), swap, last,
        raw.contains("trade_turnover") ? std::optional<double>(toDouble(turnover)) : std::nullopt,
        toDouble(field(raw, "vol")));
    return exchange_kit::tickerJson({.symbol = symbol,
                                     .mode = swap ? resolveTickerMode(rawSymbol, linear) : QString(),
                                     .priceChangePercent = pct,
                                     .highPrice = toDouble(field(raw, "high")),
                                     .lowPrice = toDouble(field(raw, "low")),
                                     .volume = vol.volume,
                                     .quoteVolume = vol.quoteVolume,
                                     .lastPrice = last});
}

QString resolveWsSymbol(const QString& symbol, bool swap)
{
    // Swap topics take the dashed contract code in upper case, spot topics a lower-case pair.
    // Whether the symbol is linear is read from the symbol itself, so "BTCUSD" still becomes
    // "BTC-USD".
    if (swap)
        return resolveContractCode(symbol, isUsdtSymbol(symbol)).toUpper();
    return GeneralUtils::normalizeSymbolPair(symbol).toLower();
}

bool isValidTopicSymbol(const QString& s)
{
    return exchange_kit::isMarketSymbol(s);
}

// Account -----------------------------------------------------------------------------------------

std::optional<QString> spotAccountId(const bj::object& reply)
{
    const auto* data = field(reply, "data");
    if (!data || !data->is_array())
        return std::nullopt;
    for (const bj::value& e : data->get_array()) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        const auto* id = field(*o, "id");
        // The type must be exactly "spot" here; entries of another type or without an id are
        // passed over.
        if (text(*o, "type") == QLatin1String("spot") && id && !id->is_null()) {
            const QString t = plainText(*id);
            if (!t.isEmpty())
                return t;
        }
    }
    return std::nullopt;
}

// Like spotAccountId, but tolerant of letter case and blanks around the type and the id.
std::optional<QString> spotOrderAccountId(const bj::object& reply)
{
    const auto* data = field(reply, "data");
    if (!data || !data->is_array())
        return std::nullopt;
    for (const bj::value& e : data->get_array())
        if (const auto* o = e.if_object(); o && text(*o, "type").trimmed().toLower() == QLatin1String("spot"))
            if (const QString id = text(field(*o, "id")).trimmed(); !id.isEmpty())
                return id;
    return std::nullopt;
}

// nullopt means the reply doesn't have the expected shape; an account without funds is a valid
// answer and gives rows.
std::optional<QList<Json>> spotBalanceRows(const bj::object& reply)
{
    const auto* data = field(reply, "data");
    if (!data || !data->is_object())
        return std::nullopt;
    const auto* list = field(data->get_object(), "list");
    if (!list || !list->is_array())
        return std::nullopt;
    // One row per currency: its "trade" and "frozen" entries together.
    OrderedSums sums;
    for (const bj::value& e : list->get_array()) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        const QString currency = text(*o, "currency").trimmed().toUpper();
        if (currency.isEmpty())
            continue;
        const auto amount = parseDecimal(text(*o, "balance"));
        // Zero, negative and unreadable balances add nothing. A currency with 1.5 in "trade" and
        // 0.5 in "frozen" ends up as one row of 2.
        if (!amount || !std::isfinite(*amount) || *amount <= 0)
            continue;
        sums.add(currency, *amount);
    }
    QList<Json> rows = sums.rows();
    // An empty account shows a single USDT row with 0, so the list returned is never empty.
    if (rows.isEmpty())
        rows.append(balanceRow(QStringLiteral("USDT"), 0.0));
    return rows;
}

// The first positive figure in this order wins. Zeros are passed over like missing fields: balance
// 0 with margin_balance 12.5 gives 12.5.
double resolveFuturesAmount(const bj::object& row)
{
    for (const char* k : {"balance", "margin_balance", "marginBalance", "margin_available", "marginAvailable",
                          "available_balance", "availableBalance", "account_balance", "accountBalance",
                          "total_equity", "totalEquity", "withdraw_available", "withdrawAvailable", "equity",
                          "total_margin_balance"}) {
        const auto* v = field(row, k);
        if (!v || v->is_null())
            continue;
        const auto d = parseDecimal(plainText(*v));
        if (d && std::isfinite(*d) && *d > 0)
            return *d;
    }
    return 0;
}

QString resolveFuturesAsset(const bj::object& row)
{
    const bj::value* v = firstPresent(row, {"valuation_asset", "valuationAsset", "margin_asset", "marginAsset",
                                            "margin_account", "marginAccount", "settle_asset", "settleAsset"});
    QString t = v ? plainText(*v).trimmed() : QString();
    // A blank asset field also leads to the symbol. Of a code like "BTC-USDT" the part after the
    // last dash counts, here "USDT".
    if (t.isEmpty()) {
        const bj::value* s = firstPresent(row, {"symbol", "contract_code", "contractCode"});
        t = s ? plainText(*s).trimmed() : QString();
    }
    if (t.contains(u'-'))
        t = t.split(u'-').last();
    return t.toUpper();
}

QList<Json> swapBalanceRows(const bj::object& reply)
{
    QList<bj::object> rows;
    if (const auto* data = field(reply, "data")) {
        if (data->is_array()) {
            rows = mapsOf(data->get_array());
        } else if (const auto* o = data->if_object()) {
            bool found = false;
            // Unlike firstPresent, this goes on past a key that is there but holds no array.
            for (const char* k : {"data", "accounts", "list"})
                if (const auto* inner = field(*o, k); inner && inner->is_array()) {
                    rows = mapsOf(inner->get_array());
                    found = true;
                    break;
                }
            // With no inner list, the object is taken as the only row if it carries a margin
            // field; otherwise there are no rows.
            if (!found && (o->contains("margin_asset") || o->contains("margin_balance") || o->contains("marginBalance")))
                rows = {*o};
        }
    }
    OrderedSums sums;
    for (const bj::object& row : rows) {
        const bj::value* a = firstPresent(row, {"valuation_asset", "asset"});
        // A row that names no asset is counted as USDT.
        const QString asset = a ? plainText(*a).trimmed().toUpper() : QStringLiteral("USDT");
        const auto* b = field(row, "balance");
        std::optional<double> amount = b && !b->is_null() ? parseDecimal(plainText(*b)) : std::nullopt;
        if (amount && !std::isfinite(*amount))
            amount.reset();
        // A readable "balance" is used even when it is 0; only a missing, unreadable or non-finite
        // one falls back to the other fields. Rows of the same asset are added up.
        sums.add(asset, amount ? *amount : resolveFuturesAmount(row));
    }
    return sums.rows();
}

// Looks for a number at any depth of nested objects, so {"balance": {"available": "3"}} gives 3.
// Booleans and arrays never count as numbers.
std::optional<double> parseHtxNumber(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_int64() || v->is_uint64() || v->is_double())
        return toDouble(v);
    if (const auto* o = v->if_object()) {
        // Known names come before the rest, so an unrelated number in the same object is taken
        // only when none of these yields one.
        for (const char* k : {"balance", "available", "value", "amount"})
            if (const auto* f = field(*o, k))
                if (auto d = parseHtxNumber(f))
                    return d;
        for (const auto& kv : *o)
            if (auto d = parseHtxNumber(&kv.value()))
                return d;
        return std::nullopt;
    }
    if (v->is_bool() || v->is_array())
        return std::nullopt;
    const QString t = plainText(*v).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (auto d = parseDecimal(t))
        return d;
    // For text with something around the number: "12.5 USDT" gives 12.5. The first match counts,
    // and the pattern is compiled only once.
    static const QRegularExpression number(QStringLiteral(R"([-+]?\d*\.?\d+(?:[eE][-+]?\d+)?)"));
    const auto m = number.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    return parseDecimal(m.captured(0));
}

// Spot frames are known by "ch", swap frames by "topic". nullopt means the frame brings no
// balance, so the caller should not read it as an empty account.
std::optional<QList<Json>> parseBalanceFrame(const bj::value& payload)
{
    const auto* frame = payload.if_object();
    if (!frame)
        return std::nullopt;
    if (text(*frame, "ch").startsWith(QLatin1String("accounts.update"))) {
        // The entries may sit in data, in data.list, in data as a single object, or in the frame
        // itself. The pointers lead into `payload`, so nothing is copied.
        QList<const bj::value*> candidates;
        const auto* data = field(*frame, "data");
        if (data && data->is_array()) {
            for (const bj::value& e : data->get_array())
                candidates << &e;
        } else if (data && data->is_object()) {
            const auto* list = field(data->get_object(), "list");
            if (list && list->is_array() && !list->get_array().empty()) {
                for (const bj::value& e : list->get_array())
                    candidates << &e;
            } else if (firstPresent(data->get_object(), {"currency", "asset", "coin"})) {
                candidates << data;
            }
        }
        // The frame itself is tried only if `data` gave no candidate, so an entry isn't counted
        // twice.
        if (candidates.isEmpty() && firstPresent(*frame, {"currency", "asset", "coin"}))
            candidates << &payload;
        QList<Json> rows;
        for (const bj::value* c : candidates) {
            const auto* o = c->if_object();
            if (!o)
                continue;
            const bj::value* a = firstPresent(*o, {"currency", "asset", "coin"});
            const QString asset = a ? plainText(*a).trimmed().toUpper() : QString();
            if (asset.isEmpty())
                continue;
            std::optional<double> amount;
            // The total balance fields come before the available ones. Testing the optional, not
            // its value, lets a balance of 0 count, so a currency that has been emptied still gets
            // its row.
            for (const char* k : {"balance", "accountBalance", "account_balance", "totalBalance", "total_balance",
                                  "available", "availableBalance", "available_balance", "availBalance",
                                  "avail_balance"})
                if ((amount = parseHtxNumber(field(*o, k))))
                    break;
            if (!amount || !std::isfinite(*amount))
                continue;
            rows.append(balanceRow(asset, *amount));
        }
        if (rows.isEmpty())
            return std::nullopt;
        return rows;
    }
    if (text(*frame, "topic").contains(QLatin1String("account"))) {
        const bj::value* value = field(*frame, "data");
        // Some frames carry the rows under "dataList"; it is read only if "data" is missing or
        // null.
        if (!value || value->is_null())
            value = field(*frame, "dataList");
        // Several margin accounts may share an asset, so swap rows are summed, whereas the spot
        // rows above stand one per entry.
        OrderedSums sums;
        for (const bj::object& row : listFromWs(value)) {
            const QString asset = resolveFuturesAsset(row);
            if (asset.isEmpty())
                continue;
            sums.add(asset, resolveFuturesAmount(row));
        }
        // No recognisable asset means no balance news, not a balance of zero.
        if (sums.keys.isEmpty())
            return std::nullopt;
        return sums.rows();
    }
    return std::nullopt;
}

QStringList extractPermissions(const bj::object& reply)
{
    QStringList out;
    const auto* data = field(reply, "data");
    if (!data || !data->is_array())
        return out;
    for (const bj::value& e : data->get_array()) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        // The "permissions" arrays of all entries are gathered first; the same permission in two
        // entries appears twice.
        if (const auto* p = field(*o, "permissions"); p && p->is_array())
            for (const bj::value& x : p->get_array())
                if (const QString t = plainText(x); !t.isEmpty())
                    out << t;
    }
    // The singular "permission" is a fallback, read from the first entry alone. The emptiness test
    // must come before front(), which needs an element.
    if (!out.isEmpty() || data->get_array().empty() || !data->get_array().front().is_object())
        return out;
    const auto* p = field(data->get_array().front().get_object(), "permission");
    if (!p || p->is_null())
        return out;
    if (p->is_array()) {
        for (const bj::value& x : p->get_array())
            if (const QString t = plainText(x).trimmed(); !t.isEmpty())
                out << t;
        return out;
    }
    // A single text may list several, so "a, b" gives "a" and "b"; empty parts are dropped.
    for (const QString& part : plainText(*p).trimmed().split(u','))
        if (const QString t = part.trimmed(); !t.isEmpty())
            out << t;
    return out;
}

// nullopt means the frame isn't the answer waited for, false that it is and reports a failure.
// `action` must be given in lower case, since only the frame's side is lowered.
std::optional<bool> spotWsAnswer(const bj::value& frame, const char* action, const QString& channel)
{
    const auto* o = frame.if_object();
    if (!o || text(*o, "action").trimmed().toLower() != QLatin1String(action)
        || text(*o, "ch").trimmed().toLower() != channel.trimmed().toLower())
        return std::nullopt;
    // toInt returns 0 for text that isn't a number, and 0 counts as success below. Without this
    // flag a frame lacking a code would pass as accepted.
    bool isInt = false;
    const int code = text(*o, "code").trimmed().toInt(&isInt);
    const QString status = text(*o, "status").trimmed().toLower();
    // A login repeated on a socket that is already logged in may come back as an error; these
    // messages show the login stands, so they count as success whatever the code.
    if (channel == QLatin1String("auth")) {
        const bj::value* m = firstPresent(*o, {"message", "msg", "err-msg", "err_msg"});
        const QString message = m ? plainText(*m).toLower() : QString();
        for (const char* w : {"already authenticated", "repeat auth", "has been authenticated"})
            if (message.contains(QLatin1String(w)))
                return true;
    }
    return (isInt && (code == 200 || code == 0)) || status == QLatin1String("ok");
}

QString spotWsSymbolOf(const QString& chartSymbol)
{
    static const QRegularExpression other(QStringLiteral("[^A-Z0-9]"));
    // The catalog's own spelling is preferred. Candidates are tried in order, and one whose symbol
    // is empty after cleaning doesn't end the search.
    if (auto* config = tryFind<ConfigService>()) {
        for (const QString& candidate : ConfigService::buildSymbolLookupCandidates(chartSymbol)) {
            const Json row = config->findSymbolCatalogItem(false, QString::fromLatin1(kPlatform), candidate);
            if (!row.is_object())
                continue;
            QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            s.remove(other);
            if (!s.isEmpty())
                return s;
        }
    }
    // Without a catalog match the chart symbol is cleaned instead: "btc/usdt" gives "BTCUSDT".
    // Upper-casing has to come first, because the pattern removes lower-case letters too.
    QString s = chartSymbol.trimmed().toUpper();
    s.remove(other);
    return s;
}

} // namespace morvi::htx
