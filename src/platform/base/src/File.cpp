/*
 * Answers questions about a path and lists a directory. The object holds only the path, and each
 * query asks the system afresh, so an answer can be outdated as soon as it is returned. The
 * queries follow symbolic links, so a link that leads nowhere counts as absent.
 */
#include <qor/File.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

const wchar_t* File::pathSeparator = L"/";

FilenameFilter::~FilenameFilter() = default;

File::File(const String& path, const wchar_t* child) : m_Path(path) {
    if (child != nullptr) {
        // Adds a separator only where one is needed: "a" and "a/" with child "b" both give "a/b",
        // and an empty path gives "b", which stays relative.
        if (!m_Path.isEmpty() && !m_Path.endsWith(String(pathSeparator))) {
            m_Path.concat(pathSeparator);
        }
        m_Path.concat(child);
    }
}

int File::exists() const {
    return access(m_Path.toPath().c_str(), F_OK) == 0;
}

int File::canRead() const {
    return access(m_Path.toPath().c_str(), R_OK) == 0;
}

int File::isDirectory() const {
    struct stat status {};
    return stat(m_Path.toPath().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int File::isFile() const {
    struct stat status {};
    return stat(m_Path.toPath().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

long long File::length() const {
    struct stat status {};
    return stat(m_Path.toPath().c_str(), &status) == 0 ? static_cast<long long>(status.st_size)
                                                       : -1;
}

String File::getParent() const {
    // A missing slash, npos, becomes -1 here: "a/b" has the parent "a", while "b" has "./".
    const int slash = static_cast<int>(m_Path.wstr().rfind(L'/'));
    if (slash < 0) {
        return String(L"./");
    }
    return m_Path.substring(0, slash);
}

long File::list(ObjectArray<String>& names, const FilenameFilter* filter) const {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(m_Path.toPath().c_str()), &closedir);
    if (!directory) {
        return -1;
    }
    std::vector<String> found;
    while (const dirent* entry = readdir(directory.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        String name = String::fromPath(entry->d_name);
        if (filter == nullptr || filter->accept(m_Path, name)) {
            found.push_back(std::move(name));
        }
    }
    // readdir promises no order; sorting makes the result repeatable. Names already in the
    // caller's array stay in front.
    std::sort(found.begin(), found.end());
    for (String& name : found) {
        names.add(std::move(name));
    }
    return 0;
}
