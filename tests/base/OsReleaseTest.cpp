/*
 * Feeds small os-release texts to OsRelease::find and compares both its boolean result and the
 * value it stores. A table drives the single test, so a new quoting rule needs just one more row.
 */
#include <qor/OsRelease.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The awkward lines of os-release files, each read for the key ID.
TEST(OsRelease, ReadsAssignmentsAsTheShellWould) {
    struct Case {
        const char* text;
        // nullopt means the key must not be found, which differs from an empty string: "ID=" is
        // found with an empty value.
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"ID=debian\n", "debian"},
        {"ID=\"debian\"", "debian"},
        {"ID='debian'\n", "debian"},
        {"ID=\"Debian GNU/Linux\"\n", "Debian GNU/Linux"},
        // In single quotes a backslash is itself; in double quotes it escapes only $ " \ `.
        {"ID='a\\b'\n", "a\\b"},
        {"ID=\"a\\\"b \\$x \\`c\\` \\\\ \\n\"\n", "a\"b $x `c` \\ \\n"},
        {"ID=a\\ b\\'\n", "a b'"},
        {"ID=\"a\"'b'c\n", "abc"},
        {"ID=\"it's\"\n", "it's"},
        {"ID='say \"hi\"'\n", "say \"hi\""},
        {"ID=debian # the vendor\n", "debian"},
        {"ID=\"debian\"\t# the vendor\n", "debian"},
        {"ID=\"unterminated\n", "unterminated"},
        {"ID=\n", ""},
        {"ID=\"\"\n", ""},
        {"ID=dos\r\nNAME=x\r\n", "dos"},
        {"  ID = spaced  \n", "spaced"},
        {"ID=one\nID=two\n", "two"},
        {"ID=one\n#ID=two\n\n   # ID=three\n", "one"},
        {"IDS=no\nMY_ID=no\nID\n", std::nullopt},
        {"", std::nullopt},
        {"# ID=debian\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The old content makes a skipped store visible: for "ID=" the value must be emptied, not
        // left as it was.
        std::string value = "left over";
        EXPECT_EQ(OsRelease::find(c.text, "ID", value), c.id.has_value()) << c.text;
        if (c.id) {
            EXPECT_EQ(value, *c.id) << c.text;
        }
    }
}

}  // namespace
