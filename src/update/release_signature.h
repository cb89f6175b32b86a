// Checks a release against the publisher's detached Ed25519 signature.
#pragma once

#include <string>

inline constexpr std::size_t kEd25519SignatureSize = 64;

// True only when signatureFile holds exactly one 64-byte Ed25519 signature of the whole of
// file made with the private half of the key in publicKeyPem (a PEM "PUBLIC KEY" file).
bool VerifyReleaseSignature(const std::string& file, const std::string& signatureFile,
                            const std::string& publicKeyPem);
