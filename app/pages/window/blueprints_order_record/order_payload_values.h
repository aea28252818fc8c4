#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/storage_ptr.hpp>

#include "global/json.h"

namespace morvi {

// The key sets searched in a live order row's raw payload, matched against each key with "_" removed, lower-cased.
enum OrderPayloadKey : int
{
    kPayloadPrice,
    kPayloadQuantity,
    kPayloadFilledQuantity,
    kPayloadSymbol,
    kPayloadSide,
    kPayloadOrderType,
    kPayloadStatus,
    kPayloadOpenAmount,
    kPayloadReduceOnly,
    kPayloadCloseAll,
    kPayloadKeyCount
};

// A value found: a string as its bytes, anything else as JSON.
struct OrderPayloadValue
{
    // A string's too where the document was built.
    const Json* json = nullptr;
    bool isString = false;
    std::string_view string;

    explicit operator bool() const { return json || isString; }
};

// The first value of every key set in a payload: a map's own keys before what lies below them, entries in the
// map's own order, maps and lists down to depth 4; a key found ends its set's search even when its value is null.
// A text that is not a JSON object has no values.
class OrderPayloadValues
{
public:
    enum class Reading
    {
        // One pass of the parser over the text; the document is built only where the text needs it (a key
        // repeated in a map, a map or list under a key searched for).
        Scan,
        // The document built and walked.
        Document,
    };

    // Values live in `text`, `arena` and this object: all must outlive what operator[] gives.
    OrderPayloadValues(std::string_view text, boost::json::storage_ptr arena, Reading reading = Reading::Scan);
    OrderPayloadValues(const OrderPayloadValues&) = delete;
    OrderPayloadValues& operator=(const OrderPayloadValues&) = delete;

    // The value of a key set, none where no key of it was found.
    const OrderPayloadValue& operator[](OrderPayloadKey k) const { return m_values[std::size_t(k)]; }
    // Whether the last read built the document.
    bool builtDocument() const { return m_document.has_value(); }

private:
    void walkDocument(std::string_view text, boost::json::storage_ptr arena);

    std::array<OrderPayloadValue, kPayloadKeyCount> m_values{};
    // Numbers, true, false and null the scan read, one per key set.
    std::array<Json, kPayloadKeyCount> m_scalars;
    std::optional<Json> m_document;
};

} // namespace morvi
