/*
 * Holds back an export's bytes until commit(), so that a failed run delivers nothing. open()
 * chooses between an AtomicFile and an unlinked spool file, write() appends to whichever is set,
 * and commit() publishes it and gives it up, so an Output serves one commit. JsonStream gathers
 * JSON in memory and passes it to write() in larger pieces.
 */
#include "Output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Export {

namespace {

const std::size_t DrainSize = 64 * 1024;

// A failed stdio call may leave errno at 0; EIO then stands in, so the message does not report
// success.
std::string systemReason(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

}  // namespace

std::FILE* openSpool() {
    const char* directory = std::getenv("TMPDIR");
    std::string path = directory != nullptr && *directory != '\0' ? directory : "/tmp";
    path += "/ravlon-export-XXXXXX";
    // mkostemp writes the chosen name over the X's, hence the writable buffer.
    const int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // With the name gone, the system frees the space once the descriptor closes, even if the
    // process is killed.
    unlink(path.c_str());
    std::FILE* spool = fdopen(fd, "w+");
    if (spool == nullptr) {
        // close may change errno, and the caller reports the reason fdopen failed.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return spool;
}

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size != 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take fewer bytes than asked, so the loop goes on with the rest.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

Output::~Output() {
    if (m_Spool != nullptr) {
        std::fclose(m_Spool);
    }
}

bool Output::open(const std::string& path, std::string& error) {
    m_Path = path;
    if (path.empty()) {
        m_Spool = openSpool();
        if (m_Spool == nullptr) {
            error = "cannot create a temporary file for standard output: " + systemReason(errno);
            return false;
        }
        return true;
    }
    m_File = std::make_unique<AtomicFile>();
    if (!m_File->open(path)) {
        error = "cannot create the output file " + path + ": " + m_File->failure();
        m_File.reset();
        return false;
    }
    return true;
}

void Output::write(std::string_view bytes) {
    if (m_File != nullptr) {
        m_File->write(bytes.data(), bytes.size());
    } else if (m_Spool != nullptr) {
        // A failure here sets the stream's error flag, which stays set until commit() tests it.
        std::fwrite(bytes.data(), 1, bytes.size(), m_Spool);
    }
}

bool Output::commit(std::string& error) {
    if (m_File != nullptr) {
        const bool committed = m_File->commit();
        if (!committed) {
            error = "cannot write the output file " + m_Path + ": " + m_File->failure();
        }
        m_File.reset();
        return committed;
    }
    if (m_Spool == nullptr) {
        return false;
    }
    std::FILE* spool = m_Spool;
    // Cleared first so that the destructor does not close the stream a second time.
    m_Spool = nullptr;
    bool written = std::fflush(spool) == 0 && !std::ferror(spool);
    if (!written) {
        error = "cannot write the temporary file for standard output: " + systemReason(errno);
    } else {
        std::rewind(spool);
        std::vector<char> buffer(DrainSize);
        std::size_t count;
        while (written && (count = std::fread(buffer.data(), 1, buffer.size(), spool)) != 0) {
            written = writeAll(STDOUT_FILENO, buffer.data(), count);
        }
        // A count of 0 means the end or a read error; only the stream's flag tells them apart.
        if (written && std::ferror(spool)) {
            written = false;
            error = "cannot read the temporary file for standard output: " + systemReason(errno);
        } else if (!written) {
            error = "cannot write to standard output: " + systemReason(errno);
        }
    }
    std::fclose(spool);
    return written;
}

void JsonStream::drain(bool force) {
    if (m_Buffer.GetSize() >= DrainSize || (force && m_Buffer.GetSize() != 0)) {
        m_Output.write(std::string_view(m_Buffer.GetString(), m_Buffer.GetSize()));
        m_Buffer.Clear();
    }
}

}  // namespace Export
