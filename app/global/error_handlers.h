#pragma once

#include <exception>

#include <QString>

namespace morvi {

// Whether an error only reports a closed local socket or a refused local connection.
// `isSocketError` tells whether it came from the network layer.
bool isIgnorableSocketError(const QString& errorText, bool isSocketError);

// Text of a caught exception (or "unknown error").
QString describeException(const std::exception_ptr& e);

// Prints "Unhandled error: " + error + newline + trace unless the error is ignorable.
// Returns whether anything was printed.
bool reportUnhandledError(const QString& errorText, bool isSocketError, const QString& stackTrace = {});

// Qt message handler wrapper: drops ignorable socket noise, forwards the rest.
void installErrorHandlers();

} // namespace morvi
