/*
 * Tests the MD5 functions against known digests, against themselves with the input cut into
 * pieces, and against the md5sum command. The digestOf helpers run the whole sequence of init,
 * updates, final and conversion to text, so the tests compare plain hex strings. The random inputs
 * come from fixed seeds, which makes a failure repeatable with the same library. The last test
 * checks the text conversion alone, including how far it writes.
 */
#include "Processor/md5.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds the bytes in pieces of pieceSize, the last one shorter if need be: 1000 bytes in pieces of
// 130 make seven full pieces and one of 90. pieceSize must not be 0, or the loop would not
// advance. Empty input makes no update call at all.
std::string digestOf(const std::vector<unsigned char>& bytes, std::size_t pieceSize) {
    MD5Context context;
    md5_init(&context);
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        const std::size_t length = std::min(pieceSize, bytes.size() - at);
        md5_update(&context, bytes.data() + at, static_cast<unsigned int>(length));
    }
    unsigned char digest[16];
    md5_final(&context, digest);
    char text[33];
    md5_tostr(text, digest);
    return text;
}

std::string digestOf(const std::string& text) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    // Empty text would give a piece size of 0, so 1 stands in for it.
    return digestOf(bytes, bytes.empty() ? 1 : bytes.size());
}

std::vector<unsigned char> randomBytes(std::mt19937& random, std::size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> bytes(length);
    for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(byte(random));
    }
    return bytes;
}

// Writes the bytes to a temporary file and returns the first 32 characters md5sum prints. When the
// write or the command fails the result is empty, and when mkstemp fails it is a short message;
// neither has 32 characters, so the caller's size check catches both.
std::string md5sumOf(const std::vector<unsigned char>& bytes) {
    char path[] = "/tmp/ravlon-md5-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "mkstemp failed";
    }
    const bool written = bytes.empty() || write(fd, bytes.data(), bytes.size()) ==
                                              static_cast<ssize_t>(bytes.size());
    close(fd);
    std::string output;
    if (written) {
        FILE* pipe = popen(("md5sum " + std::string(path)).c_str(), "r");
        if (pipe != nullptr) {
            char line[256];
            if (fgets(line, sizeof line, pipe) != nullptr) {
                output = std::string(line).substr(0, 32);
            }
            pclose(pipe);
        }
    }
    unlink(path);
    return output;
}

TEST(Md5, DigestsOfTheReferenceSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOf(c.input), c.digest) << "input \"" << c.input << "\"";
    }
}

TEST(Md5, PiecesOfAnySizeGiveTheDigestOfOneCall) {
    std::mt19937 random(1321);
    // Long enough that every piece size crosses several block boundaries.
    const std::vector<unsigned char> bytes = randomBytes(random, 1000);
    const std::string whole = digestOf(bytes, bytes.size());
    for (std::size_t pieceSize = 1; pieceSize <= 130; ++pieceSize) {
        EXPECT_EQ(digestOf(bytes, pieceSize), whole) << "pieces of " << pieceSize;
    }
}

TEST(Md5, AgreesWithCoreutilsOnRandomInputs) {
    std::mt19937 random(20240101);
    std::uniform_int_distribution<std::size_t> anyLength(0, 4096);
    // The lengths around the padding boundaries first, then random ones.
    std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
    for (int i = 0; i < 30; ++i) {
        lengths.push_back(anyLength(random));
    }
    for (std::size_t length : lengths) {
        const std::vector<unsigned char> bytes = randomBytes(random, length);
        const std::string expected = md5sumOf(bytes);
        // Stops here if the command gave nothing, so a missing md5sum is not reported as a wrong
        // digest.
        ASSERT_EQ(expected.size(), 32u) << "md5sum gave no digest";
        EXPECT_EQ(digestOf(bytes, bytes.empty() ? 1 : bytes.size()), expected)
            << "length " << length;
    }
}

TEST(Md5, TextIsThirtyTwoLowercaseHexDigitsAndATerminator) {
    const unsigned char digest[16] = {0x00, 0x01, 0x09, 0x0a, 0x0f, 0x10, 0x7f, 0x80,
                                      0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0, 0xff};
    char text[40];
    // Fills the buffer so that the byte after the terminator shows whether the conversion wrote
    // too far.
    std::fill(std::begin(text), std::end(text), 'X');
    md5_tostr(text, digest);
    EXPECT_EQ(std::string(text), "0001090a0f107f809aabbccddeeff0ff");
    EXPECT_EQ(text[32], '\0');
    EXPECT_EQ(text[33], 'X') << "wrote past the 33 bytes";
}

}  // namespace
