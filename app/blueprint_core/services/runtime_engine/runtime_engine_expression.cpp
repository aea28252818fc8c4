// The formula language of the expression nodes: evaluated while parsing, no syntax tree. A formula's tokens are
// read once per thread and kept.

#include <algorithm>
#include <cmath>
#include <memory>

#include <QHash>

#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi::blueprint_runtime {

namespace {

// Depth guards count entries to both ternary() and unary(), so a plain "1" reaches depth 2, each
// enclosing pair of parentheses adds two, and each prefix "!" or "-" adds one.
constexpr int kMaxDepth = kMaxExpressionDepth;

struct Token
{
    // The order matters: tokenizeExpression() casts these values by number to
    // ExpressionToken::Kind, so both enums must list their kinds alike.
    enum Kind { op, number, identifier, eof } kind;
    QString text;
    // Read once with the token: an operator's ASCII text, a number's value, an identifier's lower case and key.
    std::string ascii;
    double value = 0;
    QString lower;
};

// Thrown by the tokenizer and the evaluator with a message ready for display. The functions that
// start a reading catch it and turn it into an error text or an empty result, so it does not leave
// this file.
struct Failure
{
    QString message;
};

// Booleans are not numbers here; callers that want them as 1 or 0 test them separately.
bool isNumber(const Json& v)
{
    return v.is_int64() || v.is_uint64() || v.is_double();
}

// Needs a value that isNumber() accepts: whatever is neither double nor signed is read as
// unsigned. Integers beyond 2^53 can lose their last digits in the double.
double numberOf(const Json& v)
{
    return v.is_double() ? v.get_double() : v.is_int64() ? double(v.get_int64()) : double(v.get_uint64());
}

// Splits left to right and ends the list with an eof token, on which the evaluator's bounds rest.
// It checks characters, not grammar: "1 +" reads fine here and fails later in primary().
std::vector<Token> tokenize(const QString& formula)
{
    std::vector<Token> out;
    const QString s = formula.trimmed();
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto isAsciiDigit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    auto isIdentStart = [](QChar c) {
        const auto u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    };
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Two-character operators come before single ones, otherwise ">=" would split at ">" and
        // leave a "=" that no rule accepts. A lone "=", "&" or "|" therefore ends in the failure
        // below.
        if (i + 1 < n) {
            const QString pair = s.mid(i, 2);
            if (pair == u">=" || pair == u"<=" || pair == u"==" || pair == u"!=" || pair == u"&&" || pair == u"||") {
                out.push_back({Token::op, pair});
                i += 2;
                continue;
            }
        }
        if (QStringLiteral("()+-*/%!<>?:").contains(c)) {
            out.push_back({Token::op, QString(c)});
            ++i;
            continue;
        }
        // A sign is not part of a number: "-3" is an operator and a number. There is no exponent
        // form either, so "1e5" becomes the number 1 and the identifier e5, which the evaluator
        // then refuses.
        if (isAsciiDigit(c) || (c == u'.' && i + 1 < n && isAsciiDigit(s[i + 1]))) {
            qsizetype j = i;
            while (j < n && isAsciiDigit(s[j]))
                ++j;
            // A point belongs to the number if a digit follows. In "1." the number is "1", and the
            // point left over is an unknown fragment.
            if (j < n && s[j] == u'.' && j + 1 < n && isAsciiDigit(s[j + 1])) {
                ++j;
                while (j < n && isAsciiDigit(s[j]))
                    ++j;
            }
            out.push_back({Token::number, s.mid(i, j - i)});
            i = j;
            continue;
        }
        if (isIdentStart(c)) {
            qsizetype j = i + 1;
            while (j < n && (isIdentStart(s[j]) || isAsciiDigit(s[j])))
                ++j;
            const QString word = s.mid(i, j - i);
            const QString lower = word.toLower();
            // The word forms become the same operator tokens as the signs, in any letter case. An
            // input called "and", "or" or "not" therefore cannot be read by that name in a
            // formula.
            if (lower == u"and")
                out.push_back({Token::op, QStringLiteral("&&")});
            else if (lower == u"or")
                out.push_back({Token::op, QStringLiteral("||")});
            else if (lower == u"not")
                out.push_back({Token::op, QStringLiteral("!")});
            else
                out.push_back({Token::identifier, word});
            i = j;
            continue;
        }
        throw Failure{trParams("blueprint_runtime_expression_unknown_fragment", {{QStringLiteral("fragment"), QString(c)}})};
    }
    out.push_back({Token::eof, QString()});
    return out;
}

// Names written over the inputs, in order: a later one over an earlier one of the same name.
using ExpressionAliases = std::vector<std::pair<std::string, const Json*>>;

// The tokens of a formula read before on this thread, else read now (a formula that does not read is read again
// each time: its message is in the language of the moment).
std::shared_ptr<const std::vector<Token>> tokensOf(const QString& formula)
{
    thread_local QHash<QString, std::shared_ptr<const std::vector<Token>>> kept;
    if (const auto hit = kept.constFind(formula); hit != kept.cend())
        return *hit;
    // A formula that fails to read throws here, before anything is inserted, so the cache holds
    // readable formulas.
    auto tokens = std::make_shared<std::vector<Token>>(tokenize(formula));
    for (Token& t : *tokens) {
        if (t.kind == Token::op)
            t.ascii = t.text.toStdString();
        else if (t.kind == Token::number)
            t.value = parseDecimal(t.text).value_or(0.0);
        else if (t.kind == Token::identifier) {
            t.lower = t.text.toLower();
            // Keeps the spelling of the formula, because the first lookup of a variable is by
            // exact name; the lower-case form serves the comparison with true, false, pi and e.
            t.ascii = toStd(t.text);
        }
    }
    // The whole cache is dropped when full. Token lists still in use survive, since each user
    // holds its own shared pointer.
    if (kept.size() >= 256)
        kept.clear();
    kept.insert(formula, tokens);
    return tokens;
}

// A value of the evaluator: a variable read where it lies (a candle list is not copied to be compared) or one
// the evaluator made.
class Value
{
public:
    Value() = default;
    Value(Json v) : m_own(std::move(v)) {}
    // Stores the address, so the Json must outlive this Value and all copies made of it. Assigning
    // a fresh Json to such a Value replaces it whole and clears the address again.
    static Value at(const Json& v)
    {
        Value r;
        r.m_at = &v;
        return r;
    }
    const Json& get() const { return m_at ? *m_at : m_own; }
    // Copies a value that belongs to the variables and moves one the evaluator made, so the
    // caller's inputs are never emptied.
    Json take() && { return m_at ? *m_at : std::move(m_own); }

private:
    Json m_own;
    const Json* m_at = nullptr;
};

// Recursive descent with one method per binding level, loosest first: ternary, or, and, equality,
// comparison, sum, product, prefix, primary. Each method computes its value while it consumes
// tokens through the shared position m_pos. The position is not rewound, so an object serves one
// evaluate() call, and the variables and aliases given to it must live as long as it does.
class Evaluator
{
public:
    Evaluator(const QString& expression, const JsonObject& variables, const ExpressionAliases* aliases = nullptr)
        : m_expression(expression), m_variables(variables), m_aliases(aliases && !aliases->empty() ? aliases : nullptr)
    {
    }

    ExpressionResult evaluate()
    {
        // An empty formula is an error with the value 0, not a silent zero.
        if (m_expression.trimmed().isEmpty())
            return {Json(std::int64_t(0)), tr("blueprint_runtime_expression_empty")};
        try {
            // The share in m_held keeps the list behind the raw pointer alive even if the thread's
            // cache is cleared.
            m_held = tokensOf(m_expression);
            m_tokens = m_held.get();
            Value v = ternary();
            // Without this check a formula such as "1 2" would return 1 and ignore the rest.
            expect(QStringLiteral("eof"), true);
            // A formula that is just a variable's name returns the variable's full value, a list
            // or object included; reduction to a scalar happens when an operator or the caller
            // asks for it.
            return {std::move(v).take(), std::nullopt};
        } catch (const Failure& f) {
            return {Json(std::int64_t(0)), f.message};
        }
    }

private:
    // Stays in range without a check because the final eof token is never stepped over: match()
    // advances past operators, primary() past numbers and identifiers, and expect() leaves eof in
    // place.
    const Token& peek() const { return (*m_tokens)[std::size_t(m_pos)]; }
    bool check(const char* text) const { return peek().kind == Token::op && peek().ascii == text; }
    bool match(const char* text)
    {
        if (!check(text))
            return false;
        ++m_pos;
        return true;
    }
    // With isEof set, the first argument serves the message alone and the kind of the token
    // decides.
    void expect(const QString& what, bool isEof = false)
    {
        const Token& t = peek();
        if ((isEof && t.kind == Token::eof) || (!isEof && t.kind == Token::op && t.text == what)) {
            if (t.kind != Token::eof)
                ++m_pos;
            return;
        }
        throw Failure{trParams("blueprint_runtime_expression_expect_actual",
                               {{QStringLiteral("expected"), what}, {QStringLiteral("actual"), t.text}})};
    }

    // Bounds the recursion, so that a deeply nested formula gives an error message instead of
    // exhausting the stack. A throwing constructor runs no destructor, but that failure ends the
    // evaluation, so the count is not read again.
    struct Depth
    {
        explicit Depth(int& d) : d(d)
        {
            if (++d > kMaxDepth)
                throw Failure{trParams("blueprint_runtime_expression_too_deep",
                                       {{QStringLiteral("limit"), QString::number(kMaxDepth)}})};
        }
        ~Depth() { --d; }
        int& d;
    };

    static double num(const Value& v) { return exprToDouble(v.get()); }
    static bool truth(const Value& v) { return exprToBool(v.get()); }

    // Both branches are evaluated before one is chosen, since parsing and evaluating are one step.
    // An unknown variable in the branch not taken thus still fails the formula. The recursion
    // makes it right-associative: "a ? b : c ? d : e" groups as "a ? b : (c ? d : e)".
    Value ternary()
    {
        Depth guard(m_depth);
        Value cond = orExpr();
        if (!match("?"))
            return cond;
        Value a = ternary();
        expect(QStringLiteral(":"));
        Value b = ternary();
        return truth(cond) ? std::move(a) : std::move(b);
    }
    // No short circuit: the right side must be parsed to move past its tokens, so it is evaluated
    // even when the left is true. Without an operator the operand passes through unchanged, not
    // turned into a boolean.
    Value orExpr()
    {
        Value left = andExpr();
        while (match("||")) {
            Value right = andExpr();
            left = Json(truth(left) || truth(right));
        }
        return left;
    }
    // Binds tighter than "||", so "a || b && c" groups as "a || (b && c)". The right side is
    // evaluated even when the left is false.
    Value andExpr()
    {
        Value left = equality();
        while (match("&&")) {
            Value right = equality();
            left = Json(truth(left) && truth(right));
        }
        return left;
    }
    // Chains run from left to right on the boolean result: "3 == 3 == 3" becomes true == 3,
    // compares 1 with 3 and yields false.
    Value equality()
    {
        Value left = comparison();
        for (;;) {
            if (match("==")) {
                Value right = comparison();
                left = Json(exprEquals(left.get(), right.get()));
            } else if (match("!=")) {
                Value right = comparison();
                left = Json(!exprEquals(left.get(), right.get()));
            } else {
                return left;
            }
        }
    }
    // Operands are compared as numbers, also when they are texts. A chain is no range test: "3 > 2
    // > 1" becomes true > 1, then 1 > 1, which is false.
    Value comparison()
    {
        Value left = term();
        for (;;) {
            int op = match(">=") ? 1 : match("<=") ? 2 : match(">") ? 3 : match("<") ? 4 : 0;
            if (!op)
                return left;
            const double a = num(left);
            const double b = num(term());
            bool r = false;
            if (!std::isnan(a) && !std::isnan(b))
                r = op == 1 ? a >= b : op == 2 ? a <= b : op == 3 ? a > b : a < b;
            left = Json(r);
        }
    }
    // Addition is numeric and never joins texts: a text without a number counts as 0, and a list
    // contributes the scalar of its last element.
    Value term()
    {
        Value left = factor();
        for (;;) {
            if (match("+")) {
                const double a = num(left);
                left = Json(a + num(factor()));
            } else if (match("-")) {
                const double a = num(left);
                left = Json(a - num(factor()));
            } else {
                return left;
            }
        }
    }
    Value factor()
    {
        Value left = unary();
        for (;;) {
            if (match("*")) {
                const double a = num(left);
                left = Json(a * num(unary()));
            } else if (match("/")) {
                const double a = num(left);
                const double b = num(unary());
                // Division by zero yields 0 rather than infinity, so the formula goes on with a
                // finite number.
                left = Json(b == 0 ? 0.0 : a / b);
            } else if (match("%")) {
                const double a = num(left);
                const double b = num(unary());
                double r = 0;
                // The remainder is brought to zero or above whatever the signs: for -7 % 3, fmod
                // gives -1 and adding 3 gives 2. A zero divisor leaves the result at 0.
                if (b != 0) {
                    r = std::fmod(a, b);
                    if (r < 0)
                        r += std::abs(b);
                    // fmod(-6, 3) is negative zero, which the test for r < 0 does not catch; this
                    // makes it plain zero.
                    if (r == 0)
                        r = 0.0;
                }
                left = Json(r);
            } else {
                return left;
            }
        }
    }
    // Prefixes bind tighter than every binary operator, so "!a == b" groups as "(!a) == b". They
    // may repeat: "--3" is 3.
    Value unary()
    {
        Depth guard(m_depth);
        if (match("!"))
            return Json(!truth(unary()));
        if (match("-"))
            return Json(-num(unary()));
        return primary();
    }
    Value primary()
    {
        const Token& t = peek();
        if (t.kind == Token::number) {
            ++m_pos;
            return Json(t.value);
        }
        if (t.kind == Token::identifier) {
            ++m_pos;
            const QString& lower = t.lower;
            // The boolean words come before the variables, so no input or alias can replace them.
            if (lower == u"true")
                return Json(true);
            if (lower == u"false")
                return Json(false);
            // The exact name goes first, so that inputs differing in case alone, such as "Close"
            // and "close", stay distinct.
            if (const Json* v = variable(t.ascii))
                return Value::at(*v);
            if (const Json* v = variableIgnoringCase(t.text))
                return Value::at(*v);
            // The constants come after both variable lookups: an input named "E" hides the
            // constant e even for a formula that writes "e".
            if (lower == u"pi")
                return Json(3.141592653589793);
            if (lower == u"e")
                return Json(2.718281828459045);
            throw Failure{trParams("blueprint_runtime_expression_unknown_variable", {{QStringLiteral("key"), t.text}})};
        }
        if (match("(")) {
            Value v = ternary();
            expect(QStringLiteral(")"));
            return v;
        }
        // Also reached when the formula stops too early, as in "1 +"; the token is then eof and
        // its text empty.
        throw Failure{trParams("blueprint_runtime_expression_syntax_error_at", {{QStringLiteral("token"), t.text}})};
    }

    // The last alias of the name, else the input.
    const Json* variable(std::string_view name) const
    {
        if (m_aliases)
            for (auto it = m_aliases->rbegin(); it != m_aliases->rend(); ++it)
                if (it->first == name)
                    return it->second;
        return m_variables.if_contains(name);
    }

    // The first variable whose name equals the text in any case, in the order of the inputs with the aliases
    // written over them: the inputs' names first, then the aliases' other names as they first come.
    const Json* variableIgnoringCase(const QString& text) const
    {
        const auto same = [&](std::string_view name) {
            return QString::fromUtf8(name.data(), qsizetype(name.size())).compare(text, Qt::CaseInsensitive) == 0;
        };
        for (const auto& kv : m_variables) {
            const std::string_view name(kv.key().data(), kv.key().size());
            // Goes through variable() instead of returning the entry's own value, because an alias
            // of the same exact name takes precedence over the input.
            if (same(name))
                return variable(name);
        }
        if (!m_aliases)
            return nullptr;
        for (std::size_t i = 0; i < m_aliases->size(); ++i) {
            const std::string& name = (*m_aliases)[i].first;
            // Names shared with the inputs were tested in the loop above.
            if (m_variables.contains(name))
                continue;
            const bool earlier = std::any_of(m_aliases->begin(), m_aliases->begin() + std::ptrdiff_t(i),
                                             [&](const auto& a) { return a.first == name; });
            if (!earlier && same(name))
                return variable(name);
        }
        return nullptr;
    }

    QString m_expression;
    const JsonObject& m_variables;
    const ExpressionAliases* m_aliases;
    std::shared_ptr<const std::vector<Token>> m_held;
    const std::vector<Token>* m_tokens = nullptr;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

// Covers the words the tokenizer and primary() treat specially. readAliasNames() drops such
// aliases, so that an alias cannot hide pi or e, for instance.
bool isReservedExpressionIdentifier(const QString& text)
{
    const QString t = text.trimmed().toLower();
    return t == u"true" || t == u"false" || t == u"pi" || t == u"e" || t == u"and" || t == u"or" || t == u"not";
}

// Finds the list of numbers behind a value, or nothing. Elements without a finite number are
// dropped, so the result can be shorter than the list, and later code aligns series by their
// newest end.
std::optional<std::vector<double>> extractExpressionNumericSeries(const Json& v)
{
    auto fromList = [](const JsonArray& a) -> std::optional<std::vector<double>> {
        std::vector<double> out;
        out.reserve(a.size());
        for (const Json& e : a) {
            const double d = e.is_double() ? e.get_double() : toDouble(e, std::nan(""));
            if (std::isfinite(d))
                out.push_back(d);
        }
        if (out.empty())
            return std::nullopt;
        return out;
    };
    if (v.is_array())
        return fromList(v.get_array());
    if (v.is_object()) {
        const auto& o = v.get_object();
        // The first key holding a non-empty list decides. If that list has no finite number the
        // result is nothing, and the later keys are not tried.
        for (const char* k : {"series", "close", "items", "open", "high", "low", "value"})
            if (const Json* x = o.if_contains(k); x && x->is_array() && !x->get_array().empty())
                return fromList(x->get_array());
        if (const Json* ohlcv = o.if_contains("ohlcv"); ohlcv && ohlcv->is_object())
            if (const Json* c = ohlcv->get_object().if_contains("close"); c && c->is_array() && !c->get_array().empty())
                return fromList(c->get_array());
    }
    return std::nullopt;
}

} // namespace

// Reduces any value to a scalar: a list to its last element, an object to the first listed key it
// has, repeatedly. For example {"value": [1, {"close": 5}]} goes to the list, then its last
// element, then 5. A key that is present decides even when its value is null or an empty list, and
// the result is then null.
Json exprResolveScalar(const Json& v)
{
    if (v.is_null() || isNumber(v) || v.is_bool() || v.is_string())
        return v;
    if (v.is_array()) {
        const auto& a = v.get_array();
        return a.empty() ? Json() : exprResolveScalar(a.back());
    }
    if (v.is_object()) {
        const auto& o = v.get_object();
        for (const char* k : {"value", "latest", "result", "signal", "close", "time", "open", "high", "low", "series", "items"})
            if (const Json* x = o.if_contains(k))
                return exprResolveScalar(*x);
    }
    return Json();
}

// Never fails: null and text that is neither a number nor "true" count as 0.
double exprToDouble(const Json& value)
{
    const Json v = exprResolveScalar(value);
    if (isNumber(v))
        return numberOf(v);
    if (v.is_bool())
        return v.get_bool() ? 1.0 : 0.0;
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string());
        if (auto d = parseDecimal(t))
            return *d;
        return t.trimmed().toLower() == u"true" ? 1.0 : 0.0;
    }
    return 0.0;
}

// Text follows a stricter rule than numbers: the number 2 is true, but the text "2" is false,
// since "true" and "1" are the accepted words. NaN counts as true, null as false.
bool exprToBool(const Json& value)
{
    const Json v = exprResolveScalar(value);
    if (v.is_bool())
        return v.get_bool();
    if (isNumber(v))
        return numberOf(v) != 0 || std::isnan(numberOf(v));
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed().toLower();
        return t == u"true" || t == u"1";
    }
    return false;
}

// One numeric side, be it a number, a boolean or numeric text, makes the comparison numeric with a
// tolerance of 1e-7. The other side then goes through exprToDouble(), so null equals 0 and false.
// NaN equals nothing, itself included.
bool exprEquals(const Json& a, const Json& b)
{
    const Json x = exprResolveScalar(a);
    const Json y = exprResolveScalar(b);
    auto numericText = [](const Json& v) { return v.is_string() && parseDecimal(fromJsonString(v.get_string())); };
    const bool numeric = isNumber(x) || x.is_bool() || isNumber(y) || y.is_bool() || numericText(x) || numericText(y);
    if (numeric) {
        const double d = std::abs(exprToDouble(x) - exprToDouble(y));
        return d < 1e-7;
    }
    // Two non-numeric values compare as trimmed text with case kept: "Buy" equals "Buy " but not
    // "buy".
    return textOf(x).trimmed() == textOf(y).trimmed();
}

ExpressionResult evaluateExpression(const QString& expression, const JsonObject& variables)
{
    return Evaluator(expression, variables).evaluate();
}

// Reads afresh instead of through tokensOf(), because the texts are moved out of the tokens and
// the cached lists are shared. The closing eof token is part of the result.
std::optional<std::vector<ExpressionToken>> tokenizeExpression(const QString& formula)
{
    try {
        std::vector<ExpressionToken> out;
        for (Token& t : tokenize(formula))
            out.push_back({ExpressionToken::Kind(int(t.kind)), std::move(t.text)});
        return out;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

namespace {

// The (alias, input key) pairs a node's params name, read once per params on this thread.
using AliasNames = std::vector<std::pair<std::string, std::string>>;

AliasNames readAliasNames(const BlueprintNodeInstance& node)
{
    AliasNames out;
    const QStringList keys = BlueprintNodeCatalog::isDynamicExpressionNode(node.schemaId())
                                 ? BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(node.params(), node.schemaId())
                                 : BlueprintNodeCatalog::expressionVariableKeysForCount(8);
    for (const QString& key : keys) {
        // The parameter name is "alias" plus the key in lower case with a capital first letter:
        // the key "fastLine" is looked up as "aliasFastline". The pair still keeps the key as
        // written, for the lookup in the inputs.
        QString k = key.trimmed().toLower();
        if (!k.isEmpty())
            k[0] = k[0].toUpper();
        const QString alias = textOf(field(node.params(), toStd(QStringLiteral("alias") + k))).trimmed();
        if (alias.isEmpty() || isReservedExpressionIdentifier(alias))
            continue;
        out.emplace_back(toStd(alias), toStd(key));
    }
    return out;
}

// The returned reference points into the thread's cache and holds until the next miss there, which
// may clear or rearrange it. Callers should use it at once and not keep it.
const AliasNames& aliasNames(const BlueprintNodeInstance& node)
{
    struct Kept
    {
        QString schemaId;
        JsonObject params;
        AliasNames names;
    };
    // Keyed by where the params lie; a hit also holds the same schema and params (the address may be reused).
    thread_local QHash<const void*, Kept> kept;
    const void* at = &node.params();
    // Params written alike are the same params; only others are compared by key.
    if (const auto hit = kept.constFind(at);
        hit != kept.cend() && hit->schemaId == node.schemaId()
        && (identicalJsonValue(hit->params, node.params()) || hit->params == node.params()))
        return hit->names;
    if (kept.size() >= 512)
        kept.clear();
    return kept.insert(at, Kept{node.schemaId(), node.params(), readAliasNames(node)})->names;
}

// The inputs the node's aliases name, in the order they are written over the inputs.
ExpressionAliases expressionAliases(const JsonObject& inputs, const BlueprintNodeInstance& node)
{
    ExpressionAliases out;
    // An alias whose input is absent is skipped, so the formula then reports an unknown variable
    // unless another one matches. The pointers lead into the inputs, which must outlive the
    // result.
    for (const auto& [alias, key] : aliasNames(node))
        if (const Json* v = inputs.if_contains(key))
            out.emplace_back(alias, v);
    return out;
}

} // namespace

JsonObject buildExpressionVariables(const JsonObject& inputs, const BlueprintNodeInstance& node)
{
    JsonObject vars = inputs;
    // The values are read from the untouched inputs, not from the copy being written, so two
    // aliases can swap names: with "a" naming b and "b" naming a, each gets the other's original
    // value.
    for (const auto& [alias, v] : expressionAliases(inputs, node))
        vars[alias] = *v;
    return vars;
}

ExpressionResult evaluateBlueprintExpression(const JsonObject& inputs, const BlueprintNodeInstance& node)
{
    const Json* e = node.params().if_contains("expression");
    // A missing parameter gives an empty formula, which evaluate() answers with 0 and its message
    // for empty formulas.
    const QString formula = e ? textOf(*e) : QString();
    // The aliases are read over the inputs: no copy of them.
    const ExpressionAliases aliases = expressionAliases(inputs, node);
    return Evaluator(formula, inputs, &aliases).evaluate();
}

// Runs the formula once per step over the newest common stretch of all series among the variables.
// Gives nothing when no variable holds a series, when the shortest has fewer than two values, when
// any step fails, or when fewer than two results are finite.
std::optional<JsonObject> evaluateBlueprintExpressionNumericSeries(const JsonObject& inputs,
                                                                   const BlueprintNodeInstance& node)
{
    const ExpressionAliases aliases = expressionAliases(inputs, node);
    // The variables as buildExpressionVariables makes them, read where they lie: the inputs in their order with
    // each alias written over the input of its name or after them.
    std::vector<std::pair<std::string_view, const Json*>> vars;
    vars.reserve(inputs.size() + aliases.size());
    for (const auto& kv : inputs)
        vars.emplace_back(std::string_view(kv.key().data(), kv.key().size()), &kv.value());
    for (const auto& [alias, v] : aliases) {
        auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& e) { return e.first == alias; });
        if (it != vars.end())
            it->second = v;
        else
            vars.emplace_back(alias, v);
    }
    std::vector<std::pair<std::string, std::vector<double>>> series;
    std::vector<std::pair<const Json*, std::size_t>> read;  // a value an alias names too is read once
    std::size_t common = 0;
    for (const auto& [key, value] : vars) {
        const auto seen = std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == value; });
        auto s = seen != read.end() ? std::optional(series[seen->second].second) : extractExpressionNumericSeries(*value);
        if (!s)
            continue;
        read.emplace_back(value, series.size());
        // The shortest series sets the number of steps, so that each step has a value from every
        // series.
        common = series.empty() ? s->size() : std::min(common, s->size());
        series.emplace_back(std::string(key), std::move(*s));
    }
    if (series.empty() || common < 2)
        return std::nullopt;
    // Longer series are cut to their newest 6000 steps, which bounds the number of evaluations.
    const std::size_t count = std::clamp<std::size_t>(common, 2, 6000);
    const Json* e = node.params().if_contains("expression");
    const QString formula = e ? textOf(*e) : QString();
    std::vector<double> values;
    // A formula that is one series variable by its exact name is that series' window (its values are finite).
    std::shared_ptr<const std::vector<Token>> tokens;
    // An unreadable formula stops here, before any step. An empty one leaves the tokens unset and
    // fails at the first step instead.
    try {
        if (!formula.trimmed().isEmpty())
            tokens = tokensOf(formula);
    } catch (const Failure&) {
        return std::nullopt;
    }
    // Two tokens mean one identifier and the eof. The words true and false are left out because
    // the evaluator reads them as constants even when a series has that name.
    const auto whole = tokens && tokens->size() == 2 && (*tokens)[0].kind == Token::identifier
                               && (*tokens)[0].lower != u"true" && (*tokens)[0].lower != u"false"
                           ? std::find_if(series.begin(), series.end(),
                                          [&](const auto& s) { return s.first == (*tokens)[0].ascii; })
                           : series.end();
    if (whole != series.end()) {
        values.assign(whole->second.end() - std::ptrdiff_t(count), whole->second.end());
    } else {
        // Variables without a series keep their present value through all steps; the others are
        // replaced by one number per step.
        JsonObject step = buildExpressionVariables(inputs, node);
        // Every step overwrites each series variable, so the variables serve all steps.
        for (std::size_t i = 0; i < count; ++i) {
            for (const auto& [key, s] : series)
                step[key] = s[s.size() - count + i];
            const ExpressionResult r = evaluateExpression(formula, step);
            if (r.error)
                return std::nullopt;
            const double d = exprToDouble(r.value);
            // Non-finite results are left out, so the output can have fewer values than steps, and
            // its last one is the newest finite result.
            if (std::isfinite(d))
                values.push_back(d);
        }
    }
    if (values.size() < 2)
        return std::nullopt;
    return JsonObject{{"value", values.back()}, {"series", toJsonArray(values)}};
}

} // namespace morvi::blueprint_runtime
