// The java plug-in against Debian's own jars: the groupId, artifactId and version of each jar
// of /usr/share/java equal those of the pom files of /usr/share/maven-repo that name it, and
// its SHA-1 and SHA-256 those of sha1sum and sha256sum; the war and ear of make_fixtures.sh
// give the same rows for the same jars nested in them. Hostile archives (bombs, path tricks,
// deep nesting, damage) are made here with libzip and read through the archive reader.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "Archives.h"
#include "FileCache.h"
#include "Reference.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

using PluginTest::LoadedPlugin;
using PluginTest::narrow;
using PluginTest::wide;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// A file is remembered once written a clock tick before the scan.
void waitATick() {
    // 20 ms is longer than the 10 ms tick of a kernel running at 100 Hz, so a file written before
    // the call has a time stamp from an earlier tick than the scan that follows.
    const timespec tick{0, 20 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
}

const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/libjavaarchives.so";
const std::string Tree = std::string(JAVA_FIXTURES) + "/tree";

// Both the jars and the repository must be there, as the comparison needs the two sides. The tests
// that depend on them ask this first and stop with REFERENCE_MISSING otherwise.
bool haveDebianJars() {
    return std::system("test -f /usr/share/java/log4j-core.jar && test -d /usr/share/maven-repo") ==
           0;
}

struct Row {
    std::string code;
    // Holds only the fields that have a value. A test checks that one is missing with count(),
    // while at() on a missing one throws and fails the test.
    std::map<std::string, std::string> fields;

    // Lets whole scans be compared with one EXPECT_EQ, which is how the cache tests show that a
    // remembered reading gives the same rows as a fresh one.
    bool operator==(const Row& other) const { return code == other.code && fields == other.fields; }
};

// The rows of a scan; without the cache unless properties name one.
std::vector<Row> scanned(std::vector<std::pair<std::wstring, std::wstring>> properties) {
    // Without this default a test could be answered from readings left by an earlier run, or leave
    // its own behind. Tests of the cache pass their own folder and are left as they are.
    if (std::none_of(properties.begin(), properties.end(),
                     [](const auto& property) { return property.first == L"digestcache"; })) {
        properties.emplace_back(L"digestcache", L"none");
    }
    LoadedPlugin loaded(Plugin, properties);
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list(L"java.packages", nullptr, codes), 0);
    LoadedPlugin::Info info(loaded.plugin(), L"java.field");
    std::vector<Row> rows;
    for (const std::wstring& code : codes) {
        Row row{narrow(code), {}};
        for (const char* field :
             {"archive", "file", "depth", "source", "group", "artifact", "name", "version", "pom",
              "sha1", "sha256", "depends", "purl", "Implementation-Title"}) {
            const std::wstring value = info.get(code, wide(field));
            // A value that is empty or begins with "[" is treated as no value and left out of the
            // row.
            if (!value.empty() && value[0] != L'[') {
                row.fields[field] = narrow(value);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Cuts checksum output such as "ab12  file.jar" down to "ab12", and takes the line break off
// readlink's output. Text with neither a space nor a line break comes back whole, as find_first_of
// then gives npos.
std::string firstWord(const std::string& text) {
    return text.substr(0, text.find_first_of(" \n"));
}

// A zip archive in memory: each entry's name and bytes, deflated.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close() gives up the archive's hold on the buffer. This extra reference keeps the
    // finished bytes readable afterwards and is released by zip_source_free() at the end.
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 leaves the bytes owned by the caller. libzip reads them only in
        // zip_close(), so the entries must stay alive and unchanged until then.
        zip_source_t* entry = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        // Names are passed on as they are, which lets the tests build entries such as
        // "../../evil.jar" that an ordinary packing tool would hardly write.
        zip_file_add(zip, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    }
    zip_close(zip);
    zip_source_open(buffer);
    // The size is found by seeking to the end and asking for the position; the seek back to 0 is
    // needed so that the read starts at the first byte.
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

// Gives the text of a pom.properties, the small key=value file in a jar's META-INF/maven folder,
// and not that of a pom.xml.
std::string pom(const std::string& group, const std::string& artifact, const std::string& version) {
    return "groupId=" + group + "\nartifactId=" + artifact + "\nversion=" + version + "\n";
}

struct Read {
    std::vector<Java::Identity> identities;
    std::vector<Java::Problem> problems;
};

Read read(const std::string& bytes, const Java::Limits& limits = {}) {
    Read result;
    Java::readArchive(bytes, "/a.jar", limits, result.identities, result.problems);
    return result;
}

TEST(JavaArchives, DebianJarsMatchTheirMavenRepositoryPoms) {
    if (!haveDebianJars()) {
        REFERENCE_MISSING() << "Debian's liblog4j2-java and its maven-repo are not installed";
    }
    // A set for each file, because a shaded jar holds several pom.properties and so gives several
    // coordinates under one file.
    std::map<std::string, std::set<std::string>> byFile;  // file -> "g:a:v"
    std::map<std::string, Row> rowOf;
    for (Row& row : scanned({{L"paths", L"/usr/share/java"}})) {
        if (row.fields["source"] == "pom.properties") {
            byFile[row.fields["file"]].insert(row.fields["group"] + ":" + row.fields["artifact"] +
                                              ":" + row.fields["version"]);
        }
        // emplace keeps the first row of a file and ignores later ones, so the jar's own row stays
        // and not that of something it holds. The check of core.code below relies on this.
        rowOf.emplace(row.fields["file"], row);
    }
    // Each <group path>/<artifact>/<version>/<artifact>-<version>[-<classifier>].jar of the
    // repository: the coordinates of the pom beside it (none beside some classifier jars).
    const std::string listing = DpkgTest::run(
        "cd /usr/share/maven-repo && find . -name '*.jar' ! -path '*/debian/*' | sort");
    // Jars whose own pom.properties are not in them: the rows are those of what they hold.
    const std::map<std::string, std::string> knownDifferences = {
        {"/usr/share/java/guice.jar", "cglib:cglib:3.2.12"},
    };
    // Counts the jars really compared. Many are passed over in the loop, and without the minimum
    // at its end the test would also pass when nothing was compared.
    std::size_t compared = 0;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end;
        // Skips the "./" that find puts before each path: the line "./a/b.jar" is 9 characters
        // long, and the 7 from position 2 are "a/b.jar".
        const std::string jar = listing.substr(at + 2, end - at - 2);
        at = end + 1;
        std::vector<std::string> parts;
        // The condition is <= so that the part after the last slash is added too; from then
        // becomes size + 1 and ends the loop.
        for (std::size_t from = 0; from <= jar.size();) {
            std::size_t slash = jar.find('/', from);
            slash = slash == std::string::npos ? jar.size() : slash;
            parts.push_back(jar.substr(from, slash - from));
            from = slash + 1;
        }
        ASSERT_GE(parts.size(), 4U) << jar;
        // Counted from the back, as a group may have any number of folders.
        // org/apache/logging/log4j/log4j-core/2.19.0/log4j-core-2.19.0.jar has 7 parts: part 5 is
        // the version, part 4 the artifact, and parts 0 to 3 joined by dots are the group.
        const std::string& version = parts[parts.size() - 2];
        const std::string& artifact = parts[parts.size() - 3];
        if (version.size() > 2 && version.substr(version.size() - 2) == ".x") {
            continue;  // Debian's alias of the version beside it ("3.x" for "3.8.7")
        }
        std::string group;
        for (std::size_t i = 0; i + 3 < parts.size(); ++i) {
            group += (i == 0 ? "" : ".") + parts[i];
        }
        // The path is resolved through its links to the real file, so that it can be looked up
        // among the files the plug-in reported.
        const std::string file =
            firstWord(DpkgTest::run("readlink -f '/usr/share/maven-repo/" + jar + "'"));
        const auto found = byFile.find(file);
        if (found == byFile.end()) {
            continue;  // a jar built without Maven: no pom.properties to compare
        }
        const auto known = knownDifferences.find(file);
        // Contains and not equality, since the file may also list the coordinates of libraries
        // shaded into it.
        EXPECT_THAT(found->second, ::testing::Contains(known == knownDifferences.end()
                                                           ? group + ":" + artifact + ":" + version
                                                           : known->second))
            << file;
        ++compared;
    }
    EXPECT_GE(compared, 10U);
    ASSERT_EQ(rowOf.count("/usr/share/java/log4j-core.jar"), 1U);
    const Row& core = rowOf["/usr/share/java/log4j-core.jar"];
    EXPECT_EQ(core.code, "/usr/share/java/log4j-core.jar");
    EXPECT_EQ(core.fields.at("purl"), "pkg:maven/org.apache.logging.log4j/log4j-core@2.19.0");
    EXPECT_EQ(core.fields.at("sha1"),
              firstWord(DpkgTest::run("sha1sum /usr/share/java/log4j-core.jar")));
    EXPECT_EQ(core.fields.at("sha256"),
              firstWord(DpkgTest::run("sha256sum /usr/share/java/log4j-core.jar")));
}

TEST(JavaArchives, NestedJarsOfAWarAndAnEarAreTheDebianJarsRows) {
    if (!haveDebianJars()) {
        REFERENCE_MISSING() << "Debian's liblog4j2-java and its maven-repo are not installed";
    }
    std::map<std::string, Row> debian;
    for (Row& row : scanned({{L"paths", L"/usr/share/java"}})) {
        // The key is copied out of the row before the row is moved, because a pair builds its
        // first member first.
        debian.emplace(row.fields["archive"], std::move(row));
    }
    const std::vector<Row> rows = scanned({{L"root", wide(Tree)}, {L"paths", L"/srv"}});
    // The pointers lead into rows, which is const and outlives the map, so they stay valid for the
    // whole test.
    std::map<std::string, const Row*> byCode;
    for (const Row& row : rows) {
        byCode[row.code] = &row;
    }
    // Link names as the build copied the files: the jars themselves.
    for (const std::string& outer :
         {std::string("/srv/shop.war"), std::string("/srv/shop.ear!/shop.war")}) {
        for (const char* jar : {"log4j-api", "log4j-core", "commons-lang3", "guava"}) {
            const std::string code = outer + "!/WEB-INF/lib/" + jar + ".jar";
            ASSERT_EQ(byCode.count(code), 1U) << code;
            const Row& nested = *byCode[code];
            // Identity and checksums must not depend on where a jar lies, so the copy in the war
            // is held against the row of the installed jar. at() throws if that jar gave no row.
            const Row& original = debian.at("/usr/share/java/" + std::string(jar) + ".jar");
            for (const char* field : {"group", "artifact", "version", "sha1", "sha256", "purl"}) {
                EXPECT_EQ(nested.fields.at(field), original.fields.at(field))
                    << code << " " << field;
            }
            // The file is the outermost archive on disk: "/srv/shop.ear!/shop.war" is cut to
            // "/srv/shop.ear". For the war alone there is no "!/", find gives npos and the whole
            // path stays.
            EXPECT_EQ(nested.fields.at("file"), outer.substr(0, outer.find("!/")));
        }
    }
    const Row& hello = *byCode.at("/srv/shop.war!/WEB-INF/lib/hello-1.0.0.jar");
    EXPECT_EQ(hello.fields.at("purl"), "pkg:maven/org.example/hello@1.0.0");
    EXPECT_EQ(hello.fields.at("Implementation-Title"), "hello");
    EXPECT_EQ(hello.fields.at("depth"), "1");
    // The war's own row: named by its file, its nested jars its graph, in entry order.
    const Row& war = *byCode.at("/srv/shop.war");
    EXPECT_EQ(war.fields.at("source"), "file name");
    EXPECT_EQ(war.fields.at("name"), "shop");
    EXPECT_EQ(war.fields.count("purl"), 0U);
    EXPECT_THAT(war.fields.at("depends"), HasSubstr("/srv/shop.war!/WEB-INF/lib/log4j-core.jar"));
    EXPECT_EQ(war.fields.at("sha256"),
              firstWord(DpkgTest::run("sha256sum '" + Tree + "/srv/shop.war'")));
    // Only what lies directly in the ear is listed. The jars in its war belong to the war's own
    // row, and each "!/" in a code adds one to the depth, hence 2 for guava below.
    EXPECT_EQ(byCode.at("/srv/shop.ear")->fields.at("depends"), "/srv/shop.ear!/shop.war");
    EXPECT_EQ(byCode.at("/srv/shop.ear!/shop.war!/WEB-INF/lib/guava.jar")->fields.at("depth"), "2");
}

TEST(JavaArchives, ReadingsAreRememberedUnderEachFilesIdentity) {
    const testsupport::TempDir dir("java-cache");
    const std::string inner =
        makeZip({{"META-INF/maven/x/inner/pom.properties", pom("x", "inner", "1")}});
    // The entry ../evil.jar gives no row, so two are expected: the war and inner-1.jar. It also
    // makes the reading one that has a problem to report.
    const std::string war = dir.write("tree/srv/shop-2.war",
                                      makeZip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                               {"WEB-INF/lib/inner-1.jar", inner},
                                               {"../evil.jar", inner}}));
    const std::string cacheDir = dir.file("cache");
    ASSERT_EQ(::mkdir(cacheDir.c_str(), 0700), 0);
    // Without the wait the war could bear the same clock tick as the scan, would not be
    // remembered, and the checks of the cache file below would find no line.
    waitATick();
    std::vector<std::pair<std::wstring, std::wstring>> properties = {
        {L"root", wide(dir.file("tree"))}, {L"paths", L"/srv"}};
    // Drops the last property and leaves scanned() to switch the cache off. This holds only while
    // digestcache is the last one, so it must not be called before that is added or while
    // maxNesting stands behind it.
    const auto uncached = [&properties]() {
        std::vector<std::pair<std::wstring, std::wstring>> without = properties;
        without.pop_back();
        return scanned(without);
    };
    properties.emplace_back(L"digestcache", wide(cacheDir));
    const std::vector<Row> fresh = uncached();
    ASSERT_EQ(fresh.size(), 2U);
    // The first scan fills the cache and the second can answer from it; both must equal the rows
    // read without a cache.
    EXPECT_EQ(scanned(properties), fresh);
    EXPECT_EQ(scanned(properties), fresh);

    // What the cache says of the file as it is, is taken without reading it.
    const std::string cacheFile = cacheDir + "/java-archives";
    const std::string saved = testsupport::readFile(cacheFile);
    const std::string& sha1 = fresh[0].fields.at("sha1");
    ASSERT_THAT(saved, HasSubstr("\t" + sha1 + "\t"));
    const auto rewrite = [&cacheFile](const std::string& text) {
        testsupport::writeFile(cacheFile, text);
        ASSERT_EQ(::chmod(cacheFile.c_str(), 0600), 0);
    };
    std::string altered = saved;
    // The false checksum is as long as the real one, so the line stays well formed. Getting 40
    // times "a" back proves that the row came from the cache and that the war was not read.
    altered.replace(altered.find(sha1), sha1.size(), std::string(40, 'a'));
    rewrite(altered);
    EXPECT_EQ(scanned(properties)[0].fields.at("sha1"), std::string(40, 'a'));

    // A line that is no reading is read again, as is a file changed since.
    const std::size_t line = saved.find('\n') + 1;
    std::size_t value = line;
    for (int field = 0; field < 7; ++field) {
        value = saved.find(' ', value) + 1;
    }
    // Puts "9" and "9" in place of the reading and keeps the line's leading fields. The entry is
    // still found for the war, but its text does not decode, so the scan has to go back to the
    // file.
    rewrite(saved.substr(0, value) + "9\t9" + saved.substr(saved.find('\n', value)));
    EXPECT_EQ(scanned(properties), fresh);
    rewrite(altered);
    // Writes the same bytes again, which changes the file's times but not its checksum. The
    // altered line is back in the cache, so a scan that still trusted it would return the false
    // checksum instead of the fresh rows.
    testsupport::writeFile(war, testsupport::readFile(war));
    waitATick();
    EXPECT_EQ(scanned(properties), fresh);

    // Readings under other limits are others: no nested archive read.
    properties.emplace_back(L"maxNesting", L"0.5");
    EXPECT_EQ(scanned(properties).size(), 1U);
    // Taking the limit away again must bring back both rows; the single row read under the lower
    // limit may not stand in for them.
    properties.pop_back();
    EXPECT_EQ(scanned(properties), fresh);

    // Another name of the same file: its own name gives its row.
    ASSERT_EQ(::link(war.c_str(), dir.file("tree/srv/store-3.war").c_str()), 0);
    // Making a hard link changes the inode's change time, so the file counts as just touched and
    // has to age by a tick again.
    waitATick();
    const std::vector<Row> linked = uncached();
    // Each of the two names gives a war and its inner jar. The rows are in name order, so
    // linked[2] is store-3.war, which splits into the name "store" and the version "3".
    ASSERT_EQ(linked.size(), 4U);
    EXPECT_EQ(linked[2].fields.at("name") + linked[2].fields.at("version"), "store3");
    EXPECT_EQ(scanned(properties), linked);
    EXPECT_EQ(scanned(properties), linked);

    // A file last written in the scan's clock tick or after may change again without a new
    // identity: it is not remembered.
    const std::string later = dir.write("tree/srv/later-1.jar", inner);
    // Leaves the access time alone and sets the modification time an hour ahead, so however long
    // the test waits the file is newer than the scan.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, later.c_str(), times, 0), 0);
    waitATick();
    const std::vector<Row> withLater = scanned(properties);
    ASSERT_EQ(withLater.size(), 5U);
    EXPECT_EQ(withLater[0].code, "/srv/later-1.jar");
    // The file has its row in the scan but no line in the cache. The space and the tab around the
    // name match the start of a reading; the next check shows that the cache does hold others.
    EXPECT_THAT(testsupport::readFile(cacheFile), ::testing::Not(HasSubstr(" later-1.jar\t")));
    EXPECT_THAT(testsupport::readFile(cacheFile), HasSubstr(" store-3.war\t"));
}

// Below another root (an image unpacked for one scan) the default cache is not used: its
// files would take the place of this machine's there.
TEST(JavaArchives, AnotherRootLeavesTheDefaultCacheAlone) {
    const testsupport::TempDir dir("java-root");
    const std::string home = dir.file("home");
    const char* const was = std::getenv("XDG_CACHE_HOME");
    // Copied because setenv() may make the pointer from getenv() invalid. Afterwards that pointer
    // is only compared with null, to tell a variable that was unset from an empty one when
    // restoring it.
    const std::string saved = was == nullptr ? "" : was;
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    // The process id makes the name this run's own, so a line left in a cache by another run
    // cannot match it.
    const std::string name = "image-" + std::to_string(::getpid()) + "-1.jar";
    dir.write("tree/srv/" + name,
              makeZip({{"META-INF/maven/x/a/pom.properties", pom("x", "a", "1")}}));
    waitATick();
    // The plug-in is loaded directly, since scanned() would add digestcache=none and the choice of
    // the default cache would never be put to the test.
    LoadedPlugin loaded(Plugin, {{L"root", wide(dir.file("tree"))}, {L"paths", L"/srv"}});
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list(L"java.packages", nullptr, codes), 0);
    EXPECT_EQ(codes.size(), 1U);
    EXPECT_THAT(testsupport::readFile(FileCache::defaultDirectory() + "/java-archives"),
                ::testing::Not(HasSubstr(name)));
    if (was == nullptr) {
        ::unsetenv("XDG_CACHE_HOME");
    } else {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    }
}

// Looks for the library's file name in the list of what is mapped into this process. The leading
// slash ties the match to the start of a file name.
bool readerMapped() {
    return testsupport::readFile("/proc/self/maps").find("/libjavaarchives-reader.so") !=
           std::string::npos;
}

// The reader, which maps libzip and nettle, is loaded only for a file the cache does not know;
// where it may not be loaded, the table fails instead of lacking that file's rows. Checked in a
// process of its own, since once loaded it stays, with a copy of the plug-in and its reader.
TEST(JavaArchives, TheReaderIsLoadedOnlyForAFileTheCacheDoesNotKnow) {
    const testsupport::TempDir dir("java-reader");
    const std::string jar = dir.write(
        "tree/srv/a-1.jar", makeZip({{"META-INF/maven/x/a/pom.properties", pom("x", "a", "1")}}));
    const std::string cacheDir = dir.file("cache");
    ASSERT_EQ(::mkdir(cacheDir.c_str(), 0700), 0);
    const std::vector<std::pair<std::wstring, std::wstring>> properties = {
        {L"root", wide(dir.file("tree"))}, {L"paths", L"/srv"}, {L"digestcache", wide(cacheDir)}};
    const std::string copy = dir.file("app/libjavaarchives.so");
    const std::string reader = dir.file("app/backends/libjavaarchives-reader.so");
    // Its libraries where its run path looks for them, beside it.
    DpkgTest::run("mkdir -p '" + dir.file("app/backends") + "' && cp '" + Plugin + "' '" + copy +
                  "' && cp '" + RAVLON_PLUGIN_DIR + "/backends/libjavaarchives-reader.so' '" +
                  reader + "' && ln -s '" + RAVLON_PLUGIN_DIR + "/../lib' '" + dir.file("lib") +
                  "'");
    // Loads the copied plug-in anew for each call and gives the number of rows, or -1 when the
    // table fails. An empty table and a failed one are thus told apart.
    const auto listed = [&properties, &copy]() {
        LoadedPlugin loaded(copy, properties);
        std::vector<std::wstring> codes;
        return loaded.list(L"java.packages", nullptr, codes) == 0 ? static_cast<long>(codes.size())
                                                                  : -1;
    };
    // Root loads a reader that others may change no more than one it cannot open.
    const mode_t refused = ::geteuid() == 0 ? 0646 : 0;
    waitATick();
    // In this style GoogleTest starts the test program again for the child instead of only
    // forking. The child therefore does not inherit a reader that an earlier test had mapped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The cache is filled by a process of its own, which loads the reader.
            const pid_t filler = ::fork();
            if (filler == 0) {
                // _Exit leaves at once, without running destructors or exit handlers, so the
                // forked copy does not remove the temporary folder its parent still uses.
                std::_Exit(listed() == 1 ? 0 : 1);
            }
            int status = 0;
            if (filler < 0 || ::waitpid(filler, &status, 0) != filler || status != 0 ||
                ::chmod(reader.c_str(), refused) != 0 || listed() != 1 || readerMapped()) {
                // Status 1 stands for the first half: the filling failed, or the known jar was not
                // listed from the cache without the reader. Status 2 below stands for the second:
                // the jar was written again, so the cache no longer knows it, and the table must
                // fail because the reader is refused.
                std::_Exit(1);
            }
            testsupport::writeFile(jar, testsupport::readFile(jar));
            std::_Exit(listed() == -1 && !readerMapped() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JavaArchives, ReadingsComeBackFromTheirLines) {
    Java::Reading reading;
    Java::Identity outer;
    outer.archive = "/srv/a b.war";
    outer.source = Java::Source::Manifest;
    // The tab, line break and backslashes in these values are the characters that would break a
    // line of tab-separated fields if they were written as they are. The pair of empty strings
    // checks that empty fields keep their place.
    outer.name = "tab\there";
    outer.version = "new\nline \\t";
    outer.sha1 = std::string(40, '1');
    outer.sha256 = std::string(64, '2');
    outer.manifest = {{"Implementation-Title", "tab\there"}, {"", ""}, {"X", "\\"}};
    outer.nested = {"/srv/a b.war!/lib/c.jar"};
    Java::Identity inner;
    inner.archive = "/srv/a b.war!/lib/c.jar";
    inner.depth = 1;
    inner.source = Java::Source::PomProperties;
    inner.groupId = "g";
    inner.artifactId = "c";
    inner.name = "c";
    inner.pomEntry = "META-INF/maven/g/c/pom.properties";
    reading.identities = {outer, inner};
    reading.problems = {{"/srv/a b.war", "entry \"..\\\\x\" would be unpacked outside"}};
    std::string line;
    ASSERT_TRUE(Java::encodeReading(reading, "/srv/a b.war", line));
    // The cache holds one reading per line, so a raw line break in a value would split the entry
    // in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);

    // Under another folder, with the paths of that folder.
    Java::Reading back;
    // The folder comes from the path given here and not from the line: what was encoded as /srv/a
    // b.war!/lib/c.jar comes back as /x/a b.war!/lib/c.jar.
    ASSERT_TRUE(Java::decodeReading(line, "/x/a b.war", back));
    ASSERT_EQ(back.identities.size(), 2U);
    EXPECT_EQ(back.identities[0].archive, "/x/a b.war");
    EXPECT_EQ(back.identities[0].name, outer.name);
    EXPECT_EQ(back.identities[0].version, outer.version);
    EXPECT_EQ(back.identities[0].manifest, outer.manifest);
    EXPECT_THAT(back.identities[0].nested, ElementsAre("/x/a b.war!/lib/c.jar"));
    EXPECT_EQ(back.identities[1].archive, "/x/a b.war!/lib/c.jar");
    EXPECT_EQ(back.identities[1].pomEntry, inner.pomEntry);
    EXPECT_EQ(back.identities[1].depth, 1U);
    ASSERT_EQ(back.problems.size(), 1U);
    EXPECT_EQ(back.problems[0].archive, "/x/a b.war");
    EXPECT_EQ(back.problems[0].reason, reading.problems[0].reason);
    // A file of another name has rows of its own.
    EXPECT_FALSE(Java::decodeReading(line, "/srv/b.war", back));
    // A path outside the file's is not put in a line.
    reading.identities[1].archive = "/elsewhere.jar";
    EXPECT_FALSE(Java::encodeReading(reading, "/srv/a b.war", line));
    // Among these are lines cut short, trailing text, counts that are no number or too large, an
    // identity that stops after a few fields, a lone backslash at the end, an unknown escape, and
    // a missing or different file name. Each must be refused as a whole.
    for (const char* bad :
         {"", "a.jar", "a.jar\t1", "a.jar\t0\t0\t", "a.jar\t0\t0\tmore", "a.jar\t1\t0",
          "a.jar\t99999999999\t0", "a.jar\tx\t0", "a.jar\t0\t1\t/a\tb\\", "a.jar\t0\t1\t/a\tb\\q",
          "a.jar\t1\t0\t\t0\t3\tg", "b.jar\t0\t0", "0\t0"}) {
        EXPECT_FALSE(Java::decodeReading(bad, "/a.jar", back)) << bad;
    }
    // The shortest valid line, a name with two counts of zero. It shows that the lines above fail
    // for their own flaws and not because a reading without rows is refused.
    EXPECT_TRUE(Java::decodeReading("a.jar\t0\t0", "/a.jar", back));
}

TEST(JavaArchives, AScanLeavesTheTimeZoneAsItWas) {
    const testsupport::TempDir dir("java-tz");
    dir.write("srv/a-1.jar", makeZip({{"META-INF/MANIFEST.MF", "Implementation-Title: a\n"}}));
    // Unset and empty are separate cases, since an empty TZ is still a variable that is set. The
    // text "(unset)" below keeps the two apart in the comparison.
    for (const char* zone : {static_cast<const char*>(nullptr), "UTC", ""}) {
        if (zone == nullptr) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", zone, 1);
        }
        EXPECT_EQ(scanned({{L"root", wide(dir.path())}, {L"paths", L"/srv"}}).size(), 1U);
        const char* after = std::getenv("TZ");
        EXPECT_EQ(std::string(after == nullptr ? "(unset)" : after),
                  std::string(zone == nullptr ? "(unset)" : zone));
    }
    ::unsetenv("TZ");
}

TEST(JavaArchives, IdentityComesFromPomPropertiesElseTheManifestElseTheFileName) {
    // Both a symbolic name and a title are given: the symbolic name is expected to win, without
    // the directive after its semicolon. The lines end in CR LF, and the CR must not get into the
    // values.
    const std::string manifest =
        "Manifest-Version: 1.0\r\nBundle-SymbolicName: org.example.tool;singleton:=true\r\n"
        "Bundle-Version: 2.1.0\r\nImplementation-Title: Tool\r\n";
    const std::string guava = pom("com.google.guava", "guava", "31.1-jre");
    const std::string lang = pom("org.apache.commons", "commons-lang3", "3.12.0");
    struct Case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::string> identities;  // "<source> <group>:<name>:<version>"
    };
    // The leading digit is the source: 0 for pom.properties, 1 for the manifest, 2 for the file
    // name. In the first case the file is only called a.jar, so its manifest has to point to the
    // tool entry. In the second the file name does, although it says 2.1.0 and the pom.properties
    // says 2.
    const std::vector<Case> cases = {
        // A shaded jar lists every pom.properties it holds, its own among them.
        {"/a.jar",
         {{"META-INF/MANIFEST.MF", manifest},
          {"META-INF/maven/org.example/tool/pom.properties", pom("org.example", "tool", "2.1.0")},
          {"META-INF/maven/com.google.guava/guava/pom.properties", guava}},
         {"0 org.example:tool:2.1.0", "0 com.google.guava:guava:31.1-jre"}},
        // Its own is told by its file's name too, a classifier after it, '-' and '_' alike.
        {"/lib/my_tool-2.1.0-shaded.jar",
         {{"META-INF/maven/org.example/my-tool/pom.properties", pom("org.example", "my-tool", "2")},
          {"META-INF/maven/com.google.guava/guava/pom.properties", guava}},
         {"0 org.example:my-tool:2", "0 com.google.guava:guava:31.1-jre"}},
        // Without its own, the jar's row comes first, from its manifest or its file name.
        {"/fat-1.0-all.jar",
         {{"META-INF/MANIFEST.MF", "Implementation-Title: Fat\nImplementation-Version: 1.0\n"},
          {"META-INF/maven/com.google.guava/guava/pom.properties", guava},
          {"META-INF/maven/org.apache.commons/commons-lang3/pom.properties", lang}},
         {"1 :Fat:1.0", "0 com.google.guava:guava:31.1-jre",
          "0 org.apache.commons:commons-lang3:3.12.0"}},
        {"/fat-1.0.jar",
         {{"META-INF/maven/com.google.guava/guava/pom.properties", guava},
          {"META-INF/maven/org.apache.commons/commons-lang3/pom.properties", lang}},
         {"2 :fat:1.0", "0 com.google.guava:guava:31.1-jre",
          "0 org.apache.commons:commons-lang3:3.12.0"}},
        // One pom.properties is the jar's own, whatever the file is called.
        {"/renamed.jar",
         {{"META-INF/maven/com.google.guava/guava/pom.properties", guava}},
         {"0 com.google.guava:guava:31.1-jre"}},
        {"/a.jar", {{"META-INF/MANIFEST.MF", manifest}}, {"1 :org.example.tool:2.1.0"}},
        {"/a.jar",
         {{"META-INF/MANIFEST.MF", "Implementation-Title: Tool\nImplementation-Version: 3\n"}},
         {"1 :Tool:3"}},
        {"/a.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}, {"2 :a:"}},
        // A pom.properties without an artifactId is no identity.
        {"/a.jar", {{"META-INF/maven/x/y/pom.properties", "groupId=x\n"}}, {"2 :a:"}},
        // Only META-INF/maven/**/pom.properties counts.
        {"/a.jar", {{"pom.properties", pom("x", "y", "1")}}, {"2 :a:"}},
    };
    for (const Case& test : cases) {
        Read result;
        // Called directly and not through read(), because the file name is part of what each case
        // tests and read() has a fixed one.
        Java::readArchive(makeZip(test.entries), test.file, {}, result.identities, result.problems);
        std::vector<std::string> identities;
        for (const Java::Identity& identity : result.identities) {
            identities.push_back(std::to_string(static_cast<int>(identity.source)) + " " +
                                 identity.groupId + ":" + identity.name + ":" + identity.version);
        }
        // Several cases share the name /a.jar, so the last entry's name is printed as well. This
        // needs each case to have at least one entry.
        EXPECT_EQ(identities, test.identities) << test.file << " " << test.entries.back().first;
    }
}

// The rows of a shaded jar: its own without a purl, whose name is no Maven coordinate, under
// the archive's path; each library shaded into it under "#<groupId>:<artifactId>".
TEST(JavaArchives, AShadedJarWithoutItsOwnPomIsARowOfItsOwn) {
    const testsupport::TempDir dir("java-shaded");
    dir.write("srv/fat-1.0.jar",
              makeZip({{"META-INF/MANIFEST.MF", "Implementation-Title: Fat\n"},
                       {"META-INF/maven/com.google.guava/guava/pom.properties",
                        pom("com.google.guava", "guava", "31.1-jre")},
                       {"META-INF/maven/x/y/pom.properties", pom("x", "y", "2")}}));
    const std::vector<Row> rows = scanned({{L"root", wide(dir.path())}, {L"paths", L"/srv"}});
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].code, "/srv/fat-1.0.jar");
    EXPECT_EQ(rows[0].fields.at("source"), "manifest");
    EXPECT_EQ(rows[0].fields.at("name"), "Fat");
    EXPECT_EQ(rows[0].fields.count("purl"), 0U);
    EXPECT_EQ(rows[1].code, "/srv/fat-1.0.jar#com.google.guava:guava");
    EXPECT_EQ(rows[1].fields.at("purl"), "pkg:maven/com.google.guava/guava@31.1-jre");
    EXPECT_EQ(rows[2].code, "/srv/fat-1.0.jar#x:y");
    // A library shaded into the jar has no file of its own, so its row bears the checksum of the
    // jar that holds it.
    EXPECT_EQ(rows[0].fields.at("sha256"), rows[2].fields.at("sha256"));
}

TEST(JavaArchives, HostileArchivesAreRefusedWithAProblem) {
    const std::string inner =
        makeZip({{"META-INF/maven/x/inner/pom.properties", pom("x", "inner", "1")}});
    Java::Limits small;
    small.entries = 3;
    // Leaves room for one copy of the inner jar but not for two, as the jar itself is larger than
    // 100 bytes. In the "total" case lib/one.jar is still read and lib/two.jar is not, which gives
    // two rows: the outer archive and the first jar.
    small.totalBytes = inner.size() + 100;
    Java::Limits shallow;
    // One level of nesting is allowed, so lib/outer.jar is read and gives a row, while the jar
    // inside it is refused with a problem.
    shallow.depth = 1;
    struct Case {
        const char* what;
        std::string archive;
        Java::Limits limits;
        std::string problem;     // part of the one problem expected
        std::size_t identities;  // rows still given
    };
    // The bomb is 8 MiB of zeros, which deflate shrinks to a few kilobytes. Where only an inner
    // entry is refused, the outer archive keeps its row; too many entries, or data that is no zip,
    // give none. The damaged ones begin with a zip signature, so looking at the first bytes is not
    // enough.
    const std::vector<Case> cases = {
        {"bomb", makeZip({{"lib/bomb.jar", std::string(8U << 20, '\0')}}), {}, "times its size", 1},
        {"too large", makeZip({{"lib/big.jar", std::string(2U << 20, 'x')}}),
         [] {
             Java::Limits limits;
             limits.entryBytes = 1U << 20;
             return limits;
         }(),
         "more than the 1048576 allowed", 1},
        {"entries", makeZip({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}), small,
         "holds 4 entries, more than the 3 allowed", 0},
        {"total", makeZip({{"lib/one.jar", inner}, {"lib/two.jar", inner}}), small, "past the", 2},
        {"depth", makeZip({{"lib/outer.jar", makeZip({{"lib/inner.jar", inner}})}}), shallow,
         "a.jar!/lib/outer.jar!/lib/inner.jar nested deeper than 1", 2},
        {"parent folder",
         makeZip({{"../../evil.jar", inner}, {"lib/../../x/pom.properties", ""}}),
         {},
         "\"../../evil.jar\" and 1 more would be unpacked outside",
         1},
        {"absolute", makeZip({{"/etc/cron.d/x.jar", inner}}), {}, "outside the archive", 1},
        {"windows", makeZip({{"C:\\x.jar", inner}}), {}, "outside the archive", 1},
        {"damaged", "PK\x03\x04 no archive", {}, "is no zip archive", 0},
        {"not a zip inside",
         makeZip({{"lib/fake.jar", "PK\x03\x04 no archive"}}),
         {},
         "a.jar!/lib/fake.jar is no zip archive",
         1},
    };
    for (const Case& test : cases) {
        const Read result = read(test.archive, test.limits);
        // One problem even where two entries offend: the first is named and the rest are counted,
        // as in "and 1 more".
        ASSERT_EQ(result.problems.size(), 1U) << test.what;
        // Archive and reason are joined so that a case can also check which archive is blamed, as
        // with a.jar!/lib/fake.jar.
        EXPECT_THAT(result.problems[0].archive + " " + result.problems[0].reason,
                    HasSubstr(test.problem))
            << test.what;
        EXPECT_EQ(result.identities.size(), test.identities) << test.what;
    }
}

TEST(JavaArchives, ManifestMainSectionWithContinuations) {
    // A line that begins with a space continues the one before, without that space: "a very lo"
    // and "ng title" become "a very long title". The empty line ends the main section, so Name and
    // A do not appear.
    EXPECT_THAT(
        Java::parseManifest("Manifest-Version: 1.0\r\nImplementation-Title: a very lo\r\n"
                            " ng title\r\nBundle-Name:x\r\n\r\nName: Other\r\nA: b\r\n"),
        ElementsAre(Pair("Manifest-Version", "1.0"),
                    Pair("Implementation-Title", "a very long title"), Pair("Bundle-Name", "x")));
    // An empty first line ends the main section before it has any attribute.
    EXPECT_THAT(Java::parseManifest("\nA: b\n"), IsEmpty());
    // A continuation with nothing before it and a line without a colon are skipped, and reading
    // goes on. The last line counts without a line break.
    EXPECT_THAT(Java::parseManifest(" orphan\nnocolon\nA: b"), ElementsAre(Pair("A", "b")));
}

TEST(JavaArchives, PropertiesAsJavaReadsThem) {
    EXPECT_THAT(
        Java::parseProperties("#comment\n ! another\n\ngroupId=org.x\nartifactId : y\n"
                              "version 1.0\nname=caf\\u00e9 \\uD83D\\uDE00\nlong=a\\\n    b\n"
                              "key\\=with\\:=v\\tw\nlatin=\xe9\nempty\n"),
        ElementsAre(Pair("groupId", "org.x"), Pair("artifactId", "y"), Pair("version", "1.0"),
                    Pair("name", "caf\xc3\xa9 \xf0\x9f\x98\x80"), Pair("long", "ab"),
                    Pair("key=with:", "v\tw"), Pair("latin", "\xc3\xa9"), Pair("empty", "")));
}

TEST(JavaArchives, NameAndVersionFromTheFileName) {
    // The version does not simply start at the first hyphen before a digit: log4j-1.2-api keeps
    // its 1.2 in the name, while SNAPSHOT stays part of the version. The ending is recognised in
    // capitals too, and "-1" stays a name because nothing stands before its hyphen.
    const std::vector<std::vector<std::string>> cases = {
        {"commons-io-2.11.0.jar", "commons-io", "2.11.0"},
        {"log4j-1.2-api-2.19.0.jar", "log4j-1.2-api", "2.19.0"},
        {"app-1.0-SNAPSHOT.WAR", "app", "1.0-SNAPSHOT"},
        {"guava.jar", "guava", ""},
        {"-1.jar", "-1", ""},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Java::nameFromFile(test[0]), std::make_pair(test[1], test[2])) << test[0];
    }
}

TEST(JavaArchives, EntryNamesThatLeaveTheArchive) {
    // Backslashes count as separators and a drive letter as absolute, whatever system the scan
    // runs on. "a/.." is refused as well, although it only leads back to the archive's top.
    for (const char* name : {"../x", "a/../../x", "/x", "\\x", "a\\..\\x", "c:x", "..", "a/.."}) {
        EXPECT_TRUE(Java::leavesArchive(name)) << name;
    }
    // Only a whole part of exactly two dots climbs. Dots at the start or end of a longer name,
    // three dots, a single dot and an empty name do not.
    for (const char* name : {"a/b.jar", "..a/b", "a..", "a/...", "", "a/./b"}) {
        EXPECT_FALSE(Java::leavesArchive(name)) << name;
    }
}

}  // namespace
