/*
 * Computes SHA-256 digests with nettle, piece by piece or in one go, and turns a digest's text
 * into the path of its blob after checking its form.
 */
#include "Digest.h"

#include "Error.h"

namespace Image {

namespace {

const char Algorithm[] = "sha256:";
const std::size_t HexDigits = 2 * SHA256_DIGEST_SIZE;

}  // namespace

Sha256::Sha256() {
    sha256_init(&m_Context);
}

void Sha256::update(const char* bytes, std::size_t size) {
    sha256_update(&m_Context, size, reinterpret_cast<const std::uint8_t*>(bytes));
}

std::string Sha256::digest() {
    std::uint8_t value[SHA256_DIGEST_SIZE];
    // nettle also resets the context here, so a second call would give the digest of no bytes.
    sha256_digest(&m_Context, sizeof value, value);
    static const char Hex[] = "0123456789abcdef";
    std::string text(Algorithm);
    for (const std::uint8_t byte : value) {
        text += Hex[byte >> 4];
        text += Hex[byte & 0xF];
    }
    return text;
}

std::string sha256Of(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.digest();
}

std::string blobName(const std::string& digest) {
    // sizeof counts the terminating null, hence the - 1: 7 characters and 64 digits make 71.
    const std::size_t prefix = sizeof Algorithm - 1;
    bool valid = digest.size() == prefix + HexDigits && digest.compare(0, prefix, Algorithm) == 0;
    // Allowing only hex digits also keeps '/' and ".." out of the path built below.
    for (std::size_t at = prefix; valid && at < digest.size(); ++at) {
        const char c = digest[at];
        valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }
    if (!valid) {
        throw Error("the digest \"" + digest + "\" is no sha256 digest");
    }
    return "blobs/sha256/" + digest.substr(prefix);
}

}  // namespace Image
