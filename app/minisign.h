// Signatures in minisign's format (Ed25519), checked with libsodium: the public key a build trusts,
// and a detached signature of a file with its trusted comment. Nothing here is cryptography of our
// own: the Ed25519 check and BLAKE2b are libsodium's, SHA-256 nettle's (Windows: libsodium's).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace minisign {

struct PublicKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};

// A public key as minisign writes it: the base64 line alone, or the whole file (an "untrusted
// comment:" line, then the base64 line). None when it is not one.
std::optional<PublicKey> ParsePublicKey(std::string_view text);

enum class Check {
    Good,
    UnknownKey,    // well formed, but made with a key that is not trusted
    BadSignature,  // a trusted key's id, but the signature or its trusted comment does not hold
    Malformed,     // not a minisign signature
    Legacy,        // minisign's legacy form, over the message itself rather than its BLAKE2b digest
};

// Checks `signatureFile` (the text of a .minisig file) as the signature of `message` by one of
// `trusted`. Both the signature of the message and the global signature over the trusted comment
// must hold. Only the prehashed form ("ED", what minisign signs by default) is taken: a signature in
// the legacy form ("Ed", `minisign -S -l`) is refused as Legacy, whoever made it. `trustedComment` receives the comment when good.
Check Verify(std::string_view message, std::string_view signatureFile, std::span<const PublicKey> trusted,
             std::string* trustedComment = nullptr);

// The key id as minisign shows it: 16 upper-case hex digits, the id's bytes read little-endian.
std::string KeyIdText(const PublicKey& key);

// The key in minisign's .pub form: "untrusted comment: minisign public key <id>", then the
// base64 line, each ending with a line end.
std::string PublicKeyFileText(const PublicKey& key);

// SHA-256 over pieces fed one after another.
class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    std::array<uint8_t, 32> finish();

private:
    alignas(64) unsigned char state_[256];
};

std::string Hex(std::span<const uint8_t> bytes);

}  // namespace minisign
