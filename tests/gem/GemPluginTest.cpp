// The gem plug-in against `gem list --local` of Debian's ruby: gem folders laid out here
// (several versions, a platform gem, a gem folder below a folder of them, a damaged gemspec, a
// link) and this machine's gem folders give the same gems and versions; the fields of the
// gemspecs' literal forms are checked on small texts.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "Gemspecs.h"
#include "Reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using PluginTest::LoadedPlugin;
using PluginTest::narrow;
using PluginTest::wide;

namespace {

const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/librubygems.so";

bool haveGem() {
    return testsupport::haveTool("gem");
}

// "<name> <version>[ <platform>][ default]" of every gem the plug-in finds, each once, sorted.
std::vector<std::string> scanned(const std::string& paths) {
    // Asks the plug-in for its gem codes and turns each into one line of text in the form that
    // reference() builds, so that both lists can be compared as plain strings.
    std::vector<std::string> rows = PluginTest::scannedRows(
        Plugin, L"gem", {{L"paths", wide(paths)}},
        [](const std::wstring& code, LoadedPlugin::Info& info) {
            // gem list shows no platform for a pure Ruby gem, so "ruby" is left out of the row
            // here.
            const std::string platform = narrow(info.get(code, L"platform"));
            return narrow(info.get(code, L"name")) + " " + narrow(info.get(code, L"version")) +
                   (platform == "ruby" ? "" : " " + platform) +
                   (info.get(code, L"default") == L"true" ? " default" : "");
        });
    // unique removes neighbours alone, so this counts on equal rows standing side by side in what
    // scannedRows returns.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The same from `gem list --local` ("name (1.1, 1.0 x86_64-linux, default: 0.1)"), run with
// the environment given.
std::vector<std::string> reference(const std::string& environment) {
    const std::string output = DpkgTest::run(environment + " gem list --local 2>/dev/null");
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        // A last line without a line feed runs to the end of the output.
        end = end == std::string::npos ? output.size() : end;
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const std::size_t open = line.find(" (");
        // Headings and blank lines have no " (...)" part and are passed over. Testing open first
        // also keeps back() from being called on an empty line.
        if (open == std::string::npos || line.back() != ')') {
            continue;
        }
        const std::string name = line.substr(0, open);
        // Takes off the two characters of " (" and the closing parenthesis: for "name (1.1, 1.0)"
        // open is 4 and the length 15, which leaves the 8 characters "1.1, 1.0".
        std::string versions = line.substr(open + 2, line.size() - open - 3);
        // The last version has no comma after it; at then becomes the size plus 2 and the loop
        // ends.
        for (std::size_t at = 0; at <= versions.size();) {
            std::size_t comma = versions.find(", ", at);
            comma = comma == std::string::npos ? versions.size() : comma;
            std::string version = versions.substr(at, comma - at);
            at = comma + 2;
            const bool isDefault = version.compare(0, 9, "default: ") == 0;
            // "default: " is 9 characters long; "default: 0.1" becomes "0.1 default", with the
            // mark behind the version as scanned() writes it.
            rows.push_back(name + " " + (isDefault ? version.substr(9) + " default" : version));
        }
    }
    // gem list orders versions its own way, newest first, so the rows are sorted before they are
    // compared.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A small gemspec with both the stub comment and the literal assignments. The text in more goes in
// before the closing "end" and has to bring its own line feeds.
std::string gemspec(const std::string& name, const std::string& version,
                    const std::string& more = "") {
    return "# -*- encoding: utf-8 -*-\n# stub: " + name + " " + version +
           " ruby lib\n\nGem::Specification.new do |s|\n  s.name = \"" + name +
           "\".freeze\n  s.version = \"" + version + "\"\n" + more + "end\n";
}

TEST(GemPlugin, GemFoldersGiveWhatGemListShows) {
    if (!haveGem()) {
        REFERENCE_MISSING() << "gem (Debian's ruby) is not installed";
    }
    testsupport::TempDir dir("ravlon-gem");
    dir.write("gems/3.1.0/specifications/alpha-1.0.0.gemspec", gemspec("alpha", "1.0.0"));
    dir.write("gems/3.1.0/specifications/alpha-1.1.0.gemspec", gemspec("alpha", "1.1.0"));
    // The file name, the stub and the assignments agree on the platform, so the row is the same
    // whichever of them a reader uses.
    dir.write("gems/3.1.0/specifications/beta-2.0-x86_64-linux.gemspec",
              "# stub: beta 2.0 x86_64-linux lib\nGem::Specification.new do |s|\n"
              "  s.name = \"beta\".freeze\n  s.version = \"2.0\"\n"
              "  s.platform = \"x86_64-linux\".freeze\nend\n");
    dir.write("gems/3.1.0/specifications/notes.txt", "");
    dir.write("other/specifications/delta-0.3.gemspec", gemspec("delta", "0.3"));
    // The link's target is alpha 1.0.0, which is laid out above already. A row called "link 9"
    // would mean that a gem was named after its file.
    ASSERT_EQ(::symlink(dir.file("gems/3.1.0/specifications/alpha-1.0.0.gemspec").c_str(),
                        dir.file("other/specifications/link-9.gemspec").c_str()),
              0);
    // gem list adds the default gems of Debian's ruby to any GEM_PATH.
    std::vector<std::string> expected =
        reference("GEM_HOME='" + dir.file("other") + "' GEM_PATH='" + dir.file("gems/3.1.0") + "'");
    // Makes sure that gem read the folders at all; with an empty reference the comparison below
    // would say nothing about the layout.
    ASSERT_THAT(expected, ::testing::Contains("beta 2.0 x86_64-linux"));
    // Drops the rows ending in " default" (8 characters), because the two folders scanned below
    // hold no default gems.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& row) {
                                      return row.size() > 8 &&
                                             row.compare(row.size() - 8, 8, " default") == 0;
                                  }),
                   expected.end());
    // "gems" is the folder above "3.1.0", so the plug-in has to go down to find the gem folder,
    // while "other" is a gem folder itself.
    EXPECT_EQ(scanned(dir.file("gems") + ":" + dir.file("other")), expected);
}

TEST(GemPlugin, ThisMachineGivesWhatGemListShows) {
    if (!haveGem()) {
        REFERENCE_MISSING() << "gem (Debian's ruby) is not installed";
    }
    // An empty path list leaves the choice of folders to the plug-in. The HOME that does not exist
    // keeps gems installed in a user's home out of the reference.
    EXPECT_EQ(scanned(""), reference("HOME=/nonexistent"));
}

TEST(Gemspec, LiteralFormsGiveTheFields) {
    Gem::Spec spec;
    ASSERT_TRUE(Gem::parseGemspec(
        gemspec("x", "1.2.3",
                "  s.summary = \"Tab\\tquote \\\" \\u00e9 \\u{1F600}\".freeze\n"
                "  s.licenses = [\"Ruby\".freeze, \"BSD-2-Clause\".freeze]\n"
                "  s.authors = ['O\\'Brien'.freeze]\n"
                "  s.homepage = \"https://example.org/x\".freeze\n"
                "  if s.respond_to? :add_runtime_dependency then\n"
                "    s.add_runtime_dependency(%q<irb>.freeze, [\">= 1.3.6\"])\n"
                "    s.add_development_dependency(%q<rake>.freeze, [\">= 0\"])\n"
                "  else\n    s.add_dependency(%q<irb>.freeze, [\">= 1.3.6\"])\n  end\n"),
        spec));
    EXPECT_EQ(spec.name, "x");
    EXPECT_EQ(spec.version, "1.2.3");
    // The text sets no platform, so this is the default.
    EXPECT_EQ(spec.platform, "ruby");
    EXPECT_EQ(spec.summary, "Tab\tquote \" \xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_THAT(spec.licenses, ::testing::ElementsAre("Ruby", "BSD-2-Clause"));
    EXPECT_THAT(spec.authors, ::testing::ElementsAre("O'Brien"));
    EXPECT_EQ(spec.homepage, "https://example.org/x");
    // irb stands in both branches of the if but is listed once, and the development dependency
    // rake is left out.
    EXPECT_THAT(spec.dependencies, ::testing::ElementsAre("irb"));
}

TEST(Gemspec, WithoutNameOrVersionIsNoGem) {
    // In turn: nothing at all, a name without a version, a version without a name, a stub line
    // that stops after the name, and a string that is not closed, which must not send the parser
    // past the end.
    for (const char* text : {"", "Gem::Specification.new do |s|\n  s.name = \"x\"\nend\n",
                             "  s.version = \"1\"\n", "# stub: x\n", "\"unterminated"}) {
        Gem::Spec spec;
        EXPECT_FALSE(Gem::parseGemspec(text, spec)) << text;
    }
}

}  // namespace
