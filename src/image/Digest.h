// SHA-256 digests as image manifests write them ("sha256:<64 lower-case hex digits>"), and the
// file of a layout that holds the blob of a digest.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <string>

namespace Image {

class Sha256 {
public:
    Sha256();
    void update(const char* bytes, std::size_t size);
    // "sha256:<hex>" of the bytes so far.
    std::string digest();

private:
    sha256_ctx m_Context{};
};

std::string sha256Of(const std::string& bytes);

// "blobs/sha256/<hex>" for a digest of that form; throws Error for any other text.
std::string blobName(const std::string& digest);

}  // namespace Image
