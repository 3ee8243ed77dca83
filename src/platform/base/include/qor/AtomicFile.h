// AtomicFile: an output file that holds either what it held before or everything written to
// it, never a part, for the scanner's reports and its companion commands' exports alike.
//
// A named regular file (or a name that does not exist yet) is written to a temporary file
// ".<name>.ravlon-XXXXXX" in the same directory, locked while it is written, which is synced and
// replaces the name only when commit() succeeds (the directory is synced after the rename);
// without a successful commit the temporary file is removed and the name stays as it was. A
// symbolic link at the name has its target replaced that way, in the target's directory. A
// FIFO or a device (or a link that leads nowhere) is written directly. A name of the process's
// own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is that descriptor,
// written where it stands (appended to when it was opened for appending), never replaced. In
// a run as root, a link on the way to the name is followed only when root owns it or its owner
// owns what it names; otherwise open() fails and names the link. The empty name is standard
// output, which is flushed, never closed. Writes are not buffered here: callers write large
// pieces. Write errors are remembered; commit() reports them.
#pragma once

#include <qor/Export.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>

class QOR_EXPORT AtomicFile {
public:
    AtomicFile() = default;
    // Calls close().
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the output cannot be created; failure() says why.
    [[nodiscard]] bool open(const std::string& path);
    // Nothing is written once a write has failed, or while nothing is open.
    void write(const char* data, std::size_t size);
    // Writes everything, flushes and closes, then moves the temporary file over the name.
    // False when any write, the flush, the close or the rename failed. Without a stream (never
    // opened, already closed) it reports earlier failures only.
    [[nodiscard]] bool commit();
    // Ends the output without committing: a temporary file is removed.
    void close();
    bool isOpen() const { return m_Stream != nullptr; }
    // True while a temporary file stands in for the name.
    bool isReplacing() const { return !m_TemporaryPath.empty(); }
    // The system's reason for the first failure of open() or of the writing, e.g. "No space
    // left on device"; empty while nothing failed.
    const std::string& failure() const { return m_Failure; }
    // Remembers error (an errno) as the failure, unless one came first.
    void fail(int error);

private:
    // previous: the file the temporary file replaces, whose owner and mode it takes; null for
    // a new name. Each returns 0 or the system's error number.
    [[nodiscard]] int openTemporary(const std::string& baseName, const struct stat* previous);
    [[nodiscard]] int openDirectly();
    // Writes to a duplicate of the process's descriptor that the name stands for.
    [[nodiscard]] int openStanding(int descriptor);
    void flushStream();
    void closeStream();

    std::FILE* m_Stream = nullptr;
    bool m_OwnsStream = false;
    // The file that is replaced or written to, and its directory ("" or ending in '/').
    std::string m_TargetPath;
    std::string m_Directory;
    std::string m_TemporaryPath;
    std::string m_Failure;
};
