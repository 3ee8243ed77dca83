// Where the files of a container image come from: an OCI image layout folder, or a tar archive
// (an OCI archive, or a docker-save / podman-save tarball). Files are named as inside the
// layout or the archive ("index.json", "blobs/sha256/<hex>").
#pragma once

#include "Error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct archive;

namespace Image {

// A libarchive reader, freed with its owner; throws Error "<label>: out of memory" when none
// can be made.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::string& label);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    archive* get() const { return m_Archive; }

private:
    archive* m_Archive;
};

// The bytes of one file, read once from the start.
class Stream {
public:
    virtual ~Stream() = default;
    // Up to size bytes; 0 at the end. Throws Error when the file cannot be read.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

class Source {
public:
    // The folder or archive at path; throws Error when it is neither.
    static std::unique_ptr<Source> open(const std::string& path);
    virtual ~Source() = default;

    virtual bool isArchive() const = 0;
    virtual bool exists(const std::string& name) = 0;
    // Hands the file's bytes to use; throws Error when there is no such file.
    virtual void stream(const std::string& name, const std::function<void(Stream&)>& use) = 0;
    // The whole file; throws Error when it is missing or larger than limit bytes.
    std::string read(const std::string& name, std::size_t limit);
};

}  // namespace Image
