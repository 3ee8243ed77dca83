/*
 * Picks one image out of a layout or archive and describes it as a Selected: names, digests,
 * platform and layers in order. select tells the formats apart by the files the source holds and
 * goes to selectInLayout or selectInDockerArchive. Both choose an entry by its tag, check the
 * configuration's bytes against its digest, and pair each layer with the diff_id at the same
 * position. The JSON helpers text, member and size turn what is missing or of another type into
 * "", null or -1, so lookups can be chained. Layer contents are not read here.
 */
#include "Manifest.h"

#include "Digest.h"

#include <rapidjson/document.h>
#include <sys/utsname.h>

#include <algorithm>

namespace Image {

namespace {

// Index, manifest and configuration documents are a few kilobytes.
const std::size_t MaxDocumentBytes = std::size_t{4} << 20;
const char RefName[] = "org.opencontainers.image.ref.name";
const char ImageName[] = "io.containerd.image.name";

// The OCI and the Docker spelling of the same thing: a document whose "manifests" array lists
// further documents. readManifest follows either in the same way.
bool isIndexType(const std::string& mediaType) {
    return mediaType == "application/vnd.oci.image.index.v1+json" ||
           mediaType == "application/vnd.docker.distribution.manifest.list.v2+json";
}

rapidjson::Document parse(const std::string& text, const std::string& name) {
    rapidjson::Document document;
    // Parse copies the strings it finds into the document, so the text may go away afterwards. A
    // bare number or string is valid JSON too, but the callers look up members or walk an array,
    // so it is refused here.
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || (!document.IsObject() && !document.IsArray())) {
        throw Error(name + ": not a JSON document of an image");
    }
    return document;
}

std::string text(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return std::string();
    }
    // "" stands for a missing key as well as for a value that is no string; callers that must have
    // the value find out when they use it. The length is passed along so that a string with a NUL
    // inside is kept whole.
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsString()
               ? std::string(member->value.GetString(), member->value.GetStringLength())
               : std::string();
}

// The result is a reference into the document and lasts only as long as the document does. A
// missing key gives one shared null value, on which text, member and size work again:
// member(member(config, "rootfs"), "diff_ids") is null when either key is absent.
const rapidjson::Value& member(const rapidjson::Value& object, const char* key) {
    static const rapidjson::Value None;
    if (!object.IsObject()) {
        return None;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? None : found->value;
}

std::int64_t size(const rapidjson::Value& descriptor) {
    const rapidjson::Value& value = member(descriptor, "size");
    // -1 stands for a size that is missing, negative or no 64-bit integer, and readBlob then
    // leaves the size unchecked. 0 is a stated size and is compared.
    return value.IsInt64() && value.GetInt64() >= 0 ? value.GetInt64() : -1;
}

// A document that a descriptor names, checked against its digest and size.
std::string readBlob(Source& source, const std::string& digest, std::int64_t expectedSize) {
    const std::string name = blobName(digest);
    const std::string bytes = source.read(name, MaxDocumentBytes);
    // The digest has to match in any case; the size is a second check for a descriptor that states
    // one. A document above the 4 MiB limit fails in read, before it is hashed.
    if (sha256Of(bytes) != digest ||
        (expectedSize >= 0 && static_cast<std::int64_t>(bytes.size()) != expectedSize)) {
        throw Error(name + ": its content does not match its digest " + digest);
    }
    return bytes;
}

// "registry:5000/a/b:tag" gives "registry:5000/a/b"; a text without a tag is itself.
std::string repositoryOf(const std::string& reference) {
    // A digest after "@" is cut first, since its own colon would pass for a tag's:
    // "debian:12@sha256:ab" becomes "debian:12", then "debian". A colon with a "/" behind it
    // belongs to a port, so "localhost:5000/app" has no tag and is returned whole.
    const std::size_t at = reference.find('@');
    const std::string named = reference.substr(0, at);
    const std::size_t colon = named.rfind(':');
    if (colon == std::string::npos || named.find('/', colon) != std::string::npos) {
        return named;
    }
    return named.substr(0, colon);
}

bool isReference(const std::string& name) {
    // Tells "library/debian" or "debian:12" from a bare tag such as "12", which says nothing of
    // the repository. nameImage takes an image's name only from the first kind.
    return name.find('/') != std::string::npos || name.find(':') != std::string::npos;
}

// Whether reference is tag, or its tag is.
bool tagMatches(const std::string& reference, const std::string& tag) {
    if (reference == tag) {
        return true;
    }
    // For "docker.io/library/debian:12" the repository has 24 characters, so the text after the
    // separator is "12": the tags "12" and "docker.io/library/debian" both match. The size test
    // keeps substr within a reference that has no tag, which matches by equality alone.
    const std::string repository = repositoryOf(reference);
    return repository.size() < reference.size() &&
           (reference.substr(repository.size() + 1) == tag || repository == tag);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    return text;
}

// The configuration's architecture and operating system; config is checked already.
void readConfiguration(const std::string& config, const std::string& digest,
                       const std::string& name, Selected& image, rapidjson::Document& o_Config) {
    o_Config = parse(config, name);
    image.configDigest = digest;
    image.architecture = text(o_Config, "architecture");
    const std::string variant = text(o_Config, "variant");
    // Architecture and variant share one field: "arm" with the variant "v7" gives "arm/v7".
    if (!variant.empty()) {
        image.architecture.append("/").append(variant);
    }
    image.os = text(o_Config, "os");
}

// The configuration's diff_ids, one for each of the count layers.
std::vector<std::string> layerDiffIds(const rapidjson::Value& config, rapidjson::SizeType count,
                                      const std::string& name) {
    const rapidjson::Value& diffIds = member(member(config, "rootfs"), "diff_ids");
    // Layers and diff_ids belong together by position alone. With another count, the callers'
    // loops would run past the shorter list or check a layer against the digest of a different
    // one.
    if (!diffIds.IsArray() || diffIds.Size() != count) {
        throw Error(name + ": its diff_ids do not match the manifest's layers");
    }
    std::vector<std::string> digests;
    for (const rapidjson::Value& diffId : diffIds.GetArray()) {
        digests.emplace_back(diffId.IsString() ? diffId.GetString() : "");
        // Called for its check of the digest; the name it gives is not used. An entry that is no
        // string arrives here as "".
        blobName(digests.back());
    }
    return digests;
}

// The manifest of an image of this machine's platform in an index.
const rapidjson::Value& platformManifest(const rapidjson::Value& manifests,
                                         const std::string& indexName) {
    const std::string architecture = hostArchitecture();
    for (const rapidjson::Value& entry : manifests.GetArray()) {
        const rapidjson::Value& platform = member(entry, "platform");
        // The first entry that fits wins. One that names no operating system is taken as Linux,
        // while one for "windows" is passed over even when its architecture fits.
        if (text(platform, "architecture") == architecture &&
            (text(platform, "os").empty() || text(platform, "os") == "linux")) {
            return entry;
        }
    }
    throw Error(indexName + ": no image for the architecture " + architecture);
}

// The entry of index.json that tag names, or the only image.
const rapidjson::Value& chooseEntry(const rapidjson::Value& manifests, const std::string& tag) {
    std::vector<std::string> references;
    const rapidjson::Value* chosen = nullptr;
    for (const rapidjson::Value& entry : manifests.GetArray()) {
        const rapidjson::Value& annotations = member(entry, "annotations");
        // One entry can carry both annotations, say "docker.io/library/debian:12" as the image
        // name and "12" as the reference name. The longer form is listed in messages, but a tag is
        // tried against both; an entry with neither is listed by its digest.
        const std::string reference = !text(annotations, ImageName).empty()
                                          ? text(annotations, ImageName)
                                          : text(annotations, RefName);
        references.push_back(reference.empty() ? text(entry, "digest") : reference);
        // Without a tag the first entry is chosen, and each later one must have its digest:
        // entries A, A pass as one image, while A, B end in the error below. With a tag the first
        // match is kept and later matches change nothing.
        const bool matches =
            tag.empty() ? chosen == nullptr || text(*chosen, "digest") == text(entry, "digest")
                        : tagMatches(reference, tag) || tagMatches(text(annotations, RefName), tag);
        if (matches && chosen == nullptr) {
            chosen = &entry;
        } else if (tag.empty() && !matches) {
            // references holds just the entries read so far, hence the dots in the message.
            throw Error("the layout holds several images (" + joined(references) +
                        "...): choose one with --tag");
        }
    }
    // Reached only with a tag: without one the first entry is chosen at once, and the caller has
    // refused an empty list.
    if (chosen == nullptr) {
        throw Error("no image is tagged " + tag + "; the layout holds " + joined(references));
    }
    return *chosen;
}

// The references of every entry of the manifest's digest, and the repository of the first.
void nameImage(const rapidjson::Value& manifests, const std::string& digest,
               const std::string& sourceName, Selected& image) {
    for (const rapidjson::Value& entry : manifests.GetArray()) {
        // Entries with the same digest are one image under several names, so each of them adds its
        // references, not just the entry that was chosen.
        if (text(entry, "digest") != digest) {
            continue;
        }
        const rapidjson::Value& annotations = member(entry, "annotations");
        // The image name comes first so that the full form settles image.name.
        // "docker.io/library/debian:12" and "12" both become tags, and the name is
        // "docker.io/library/debian". If no reference names a repository, the source's name is
        // used.
        for (const char* key : {ImageName, RefName}) {
            const std::string reference = text(annotations, key);
            if (!reference.empty() &&
                std::find(image.tags.begin(), image.tags.end(), reference) == image.tags.end()) {
                image.tags.push_back(reference);
                if (image.name.empty() && isReference(reference)) {
                    image.name = repositoryOf(reference);
                }
            }
        }
    }
    if (image.name.empty()) {
        image.name = sourceName;
    }
}

// The image manifest of the entry, through indexes for several platforms; o_Digest its digest.
rapidjson::Document readManifest(Source& source, const rapidjson::Value& entry,
                                 std::string& o_Digest) {
    o_Digest = text(entry, "digest");
    std::int64_t expectedSize = size(entry);
    std::string mediaType = text(entry, "mediaType");
    for (int depth = 0;; ++depth) {
        rapidjson::Document manifest =
            parse(readBlob(source, o_Digest, expectedSize), blobName(o_Digest));
        // What the document says of itself goes before what its descriptor said. Without a media
        // type of its own, a "manifests" array is enough to make it an index.
        if (!text(manifest, "mediaType").empty()) {
            mediaType = text(manifest, "mediaType");
        } else if (member(manifest, "manifests").IsArray()) {
            mediaType = "application/vnd.oci.image.index.v1+json";
        }
        if (!isIndexType(mediaType)) {
            return manifest;
        }
        const rapidjson::Value& inner = member(manifest, "manifests");
        // Bounds the chain of indexes: those at depth 0 to 4 are followed, so the sixth document,
        // at depth 5, has to be a manifest.
        if (depth > 4 || !inner.IsArray()) {
            throw Error(blobName(o_Digest) + ": an index without images");
        }
        const rapidjson::Value& platform = platformManifest(inner, blobName(o_Digest));
        // platform refers into manifest, which ends with this pass of the loop, so all the next
        // pass needs is copied out here.
        o_Digest = text(platform, "digest");
        expectedSize = size(platform);
        mediaType = text(platform, "mediaType");
    }
}

Selected selectInLayout(Source& source, const std::string& tag, const std::string& sourceName) {
    const rapidjson::Document index =
        parse(source.read("index.json", MaxDocumentBytes), "index.json");
    const rapidjson::Value& manifests = member(index, "manifests");
    if (!manifests.IsArray() || manifests.Empty()) {
        throw Error("index.json: it names no image");
    }
    const rapidjson::Value& chosen = chooseEntry(manifests, tag);
    Selected image;
    // The names are looked up by the digest of the entry in index.json. manifestDigest can be a
    // different one, when the entry is an index and readManifest goes on to the manifest inside
    // it.
    nameImage(manifests, text(chosen, "digest"), sourceName, image);
    const rapidjson::Document manifest = readManifest(source, chosen, image.manifestDigest);
    const rapidjson::Value& config = member(manifest, "config");
    const std::string configDigest = text(config, "digest");
    rapidjson::Document configDocument;
    readConfiguration(readBlob(source, configDigest, size(config)), configDigest,
                      blobName(configDigest), image, configDocument);
    const rapidjson::Value& layers = member(manifest, "layers");
    if (!layers.IsArray()) {
        throw Error(blobName(image.manifestDigest) + ": a manifest without layers");
    }
    const std::vector<std::string> diffIds =
        layerDiffIds(configDocument, layers.Size(), blobName(configDigest));
    for (rapidjson::SizeType at = 0; at < layers.Size(); ++at) {
        const std::string digest = text(layers[at], "digest");
        image.layers.push_back(Layer{blobName(digest), digest, diffIds[at], size(layers[at])});
    }
    return image;
}

Selected selectInDockerArchive(Source& source, const std::string& tag,
                               const std::string& sourceName) {
    const rapidjson::Document index =
        parse(source.read("manifest.json", MaxDocumentBytes), "manifest.json");
    if (!index.IsArray() || index.Empty()) {
        throw Error("manifest.json: it names no image");
    }
    std::vector<std::string> references;
    const rapidjson::Value* chosen = nullptr;
    for (const rapidjson::Value& entry : index.GetArray()) {
        const rapidjson::Value& repoTags = member(entry, "RepoTags");
        // Without a tag each entry matches, so a second one is refused. With a tag one matching
        // RepoTag is enough. RepoTags may be null, as for an image saved by its id; such an entry
        // can then be chosen only without a tag.
        bool matches = tag.empty();
        if (repoTags.IsArray()) {
            for (const rapidjson::Value& repoTag : repoTags.GetArray()) {
                if (repoTag.IsString()) {
                    // Added whether or not it matches, so that the messages below can list what
                    // the archive holds.
                    references.emplace_back(repoTag.GetString());
                    matches = matches || tagMatches(references.back(), tag);
                }
            }
        }
        if (matches && chosen == nullptr) {
            chosen = &entry;
        } else if (matches) {
            throw Error("the archive holds several images (" + joined(references) +
                        "): choose one with --tag");
        }
    }
    if (chosen == nullptr) {
        throw Error("no image is tagged " + tag + "; the archive holds " + joined(references));
    }
    Selected image;
    const rapidjson::Value& repoTags = member(*chosen, "RepoTags");
    if (repoTags.IsArray()) {
        for (const rapidjson::Value& repoTag : repoTags.GetArray()) {
            if (repoTag.IsString()) {
                image.tags.emplace_back(repoTag.GetString());
            }
        }
    }
    image.name = image.tags.empty() ? sourceName : repositoryOf(image.tags.front());
    // The configuration is named by its digest, as "<hex>.json" or "blobs/sha256/<hex>".
    std::string configFile = text(*chosen, "Config");
    const std::size_t slash = configFile.rfind('/');
    // Both forms come down to the bare hex: "blobs/sha256/ab12" loses its folders and "ab12.json"
    // its ending. Without a slash the whole name is taken.
    std::string hex = configFile.substr(slash == std::string::npos ? 0 : slash + 1);
    if (hex.size() > 5 && hex.compare(hex.size() - 5, 5, ".json") == 0) {
        hex.resize(hex.size() - 5);
    }
    const std::string configDigest = "sha256:" + hex;
    blobName(configDigest);
    const std::string configBytes = source.read(configFile, MaxDocumentBytes);
    // The same check as in readBlob, which cannot be used because the file may be called
    // "<hex>.json" and not by its blob name.
    if (sha256Of(configBytes) != configDigest) {
        throw Error(configFile + ": its content does not match its digest " + configDigest);
    }
    rapidjson::Document config;
    readConfiguration(configBytes, configDigest, configFile, image, config);
    const rapidjson::Value& layers = member(*chosen, "Layers");
    if (!layers.IsArray()) {
        throw Error("manifest.json: the image of " + configFile + " names no layers");
    }
    const std::vector<std::string> diffIds = layerDiffIds(config, layers.Size(), configFile);
    for (rapidjson::SizeType at = 0; at < layers.Size(); ++at) {
        if (!layers[at].IsString()) {
            throw Error("manifest.json: a layer without a name");
        }
        // A layer saved as a blob ("blobs/sha256/<hex>") is named by the digest of its bytes,
        // compressed or not; one saved as "<id>/layer.tar" only by its diff_id.
        const std::string file = layers[at].GetString();
        const std::string blob = "blobs/sha256/";
        const std::string digest =
            file.compare(0, blob.size(), blob) == 0 ? "sha256:" + file.substr(blob.size()) : "";
        if (!digest.empty()) {
            blobName(digest);
        }
        image.layers.push_back(Layer{file, digest, diffIds[at], -1});
    }
    return image;
}

}  // namespace

std::string hostArchitecture() {
    struct utsname name {};
    ::uname(&name);
    // "x86_64" becomes "amd64", and "i686" and "i386" both become "386". A machine that is not in
    // the table keeps the kernel's name, which still matches an index that spells it the same way.
    const std::string machine = name.machine;
    static const std::pair<const char*, const char*> Names[] = {
        {"x86_64", "amd64"},    {"aarch64", "arm64"}, {"i686", "386"},
        {"i386", "386"},        {"armv7l", "arm"},    {"armv6l", "arm"},
        {"ppc64le", "ppc64le"}, {"s390x", "s390x"},   {"riscv64", "riscv64"}};
    for (const auto& [kernel, image] : Names) {
        if (machine == kernel) {
            return image;
        }
    }
    return machine;
}

Selected select(Source& source, const std::string& tag, const std::string& sourceName) {
    // The order matters for an archive that holds both index.json and manifest.json: it is read as
    // an OCI layout, which also gives the manifest's digest. manifest.json alone is accepted in an
    // archive but not in a folder.
    if (source.exists("index.json") && source.exists("oci-layout")) {
        return selectInLayout(source, tag, sourceName);
    }
    if (source.isArchive() && source.exists("manifest.json")) {
        return selectInDockerArchive(source, tag, sourceName);
    }
    throw Error(source.isArchive()
                    ? "neither an OCI archive (index.json, oci-layout) nor a docker-save "
                      "archive (manifest.json)"
                    : "not an OCI image layout folder: it has no index.json and oci-layout");
}

}  // namespace Image
