// The npm plug-in against `npm ls -g --all`: a global prefix laid out here (scopes, nested
// node_modules, a package.json that is missing, damaged or without a name, a link), this
// machine's global folder and Debian's /usr/share/nodejs give the same packages, names and
// versions; licences and the walk's limits are checked on small trees.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "Packages.h"
#include "Reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using PluginTest::LoadedPlugin;
using PluginTest::narrow;
using PluginTest::wide;

namespace {

const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/libnpmpackages.so";

bool haveNpm() {
    return testsupport::haveTool("npm");
}

// "<path>\t<name>\t<version>" of every package the plug-in finds below the folders.
std::vector<std::string> scanned(
    const std::string& paths, const std::vector<std::pair<std::wstring, std::wstring>>& more = {}) {
    // The paths come first and the extra properties follow, so a caller passing maxDepth 1 sends
    // the plug-in both paths and maxDepth.
    std::vector<std::pair<std::wstring, std::wstring>> properties = {{L"paths", wide(paths)}};
    properties.insert(properties.end(), more.begin(), more.end());
    return PluginTest::scannedRows(
        Plugin, L"npm", properties, [](const std::wstring& code, LoadedPlugin::Info& info) {
            // A version that is empty or starts with '[' becomes empty text. A package without a
            // usable version therefore gives a row that ends in a tab, which is what reference()
            // makes of a line ending in "name@".
            std::wstring version = info.get(code, L"version");
            version = version.empty() || version[0] == L'[' ? L"" : version;
            return narrow(info.get(code, L"path")) + "\t" + narrow(info.get(code, L"name")) + "\t" +
                   narrow(version);
        });
}

// The same lines from `npm ls -g --all --parseable --long` of the prefix, whose
// lib/node_modules is shown as folder: "<path>:<name>@<version>", links with ":<target>"
// after it, which the plug-in does not follow. The version of a link to a package is
// "npm:<name>@<version>".
std::vector<std::string> reference(const std::string& prefix, const std::string& folder) {
    int status = -1;
    const std::string output = DpkgTest::run(
        "npm ls -g --all --parseable --long --prefix '" + prefix + "' 2>/dev/null", &status);
    const std::string shown = prefix + "/lib/node_modules";
    std::vector<std::string> rows;
    // The last line may lack its newline: end then falls back to the size of the output, start
    // moves past it and the loop stops.
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        end = end == std::string::npos ? output.size() : end;
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        const std::size_t target = line.find(':', line.find('@', colon + 2));
        // The slash is part of the comparison, so the folder itself and siblings whose names
        // merely begin like it do not match. A path below shown is later moved to the folder: with
        // shown "/t/lib/node_modules" and folder "/usr/share/nodejs", "/t/lib/node_modules/a"
        // becomes "/usr/share/nodejs/a".
        const bool below = line.compare(0, shown.size() + 1, shown + "/") == 0;
        // Lines outside both places, such as one for the root, are dropped. Lines with a target
        // are dropped only when the prefix really holds the folder; through a linked prefix they
        // are the packages to compare.
        if ((!below && line.compare(0, folder.size() + 1, folder + "/") != 0) ||
            (target != std::string::npos && shown == folder)) {
            continue;
        }
        // Through a prefix that links to the folder, its packages are links into it and
        // theirs are shown where they are.
        const std::string path = target != std::string::npos ? line.substr(target + 1)
                                 : below ? folder + line.substr(shown.size(), colon - shown.size())
                                         : line.substr(0, colon);
        // Without a target the length computed from npos is larger than the rest of the line, and
        // substr then runs to its end.
        const std::string spec = line.substr(colon + 1, target - colon - 1);
        const std::size_t at = spec.rfind('@');
        rows.push_back(path + "\t" + spec.substr(0, at) + "\t" + spec.substr(at + 1));
    }
    // The tests compare whole lists with EXPECT_EQ, where order counts, so npm's own order must
    // not show.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A global prefix as npm lays it out, with the cases npm lists in its own way.
void layOut(const testsupport::TempDir& dir) {
    const std::string modules = "prefix/lib/node_modules/";
    // The dependency c is not nested below a but lies beside it, so it has to be found in the
    // enclosing node_modules.
    dir.write(modules + "a/package.json",
              R"({"name":"a","version":"1.0.0","license":"MIT","dependencies":{"c":"^3"}})");
    dir.write(modules + "@s/b/package.json",
              R"({"name":"@s/b","version":"2.0.0-beta.1","license":{"type":"ISC"}})");
    // The licences are a list here, and both dependencies lie in c's own node_modules.
    dir.write(modules + "c/package.json",
              R"({"name":"c","version":"3.1.4","licenses":[{"type":"MIT"},{"type":"X"}],)"
              R"("dependencies":{"d":"^1","@s/e":"*"}})");
    dir.write(modules + "c/node_modules/d/package.json", R"({"name":"d","version":"1.2.3"})");
    // The three dependencies of f are found at different levels: d in c/node_modules, a in the top
    // folder, and gone nowhere.
    dir.write(modules + "c/node_modules/d/node_modules/f/package.json",
              R"({"name":"f","version":"6.0.0","dependencies":{"a":"*","gone":"*","d":"*"}})");
    dir.write(modules + "c/node_modules/@s/e/package.json", R"({"name":"@s/e","version":"0"})");
    dir.write(modules + "broken/package.json", R"({"name": broken)");
    dir.write(modules + "unnamed/package.json", R"({"version":"9.9.9"})");
    // This folder has no package.json but does have a nested package, so the walk must go through
    // it to reach inner.
    dir.write(modules + "nopackage/index.js", "");
    dir.write(modules + "nopackage/node_modules/inner/package.json",
              R"({"name":"inner","version":"5.0.0"})");
    dir.write(modules + ".bin/a", "");
    dir.write(modules + ".package-lock.json", "{}");
    // The target is relative to the link's own folder. A failing ASSERT returns from layOut()
    // only, so the calling test would go on.
    ASSERT_EQ(::symlink("a", dir.file(modules + "link").c_str()), 0);
}

TEST(NpmPlugin, AGlobalPrefixGivesWhatNpmLsShows) {
    if (!haveNpm()) {
        REFERENCE_MISSING() << "npm is not installed";
    }
    testsupport::TempDir dir("ravlon-npm");
    layOut(dir);
    const std::string folder = dir.file("prefix/lib/node_modules");
    const std::vector<std::string> expected = reference(dir.file("prefix"), folder);
    // This row must be present before the lists are compared; otherwise an npm that printed
    // nothing would agree with a plug-in that found nothing. It is both scoped and nested, so it
    // also checks the parsing in reference().
    ASSERT_THAT(expected, ::testing::Contains(folder + "/c/node_modules/@s/e\t@s/e\t0"));
    EXPECT_EQ(scanned(folder), expected);
}

// Debian's node packages are read through a prefix whose node_modules leads to them.
TEST(NpmPlugin, ThisMachineGivesWhatNpmLsShows) {
    if (!haveNpm()) {
        REFERENCE_MISSING() << "npm is not installed";
    }
    for (const char* folder :
         {"/usr/lib/node_modules", "/usr/local/lib/node_modules", "/usr/share/nodejs"}) {
        // A folder this machine lacks is passed over; with none of the three present, nothing is
        // compared.
        if (::access(folder, F_OK) != 0) {
            continue;
        }
        // Each folder gets a fresh prefix, since mkdir and symlink fail on names that already
        // exist. Only lib is a real directory; node_modules is a link, so shown and folder differ
        // in reference().
        testsupport::TempDir prefix("ravlon-npm-prefix");
        ASSERT_EQ(::mkdir(prefix.file("lib").c_str(), 0755), 0);
        ASSERT_EQ(::symlink(folder, prefix.file("lib/node_modules").c_str()), 0);
        EXPECT_EQ(scanned(folder), reference(prefix.path(), folder)) << folder;
    }
}

TEST(NpmPlugin, FieldsComeFromPackageJson) {
    testsupport::TempDir dir("ravlon-npm-fields");
    layOut(dir);
    const std::string folder = dir.file("prefix/lib/node_modules");
    LoadedPlugin loaded(Plugin, {{L"paths", wide(folder)}});
    std::vector<std::wstring> codes;
    ASSERT_EQ(loaded.list(L"npm.packages", nullptr, codes), 0);
    LoadedPlugin::Info info(loaded.plugin(), L"npm.field");
    struct Case {
        const char* package;
        const wchar_t* field;
        const char* value;
    };
    // The cases hold plain char pointers, so this string has to stay alive as long as they are
    // used.
    const std::string missing = narrow(PluginTest::failed(PluginFailure::MissingField));
    // A list of licences is joined with OR, the '@' of a scope is written %40 in a purl, and a
    // purl without a version has no '@' part. "dependencies" gives the names as declared, while
    // "depends" gives the paths they resolve to, so gone is absent from the entry for f.
    const Case cases[] = {
        {"a", L"license", "MIT"},
        {"a", L"purl", "pkg:npm/a@1.0.0"},
        {"a", L"dependencies", "c"},
        {"@s/b", L"license", "ISC"},
        {"@s/b", L"purl", "pkg:npm/%40s/b@2.0.0-beta.1"},
        {"c", L"license", "MIT OR X"},
        {"c", L"dependencies", "d, @s/e"},
        {"a", L"depends", "=c"},
        {"c", L"depends", "=c/node_modules/d, =c/node_modules/@s/e"},
        {"c/node_modules/d/node_modules/f", L"depends", "=a, =c/node_modules/d"},
        {"c/node_modules/d", L"depends", missing.c_str()},
        {"c/node_modules/d", L"folder", ""},
        {"broken", L"version", missing.c_str()},
        {"broken", L"purl", "pkg:npm/broken"},
    };
    for (const Case& test : cases) {
        // The code of a package is its path, put together here instead of being taken from the
        // listing.
        const std::wstring code = wide(folder + "/" + test.package);
        // "" is the folder itself, "=" starts paths below it.
        std::string expected = std::string(test.value).empty() ? folder : test.value;
        // Each '=' is replaced in turn: "=a, =c/node_modules/d" becomes "<folder>/a,
        // <folder>/c/node_modules/d". A value without one, such as "MIT", stays as it is.
        for (std::size_t at = expected.find('='); at != std::string::npos;
             at = expected.find('=', at)) {
            expected.replace(at, 1, folder + "/");
        }
        EXPECT_EQ(narrow(info.get(code, test.field)), expected)
            << test.package << " " << narrow(test.field);
    }
}

// Nested node_modules deeper than maxDepth and packages past maxFiles are not read.
TEST(NpmPlugin, LimitsStopTheWalk) {
    testsupport::TempDir dir("ravlon-npm-limits");
    layOut(dir);
    const std::string folder = dir.file("prefix/lib/node_modules");
    const std::string deepest = folder + "/c/node_modules/d/node_modules/f\tf\t6.0.0";
    const std::vector<std::string> all = scanned(folder);
    // layOut() writes nine package.json files; the tenth package is nopackage, listed although it
    // has none. The link adds no row.
    EXPECT_EQ(all.size(), 10U);
    EXPECT_THAT(all, ::testing::Contains(deepest));
    // With depth 1 the packages in c/node_modules and nopackage/node_modules are still read. Only
    // f, two node_modules further down, is lost, which leaves nine.
    const std::vector<std::string> shallow = scanned(folder, {{L"maxDepth", L"1"}});
    EXPECT_EQ(shallow.size(), 9U);
    EXPECT_THAT(shallow, ::testing::Not(::testing::Contains(deepest)));
    EXPECT_EQ(scanned(folder, {{L"maxFiles", L"2"}}).size(), 2U);
}

// The supplier: the first person named as npm reads one (a text or an object), else the
// repository's owner.
TEST(NpmPackageJson, SupplierIsTheFirstPersonNamedElseTheRepositorysOwner) {
    // The raw strings use the delimiter j because a URL in parentheses at the end of a text gives
    // the characters )" that would close a plain raw string. An author that is empty or of another
    // type gives way to maintainers, then contributors, and entries without a name are skipped.
    // From a repository URL the user, the port and the last path part are dropped; a short form
    // such as "own/r" has no host and gives "own".
    const std::pair<const char*, const char*> cases[] = {
        {R"j({"author": "Barney Rubble <b@rubble.com> (http://b.example/)"})j",
         "Barney Rubble <b@rubble.com>"},
        {R"j({"author": "  Only Name  "})j", "Only Name"},
        {R"j({"author": "Name (http://x.example/)"})j", "Name"},
        {R"j({"author": "<mail@x.example>"})j", "<mail@x.example>"},
        {R"j({"author": "Name <unclosed"})j", "Name"},
        {R"j({"author": {"name": "Obj", "email": "o@x.example", "url": "u"}})j",
         "Obj <o@x.example>"},
        {R"j({"author": {"email": "e@x.example"}})j", "<e@x.example>"},
        {R"j({"author": "", "maintainers": [{"name": ""}, "M <m@x.example>", "N"]})j",
         "M <m@x.example>"},
        {R"j({"author": 7, "maintainers": [{"name": "First"}]})j", "First"},
        {R"j({"maintainers": "not a list", "contributors": [{"name": "C", "url": "u"}]})j", "C"},
        {R"j({"repository": {"type": "git", "url": "git+https://host.example/own/r.git"}})j",
         "host.example/own"},
        {R"j({"repository": {"url": "git://user@host.example:22/own/r"}})j", "host.example/own"},
        {R"j({"repository": {"url": "git@host.example:own/r.git"}})j", "host.example/own"},
        {R"j({"repository": "own/r"})j", "own"},
        {R"j({"repository": "provider:own/r"})j", "own"},
        {R"j({"repository": {"url": "https://host.example/"}})j", ""},
        {R"j({"repository": "r"})j", ""},
        {R"j({"name": "nobody"})j", ""},
    };
    for (const auto& [json, supplier] : cases) {
        Npm::Package package;
        std::string why;
        // Parsing succeeds even when nobody is named; the supplier is then empty.
        ASSERT_TRUE(Npm::parsePackageJson(json, package, why)) << json;
        EXPECT_EQ(package.supplier, supplier) << json;
    }
}

TEST(NpmPackageJson, RefusesWhatIsNoObject) {
    // In turn: no text, a list, an object cut short, a plain string, and a complete object with a
    // character after it. Each must also give a reason in why.
    for (const char* bad : {"", "[1]", "{", "\"text\"", "{\"name\":1}x"}) {
        Npm::Package package;
        std::string why;
        EXPECT_FALSE(Npm::parsePackageJson(bad, package, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

}  // namespace
