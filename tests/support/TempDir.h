// TempDir: a private directory below TMPDIR (else /tmp), removed with everything in it when the
// object goes, also below folders a test made unreadable. The file helpers create the folders
// a path needs.
//
//     testsupport::TempDir dir;
//     const std::string path = dir.write("a/b.xml", "<r/>");
//     EXPECT_EQ(testsupport::readFile(path), "<r/>");
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    // prefix names the directory (<prefix>-XXXXXX), so that a leftover shows its test.
    explicit TempDir(const std::string& prefix = "ravlon-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Without a trailing separator.
    const std::string& path() const { return m_Path; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;
    // Writes (replaces) a file below the directory; returns its path.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string m_Path;
};

// Writes (replaces) the file, creating its folders; throws when it cannot be written whole.
void writeFile(const std::string& path, const std::string& content);
// The whole file, or empty text when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace testsupport
