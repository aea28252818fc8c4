#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "common/services/database/database_models.h"

namespace morvi::CredentialCipher {

inline constexpr int kKeyBytes = 32;
inline constexpr int kNonceBytes = 12;
inline constexpr int kTagBytes = 16;

// Bytes from the system's secure random source.
QByteArray randomBytes(int count);

// AES-256-GCM under `key` with a fresh nonce, no associated data; Base64 parts. None when the cipher fails.
std::optional<EncryptedText> encrypt(const QByteArray& key, const QString& plain);
// None (with a reason in `error`) for bad Base64, a wrong key, a tag that does not verify or bad UTF-8.
std::optional<QString> decrypt(const QByteArray& key, const EncryptedText& value, QString* error = nullptr);

} // namespace morvi::CredentialCipher
