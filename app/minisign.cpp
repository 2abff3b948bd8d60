/*
 * Turns minisign's key and signature texts into fixed-length byte records, checks signatures with
 * them, and offers one SHA-256 class over two libraries. ParsePublicKey and Verify first make sure
 * that libsodium is ready, then split the text with Lines and decode it with Base64. A decoded key
 * or message signature holds two algorithm letters, an 8-byte key id and the payload, so the
 * offsets 2 and 10 recur. Sha256 keeps the library's own state in its raw buffer: construct it,
 * feed it in order, finish once.
 */
#include "app/minisign.h"

#include <sodium.h>
#ifndef _WIN32
#include <nettle/sha2.h>
#endif

#include <cstring>
#include <stdexcept>

namespace minisign {

namespace {

// The header gives the state as 256 raw bytes, so the build must stop if the library's struct
// outgrows them.
static_assert(sizeof(crypto_hash_sha256_state) <= 256);

bool SodiumReady() {
    // A function-local static runs sodium_init once, even with several threads; it returns 1 when
    // already initialised, hence the test for not negative.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a text, without their line ends (LF or CRLF).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Text after the last LF still counts as a line, while a closing LF adds none: "a\r\nb"
        // gives "a" and "b", "a\n" gives only "a".
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decodes standard base64 (with padding) of exactly `size` bytes.
std::optional<std::vector<uint8_t>> Base64(std::string_view text, size_t size) {
    std::vector<uint8_t> bytes(size + 3);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder accepts trailing characters it cannot read, so the end is
    // compared with the text's own. A wrong length fails for want of room or at the length test.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view text) {
    if (!SodiumReady()) return std::nullopt;
    std::vector<std::string_view> lines = Lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) return std::nullopt;
    // 42 bytes: the letters at 0, the id at 2, the key at 10.
    std::optional<std::vector<uint8_t>> bytes = Base64(lines[0], 2 + 8 + 32);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Check Verify(std::string_view message, std::string_view signatureFile, std::span<const PublicKey> trusted,
             std::string* trustedComment) {
    if (!SodiumReady()) return Check::Malformed;
    std::vector<std::string_view> lines = Lines(signatureFile);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return Check::Malformed;
    }
    // 2 + 8 + 64 = 74 bytes for the message signature; the global signature on the fourth line is
    // the bare 64.
    std::optional<std::vector<uint8_t>> signature = Base64(lines[1], 2 + 8 + crypto_sign_BYTES);
    std::optional<std::vector<uint8_t>> global = Base64(lines[3], crypto_sign_BYTES);
    if (!signature || !global) return Check::Malformed;
    // Decided before the key lookup, so a legacy signature is reported as Legacy even when its key
    // is unknown.
    if ((*signature)[0] == 'E' && (*signature)[1] == 'd') return Check::Legacy;
    if (!((*signature)[0] == 'E' && (*signature)[1] == 'D')) return Check::Malformed;

    const PublicKey* key = nullptr;
    // The id only selects the key and proves nothing by itself. The loop does not stop at a match,
    // so of two keys with one id the later is used.
    for (const PublicKey& candidate : trusted) {
        if (std::memcmp(candidate.id.data(), signature->data() + 2, 8) == 0) key = &candidate;
    }
    if (!key) return Check::UnknownKey;

    const uint8_t* sig = signature->data() + 10;
    // The digest length is a parameter of BLAKE2b: a shorter digest is a different value, not a
    // prefix, so the full 64 bytes are needed.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    if (crypto_sign_verify_detached(sig, digest, sizeof digest, key->key.data()) != 0) return Check::BadSignature;

    // The global signature covers the signature and the trusted comment together.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    // Covered are the 64 raw signature bytes, then the comment without its prefix or line end; the
    // letters and key id are left out.
    std::vector<uint8_t> covered(sig, sig + crypto_sign_BYTES);
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key->key.data()) != 0) {
        return Check::BadSignature;
    }
    // Written only after both signatures hold; on every other result the caller's string keeps its
    // old content.
    if (trustedComment) *trustedComment = std::string(comment);
    return Check::Good;
}

std::string KeyIdText(const PublicKey& key) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Runs from the last byte to the first: an id stored as 01 02 ... 08 reads "0807060504030201".
    for (size_t i = key.id.size(); i-- > 0;) {
        text += kDigits[key.id[i] >> 4];
        text += kDigits[key.id[i] & 15];
    }
    return text;
}

std::string PublicKeyFileText(const PublicKey& key) {
    std::vector<uint8_t> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key.id.begin(), key.id.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    // The length macro counts the closing zero: 42 bytes need 56 characters, so 57 are reserved
    // and the resize below drops the last.
    std::string base64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    base64.resize(std::strlen(base64.c_str()));
    return "untrusted comment: minisign public key " + KeyIdText(key) + "\n" + base64 + "\n";
}

#ifdef _WIN32
Sha256::Sha256() {
    // A constructor has no result to report failure with, so it throws.
    if (!SodiumReady()) throw std::runtime_error("libsodium cannot be initialised");
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::update(const void* data, size_t size) {
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                              static_cast<const unsigned char*>(data), size);
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> digest{};
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), digest.data());
    return digest;
}
#else
static_assert(sizeof(sha256_ctx) <= 256);

Sha256::Sha256() { sha256_init(reinterpret_cast<sha256_ctx*>(state_)); }

void Sha256::update(const void* data, size_t size) {
    sha256_update(reinterpret_cast<sha256_ctx*>(state_), size, static_cast<const uint8_t*>(data));
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> digest{};
    // nettle resets its context here and libsodium does not, so use one object for one digest.
    sha256_digest(reinterpret_cast<sha256_ctx*>(state_), digest.size(), digest.data());
    return digest;
}
#endif

// Lower case with leading zeros kept: the byte 0x0a gives "0a".
std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace minisign
