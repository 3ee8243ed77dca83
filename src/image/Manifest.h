// Which image of a layout or an archive is scanned, and what it is made of: the index
// (index.json of an OCI layout, manifest.json of a docker-save tarball) names the images and
// their tags, each manifest its configuration and its layers in order. The manifest and the
// configuration are checked against their digests here; the layers when they are read, as
// stored against the manifest and uncompressed against the configuration's diff_ids.
//
// Without a tag the source must hold one image (several entries of one digest count as one);
// with a tag, the image whose reference is the tag ("debian:12") or ends with it (":12"). An
// index of images for several platforms gives the one of this machine's architecture.
#pragma once

#include "Source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Image {

struct Layer {
    std::string file;
    // The digest of the file's bytes, as stored (compressed or not); "" when the source does
    // not name one.
    std::string digest;
    // The digest of its tar stream uncompressed: the configuration's diff_id.
    std::string diffId;
    // Its size in bytes, or -1 when the index does not say.
    std::int64_t size = -1;
};

struct Selected {
    // The repository, "docker.io/library/debian"; else the source's file name.
    std::string name;
    // The references the image is known by, as the index writes them.
    std::vector<std::string> tags;
    // The manifest's digest; "" for a docker-save tarball, which holds none.
    std::string manifestDigest;
    // The configuration's digest: the image id.
    std::string configDigest;
    std::string architecture;
    std::string os;
    std::vector<Layer> layers;
};

// The image of source picked by tag ("" for the only one); sourceName names the source when
// the index gives no repository. Throws Error.
Selected select(Source& source, const std::string& tag, const std::string& sourceName);

// This machine's architecture as images name it ("amd64", "arm64", ...).
std::string hostArchitecture();

}  // namespace Image
