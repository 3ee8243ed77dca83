// File: a path on the file system, and the filter that File::list applies to names.
#pragma once

#include <qor/Export.h>
#include <qor/ObjectArray.h>
#include <qor/String.h>

class QOR_EXPORT FilenameFilter {
public:
    virtual ~FilenameFilter();
    // Non-zero keeps the name.
    virtual int accept(const String& directory, const String& name) const = 0;
};

class QOR_EXPORT File {
public:
    // The second argument (a child name) may be null: then the path is used as it is.
    File(const String& path, const wchar_t* child);

    const String& getPath() const { return m_Path; }
    // Non-zero when the path exists / can be read by this process.
    int exists() const;
    int canRead() const;
    int isDirectory() const;
    // Non-zero when the path names a regular file (a link is followed).
    int isFile() const;
    // The size in bytes of what the path names, or -1 when it cannot be had.
    long long length() const;
    // The directory part, ending with the path separator ("./" for a bare name).
    String getParent() const;
    // Appends the names of the directory's entries (without "." and ".."), sorted by name,
    // that the filter keeps (every name when filter is null). Returns 0, or -1 when the
    // directory cannot be listed.
    [[nodiscard]] long list(ObjectArray<String>& names, const FilenameFilter* filter) const;

    static const wchar_t* pathSeparator;

private:
    String m_Path;
};
