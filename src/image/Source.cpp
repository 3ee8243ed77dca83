/*
 * Gives the files of an image as streams, from a folder or from a tar archive, behind one
 * interface. Source::open looks at the path and makes a FolderSource or an ArchiveSource;
 * Source::read collects a whole file on top of their stream. Names asked for and names in an
 * archive go through normalized, so both sides are compared in one spelling. A Stream is lent to
 * the callback and must not be kept, because its descriptor or reader is closed when stream
 * returns.
 */
#include "Source.h"

#include "Unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Image {

namespace {

// A name of a file of the image as a relative path; "" for a name that leaves its place.
std::string normalized(const std::string& name) {
    // "./index.json" gives "index.json". A name that entryPath refuses, absolute or with "..",
    // becomes "", which openFile and find treat as no file.
    try {
        return entryPath(name);
    } catch (const Error&) {
        return std::string();
    }
}

// Owns the descriptor and closes it, also when the callback of stream throws. It cannot be copied,
// as two owners would close the same descriptor twice.
class FileStream : public Stream {
public:
    FileStream(int fd, std::string name) : m_Fd(fd), m_Name(std::move(name)) {}
    ~FileStream() override { ::close(m_Fd); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::read(m_Fd, buffer, size);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            // A signal that interrupts the read before any byte arrived is no failure, so the read
            // is tried again.
            if (errno != EINTR) {
                throw Error(m_Name + ": cannot be read: " + std::strerror(errno));
            }
        }
    }

private:
    int m_Fd;
    std::string m_Name;
};

// An OCI image layout folder. Its files are opened below the folder only: no name with ".."
// and no symbolic link on the way.
class FolderSource : public Source {
public:
    FolderSource(int folder, std::string path) : m_Folder(folder), m_Path(std::move(path)) {}
    ~FolderSource() override { ::close(m_Folder); }
    FolderSource(const FolderSource&) = delete;
    FolderSource& operator=(const FolderSource&) = delete;

    bool isArchive() const override { return false; }
    bool exists(const std::string& name) override {
        const int fd = openFile(name);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }
    void stream(const std::string& name, const std::function<void(Stream&)>& use) override {
        const int fd = openFile(name);
        if (fd < 0) {
            throw Error(m_Path + ": " + name + ": " + std::strerror(errno));
        }
        FileStream file(fd, m_Path + "/" + name);
        use(file);
    }

private:
    int openFile(const std::string& name) const {
        const std::string path = normalized(name);
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        // The walk closes each folder it leaves, so it starts from a duplicate and m_Folder stays
        // open for the next file.
        int folder = ::dup(m_Folder);
        std::size_t start = 0;
        for (std::size_t slash = path.find('/'); folder >= 0 && slash != std::string::npos;
             slash = path.find('/', start)) {
            const std::string part = path.substr(start, slash - start);
            // One name at a time, since O_NOFOLLOW covers only the last name of a path. For
            // "blobs/sha256/ab" this opens "blobs", then "sha256" inside it, and the last name is
            // opened below; a link at any of them makes the open fail.
            const int inner =
                ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(folder);
            folder = inner;
            start = slash + 1;
        }
        if (folder < 0) {
            return -1;
        }
        const int fd = ::openat(folder, path.c_str() + start, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        struct stat status {};
        // A folder can be opened for reading too, so the type is checked on the open descriptor,
        // which cannot change into another file after the check.
        if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }

    int m_Folder;
    std::string m_Path;
};

// The tar archive at path opened in reader, whatever its compression.
void openTar(const ArchiveReader& reader, const std::string& path) {
    archive_read_support_format_tar(reader.get());
    // The filters undo a compression around the tar, found by its content and not by the file's
    // name. The archive is read in blocks of 64 KiB.
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader.get());
        throw Error(path + ": " + (why != nullptr ? why : "cannot be opened"));
    }
}

class MemberStream : public Stream {
public:
    // Reads the member at which find left the reader. The reader is borrowed: it belongs to the
    // ArchiveReader in stream and has to outlive this object.
    MemberStream(archive* reader, std::string name) : m_Reader(reader), m_Name(std::move(name)) {}
    std::size_t read(char* buffer, std::size_t size) override {
        const la_ssize_t got = archive_read_data(m_Reader, buffer, size);
        if (got < 0) {
            throw Error(m_Name + ": cannot be read: " + archive_error_string(m_Reader));
        }
        return static_cast<std::size_t>(got);
    }

private:
    archive* m_Reader;
    std::string m_Name;
};

// A tar archive of an image; each file is found by reading the archive from its start, which
// skips over the members before it.
class ArchiveSource : public Source {
public:
    explicit ArchiveSource(std::string path) : m_Path(std::move(path)) {}

    bool isArchive() const override { return true; }
    bool exists(const std::string& name) override {
        // A reader only moves forward, so each call opens the archive afresh and no position is
        // carried from one call to the next.
        const ArchiveReader reader(m_Path);
        openTar(reader, m_Path);
        return find(reader.get(), normalized(name));
    }
    void stream(const std::string& name, const std::function<void(Stream&)>& use) override {
        const ArchiveReader reader(m_Path);
        openTar(reader, m_Path);
        if (!find(reader.get(), normalized(name))) {
            throw Error(m_Path + ": it holds no file " + name);
        }
        MemberStream member(reader.get(), m_Path + ": " + name);
        use(member);
    }

private:
    bool find(archive* reader, const std::string& wanted) const {
        // A member whose own name is refused also normalizes to "", so an empty name must not
        // reach the comparison.
        if (wanted.empty()) {
            return false;
        }
        archive_entry* entry = nullptr;
        for (;;) {
            const int status = archive_read_next_header(reader, &entry);
            if (status == ARCHIVE_EOF) {
                return false;
            }
            // A warning still comes with a usable header. Any other status ends the search with an
            // error, so a damaged archive is not mistaken for one that lacks the file.
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
                throw Error(m_Path + ": " + archive_error_string(reader));
            }
            const char* name = archive_entry_pathname(entry);
            // The first regular file of that name is taken; folders and links of the same name are
            // passed over.
            if (name != nullptr && archive_entry_filetype(entry) == AE_IFREG &&
                normalized(name) == wanted) {
                return true;
            }
        }
    }

    std::string m_Path;
};

}  // namespace

ArchiveReader::ArchiveReader(const std::string& label) : m_Archive(archive_read_new()) {
    if (m_Archive == nullptr) {
        throw Error(label + ": out of memory");
    }
}

ArchiveReader::~ArchiveReader() {
    archive_read_free(m_Archive);
}

std::unique_ptr<Source> Source::open(const std::string& path) {
    struct stat status {};
    // stat follows links, so path itself may be a symbolic link to the folder or the archive.
    if (::stat(path.c_str(), &status) != 0) {
        throw Error(path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            throw Error(path + ": " + std::strerror(errno));
        }
        return std::make_unique<FolderSource>(folder, path);
    }
    if (!S_ISREG(status.st_mode)) {
        throw Error(path + ": neither an image layout folder nor an image archive");
    }
    // The archive is not opened yet: whether it is a tar shows at the first call of exists or
    // stream.
    return std::make_unique<ArchiveSource>(path);
}

std::string Source::read(const std::string& name, std::size_t limit) {
    std::string text;
    stream(name, [&](Stream& stream) {
        char buffer[1 << 14];
        for (std::size_t got = stream.read(buffer, sizeof buffer); got > 0;
             got = stream.read(buffer, sizeof buffer)) {
            // Checked before the block is added, so text never grows beyond limit; a file of
            // exactly limit bytes is accepted. The bytes that arrive are counted, not a size that
            // the source states.
            if (text.size() + got > limit) {
                throw Error(name + ": larger than " + std::to_string(limit) +
                            " bytes, more than such a file holds");
            }
            text.append(buffer, got);
        }
    });
    return text;
}

}  // namespace Image
