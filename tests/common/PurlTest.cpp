/*
 * Checks how package URLs are encoded, lowered, built, parsed and brought to canonical form. Small
 * tables written here come first, then a comparison with Python's own lowering, then JSON suites
 * read from the source tree. For these, partsOf and qualifiersOf turn a JSON object into
 * Purl::Parts or a map, and PassesEveryCase sends each case to build, parse or canonical by its
 * test_type. The append functions and build add to the string they are given, which is why many
 * checks start from text that must survive.
 */
#include "Purl.h"
#include "Reference.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

struct EncodingCase {
    const char* part;
    const char* encoded;
};

class PurlEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(PurlEncoding, EncodesAllButUnreservedBytesAndColons) {
    // The start text shows that appendEncoded adds to the string and leaves its slashes and colon
    // alone, while a slash within the part becomes %2F.
    std::string purl = "pkg:deb/debian/";
    Purl::appendEncoded(GetParam().part, purl);
    EXPECT_EQ(purl, std::string("pkg:deb/debian/") + GetParam().encoded);
}

// Encoding goes byte by byte: the two bytes C3 A9 of one letter give %C3%A9. A lone "%" becomes
// %25, as the part is plain text and not yet encoded, and an empty part adds nothing.
INSTANTIATE_TEST_SUITE_P(Parts, PurlEncoding,
                         testing::Values(EncodingCase{"bash", "bash"},
                                         EncodingCase{"1:2.3-4", "1:2.3-4"},
                                         EncodingCase{"1.0+dfsg~rc1", "1.0%2Bdfsg~rc1"},
                                         EncodingCase{"a b/c?d#e@f", "a%20b%2Fc%3Fd%23e%40f"},
                                         EncodingCase{"\xC3\xA9", "%C3%A9"},
                                         EncodingCase{"%", "%25"}, EncodingCase{"", ""}));

TEST(PurlLowercase, FollowsUnicodesFullMappingAndKeepsBrokenBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zope.Interface", "zope.interface"},
        {"\xC3\x9C"
         "ber",
         "\xC3\xBC"
         "ber"},                                   // Ü
        {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},  // Greek capitals
        {"\xC4\xB0", "i\xCC\x87"},                 // dotted I: two code points
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, four bytes
        {"a\xFF\xC3", "a\xFF\xC3"},
    };
    for (const auto& [text, lower] : cases) {
        std::string out;
        Purl::appendLowercase(text, out);
        EXPECT_EQ(out, lower) << text;
    }
}

// A capital sigma lowered as Python lowers it: final after a cased letter and before none,
// case-ignorable letters (apostrophe, full stop, combining marks, modifier letters) skipped.
TEST(PurlLowercase, CapitalSigmaAsPythonLowersIt) {
    // Python gives the expected text, so without it there is nothing to compare with.
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) {
        REFERENCE_MISSING() << "no python3";
    }
    const char* const cases[] = {
        "\xCE\xA3",   // alone
        "A\xCE\xA3",  // after a letter, at the end
        "A\xCE\xA3"
        "B",                                  // inside a word
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.",  // before a full stop
        "\xCE\xA3\xCE\x91\xCE\xA3",           // both at once
        "A'\xCE\xA3",                         // an apostrophe skipped before
        "A.\xCE\xA3'B",                       // and after
        "A\xCE\xA3\xCC\x88",                  // a combining mark after
        "A\xCE\xA3\xCC\x88"
        "B",                                  //
        "1\xCE\xA3",                          // a digit is no letter
        "\xCA\xB0\xCE\xA3",                   // a modifier letter: skipped
        "A\xCA\xB0\xCE\xA3",                  //
        "\xCE\xA3-\xCE\xA3",                  //
        "\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91",  // words apart
        "\xC3\x9C\xCE\xA3",                   // a Latin letter before
        "A\xCE\xA3\xF0\x90\x90\x80",          // a four-byte letter after
        "\xF0\x90\x90\x80\xCE\xA3",           // and before
        "a_\xCE\xA3",                         // '_' is neither
        "\xE1\xBE\xBC\xCE\xA3",               // a title-case letter before
    };
    testsupport::TempDir dir("ravlon-purl-sigma");
    std::string input;
    std::string actual;
    // Each text is lowered here on its own, while Python lowers all the lines in one string. Both
    // must agree, because a line feed is neither cased nor case-ignorable: the letters of one line
    // cannot change the sigma of the next.
    for (const char* text : cases) {
        input += std::string(text) + "\n";
        Purl::appendLowercase(text, actual);
        actual += "\n";
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(dir.file("input"), std::ios::binary) << input;
    // Python's output encoding is set to UTF-8 so that the locale of the test run cannot change
    // the bytes. The script stands in single quotes for the shell and therefore uses double quotes
    // inside.
    const std::string command =
        "PYTHONIOENCODING=utf-8 python3 -c 'import sys; "
        "sys.stdout.write(open(sys.argv[1], encoding=\"utf-8\").read()"
        ".lower())' '" +
        dir.file("input") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        expected.append(buffer, got);
    }
    // A script that failed would leave short or empty output; its exit status is checked first, so
    // that this does not show up as a wrong lowering.
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(actual, expected);
}

TEST(PurlBuild, AppliesTheTypesRules) {
    struct Case {
        Purl::Parts parts;
        const char* purl;
    };
    // What the cases pin down: deb lowers namespace and name, rpm only the namespace, and pypi
    // lowers the name and turns "_" into "-". Qualifiers come out sorted by key, and one with an
    // empty value is dropped. Empty segments vanish, so "/a//b/" gives a/b; in a subpath "." and
    // ".." are dropped and not resolved, so "./x/../y//" gives x/y and not y.
    const Case cases[] = {
        {{"deb",
          "Debian",
          "LibFoo",
          "1:2.38.1-5+deb12u4",
          {{"distro", "debian-12"}, {"arch", "amd64"}},
          ""},
         "pkg:deb/debian/libfoo@1:2.38.1-5%2Bdeb12u4?arch=amd64&distro=debian-12"},
        {{"rpm",
          "Fedora",
          "SDL2",
          "2.0-1",
          {{"epoch", "2"}, {"arch", "x86_64"}, {"distro", ""}},
          ""},
         "pkg:rpm/fedora/SDL2@2.0-1?arch=x86_64&epoch=2"},
        {{"pypi", "", "Zope.Interface_X", "1!2.0+local", {}, ""},
         "pkg:pypi/zope.interface-x@1%212.0%2Blocal"},
        {{"generic", "/a//b/", "/n/", "", {}, "./x/../y//"}, "pkg:generic/a/b/n#x/y"},
    };
    for (const Case& each : cases) {
        // build must append: whatever the string held stays in front of the purl.
        std::string purl = "kept:";
        std::string why;
        EXPECT_TRUE(Purl::build(each.parts, purl, why)) << why;
        EXPECT_EQ(purl, std::string("kept:") + each.purl);
    }
    // A deb without a namespace, a pypi with one, and a key given twice.
    const Purl::Parts refused[] = {
        {"deb", "", "bash", "5", {}, ""},
        {"pypi", "python", "six", "1", {}, ""},
        {"deb", "debian", "bash", "5", {{"arch", "a"}, {"arch", "b"}}, ""},
    };
    for (const Purl::Parts& parts : refused) {
        std::string purl = "kept";
        std::string why;
        EXPECT_FALSE(Purl::build(parts, purl, why)) << parts.name;
        // A refusal leaves the string as it was, with no half-written purl behind the old text.
        EXPECT_EQ(purl, "kept");
        EXPECT_FALSE(why.empty());
    }
}

TEST(PurlParse, RefusesBrokenEncodingsAndRepeatedKeys) {
    // In order: an escape cut short, an escape with a digit that is not hex, a repeated key, a deb
    // without its namespace, and an encoded slash inside a subpath segment.
    for (const char* bad :
         {"pkg:deb/debian/a@1%2", "pkg:deb/debian/a@1%G0", "pkg:deb/debian/a?arch=x&arch=y",
          "pkg:deb/a@1", "pkg:generic/a#b%2Fc"}) {
        Purl::Parts parts;
        std::string why;
        EXPECT_FALSE(Purl::parse(bad, parts, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

// The package-url specification's own suite: its general cases and those of the types ravlon
// writes, every case as it stands but the suite's own contradiction: its maven cases parse
// mixed-case qualifier keys, as the specification's text (keys are case-insensitive) has it,
// while two rpm and gem cases expect the same purls to fail. Those two parse here, as lower
// case.
const std::map<std::string, std::map<std::string, std::string>> KeysInAnyCase = {
    {"pkg:Rpm/fedora/curl@7.50.3-1.fc25?Arch=i386&Distro=fedora-25",
     {{"arch", "i386"}, {"distro", "fedora-25"}}},
    {"pkg:gem/jruby-launcher@1.1.2?Platform=java", {{"platform", "java"}}},
};

// A map makes the comparison independent of the order of the qualifiers. Of a repeated key only
// the last value would remain.
std::map<std::string, std::string> qualifierMap(const Purl::Parts& parts) {
    std::map<std::string, std::string> qualifiers;
    for (const Purl::Qualifier& qualifier : parts.qualifiers) {
        qualifiers[qualifier.key] = qualifier.value;
    }
    return qualifiers;
}

// The parameter is the path of a suite file below purl-spec/tests, so each file is a test of its
// own.
class PurlSuite : public testing::TestWithParam<const char*> {};

// A file that cannot be opened gives an empty text; that parses to no object, and the first
// assertion of PassesEveryCase then names the path.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An absent key, a null and any other value that is no string all give the empty string, which is
// how Purl::Parts states a part that is not there.
std::string stringOr(const rapidjson::Value& object, const char* key) {
    const auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsString() ? found->value.GetString()
                                                                  : std::string();
}

// Absent or null qualifiers give an empty map. Each value must be a string, since rapidjson's
// GetString asserts on anything else.
std::map<std::string, std::string> qualifiersOf(const rapidjson::Value& object) {
    std::map<std::string, std::string> qualifiers;
    const auto found = object.FindMember("qualifiers");
    if (found != object.MemberEnd() && found->value.IsObject()) {
        for (const auto& member : found->value.GetObject()) {
            qualifiers[member.name.GetString()] = member.value.GetString();
        }
    }
    return qualifiers;
}

// The values follow the member order of Purl::Parts, with the subpath after the qualifiers. The
// qualifiers pass through a map and so arrive sorted by key; PurlBuild has the unsorted ones.
Purl::Parts partsOf(const rapidjson::Value& object) {
    Purl::Parts parts{stringOr(object, "type"),
                      stringOr(object, "namespace"),
                      stringOr(object, "name"),
                      stringOr(object, "version"),
                      {},
                      stringOr(object, "subpath")};
    for (const auto& [key, value] : qualifiersOf(object)) {
        parts.qualifiers.push_back({key, value});
    }
    return parts;
}

TEST_P(PurlSuite, PassesEveryCase) {
    const std::string path =
        std::string(RAVLON_SOURCE_DIR) + "/tests/standards/purl-spec/tests/" + GetParam();
    rapidjson::Document suite;
    suite.Parse(readFile(path).c_str());
    ASSERT_TRUE(suite.IsObject() && suite.HasMember("tests")) << path;
    int cases = 0;
    for (const auto& test : suite["tests"].GetArray()) {
        const std::string kind = test["test_type"].GetString();
        // A case without expected_failure is one that must succeed.
        const bool fails = test.HasMember("expected_failure") && test["expected_failure"].GetBool();
        // A null value to bind to when a case has no expected_output, as rapidjson values cannot
        // be copied. It must not be read as a string, so expected is used only where success was
        // both expected and reached.
        static const rapidjson::Value Missing;
        const auto output = test.FindMember("expected_output");
        const rapidjson::Value& expected = output != test.MemberEnd() ? output->value : Missing;
        SCOPED_TRACE(kind + ": " + test["description"].GetString());
        std::string why;
        ++cases;
        if (kind == "build") {
            std::string purl;
            const bool built = Purl::build(partsOf(test["input"]), purl, why);
            EXPECT_EQ(built, !fails) << purl << why;
            if (built && !fails) {
                EXPECT_EQ(purl, expected.GetString());
            }
        } else if (kind == "parse" && KeysInAnyCase.count(test["input"].GetString()) != 0) {
            // This branch has to come before the general one for parse, where these purls would be
            // held to the failure their suite expects.
            Purl::Parts parts;
            EXPECT_TRUE(Purl::parse(test["input"].GetString(), parts, why)) << why;
            EXPECT_EQ(qualifierMap(parts), KeysInAnyCase.at(test["input"].GetString()));
        } else if (kind == "parse") {
            const std::string input = test["input"].GetString();
            Purl::Parts parts;
            const bool parsed = Purl::parse(input, parts, why);
            EXPECT_EQ(parsed, !fails) << input << ": " << why;
            if (parsed && !fails) {
                const Purl::Parts want = partsOf(expected);
                EXPECT_EQ(parts.type, want.type);
                EXPECT_EQ(parts.space, want.space);
                EXPECT_EQ(parts.name, want.name);
                EXPECT_EQ(parts.version, want.version);
                EXPECT_EQ(parts.subpath, want.subpath);
                EXPECT_EQ(qualifierMap(parts), qualifiersOf(expected));
            }
        } else {
            // A kind other than build, parse and validate ends the test here instead of being
            // passed over.
            ASSERT_EQ(kind, "validate");
            const std::string input = test["input"].GetString();
            std::string purl;
            const bool valid = Purl::canonical(input, purl, why);
            EXPECT_EQ(valid, !fails) << input << ": " << why;
            if (valid && !fails) {
                EXPECT_EQ(purl, expected.GetString()) << input;
            }
        }
    }
    // A suite with an empty list of tests would otherwise pass without checking anything.
    EXPECT_GT(cases, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, PurlSuite,
                         testing::Values("specification-test.json", "types/deb-test.json",
                                         "types/rpm-test.json", "types/pypi-test.json",
                                         "types/generic-test.json", "types/golang-test.json",
                                         "types/npm-test.json", "types/gem-test.json",
                                         "types/maven-test.json"));

}  // namespace
