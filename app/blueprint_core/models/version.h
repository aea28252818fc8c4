#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// Version texts of blueprint documents: "1.2.3", an optional leading "v",
// an optional pre-release and build part.
class BlueprintSemVer
{
public:
    BlueprintSemVer() = delete;

    // Canonical text; "0.1.0" for anything that is no version (also a component beyond 64 bits).
    static QString normalize(const QString& value);
    static QString normalize(const Json& value);
    static bool isValid(const QString& value);
    static int compare(const QString& a, const QString& b);
    static bool isNewerThan(const QString& a, const QString& b);
};

} // namespace morvi
