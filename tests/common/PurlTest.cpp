#include "Purl.h"

#include <gtest/gtest.h>

namespace {

struct EncodingCase {
    const char* part;
    const char* encoded;
};

class PurlEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(PurlEncoding, EncodesAllButUnreservedBytes) {
    std::string purl = "pkg:deb/debian/";
    Purl::appendEncoded(GetParam().part, purl);
    EXPECT_EQ(purl, std::string("pkg:deb/debian/") + GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(Parts, PurlEncoding,
                         testing::Values(EncodingCase{"bash", "bash"},
                                         EncodingCase{"1:2.3-4", "1%3A2.3-4"},
                                         EncodingCase{"1.0+dfsg~rc1", "1.0%2Bdfsg~rc1"},
                                         EncodingCase{"a b/c?d#e@f", "a%20b%2Fc%3Fd%23e%40f"},
                                         EncodingCase{"\xC3\xA9", "%C3%A9"},
                                         EncodingCase{"%", "%25"}, EncodingCase{"", ""}));

}  // namespace
