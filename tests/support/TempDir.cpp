/*
 * Creates a uniquely named directory and deletes its whole tree on destruction, with free
 * functions to write and read whole files.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Gives the owner full access to dir and every folder below it, so that remove_all can enter
// and empty folders a test left without permissions. Symbolic links are not followed.
void makeRemovable(const fs::path& dir) {
    std::error_code ignored;
    // Access is added before listing, because a folder without read and search permission cannot
    // be walked. Errors are ignored, as this runs from a destructor.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->symlink_status(ignored).type() == fs::file_type::directory) {
            makeRemovable(it->path());
        }
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    // An empty TMPDIR counts as unset.
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, so pattern holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    m_Path = pattern;
}

TempDir::~TempDir() {
    makeRemovable(m_Path);
    // Taking an error code keeps a failed removal from throwing out of the destructor, which would
    // end the test program.
    std::error_code ignored;
    fs::remove_all(m_Path, ignored);
}

std::string TempDir::file(const std::string& relative) const {
    return m_Path + "/" + relative;
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    const std::string target = file(relative);
    writeFile(target, content);
    return target;
}

void writeFile(const std::string& path, const std::string& content) {
    const fs::path target(path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    stream << content;
    // A failed open or write leaves the stream in a failed state, so this one check after flushing
    // covers them all.
    if (!stream.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that could not be opened yields no characters, hence an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
