/*
 * Unpacks a container image's layers into a temporary tree and runs the ravlon beside this program
 * on it, with the image's identity in environment variables. imageMain parses the words, installs
 * the signal handlers and calls scan, which applies the layers in order and then starts ravlon. A
 * layer passes through two chained libarchive readers: feedRead supplies the stored bytes to the
 * first, which decompresses them, and unpackedRead supplies its output to the second, which reads
 * the tar entries. Digests are taken on the way and compared once a layer is applied; a mismatch
 * throws, so ravlon is not started.
 */
#include "ImageMain.h"

#include "Digest.h"
#include "Manifest.h"
#include "ScanRoot.h"
#include "Source.h"
#include "Unpack.h"

#include <archive.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

// POSIX leaves it to the program to declare this; runRavlon copies the environment from it.
extern char** environ;

namespace Image {

namespace {

const char Usage[] =
    "Usage: ravlon-image [OPTION...] IMAGE [RAVLON-OPTION...]\n"
    "Scan a container image: an OCI image layout folder, an OCI archive or a docker-save\n"
    "tarball. The words after IMAGE go to ravlon (-o FILE, -c FILE, -m, -p, -l LEVEL).\n"
    "\n"
    "  -t, --tag TAG        the image of that tag, when the source holds several\n"
    "      --max-bytes N    refuse an image whose layers hold more than N bytes\n"
    "      --max-files N    refuse an image whose layers hold more than N entries\n"
    "  -v, --verbose        say what was unpacked, on standard error\n"
    "  -h, --help           print this help and exit\n";

// The last signal received, or 0. feedRead polls it to stop the unpacking, and the exit code is
// derived from it.
volatile std::sig_atomic_t g_Signal = 0;
// The running ravlon, or 0 when there is none.
volatile pid_t g_Child = 0;

extern "C" void onSignal(int signal) {
    g_Signal = signal;
    // The test matters: kill with pid 0 would signal this program's whole process group.
    if (g_Child > 0) {
        ::kill(g_Child, signal);
    }
}

struct Options {
    std::string image;
    std::string tag;
    Limits limits;
    bool verbose = false;
    std::vector<std::string> ravlonArguments;
};

// Accepts a positive decimal number and nothing around it. A null text, as when the option is the
// last word, is refused. o_Value may be changed even when the result is false.
bool parseCount(const char* text, std::uint64_t& o_Value) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // the first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoull reports overflow only through errno, which it does not clear on success.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    o_Value = value;
    return errno == 0 && *end == '\0' && value > 0;
}

// False with a message when the words make no command.
bool parse(int argc, char** argv, Options& o_Options, bool& o_Help, std::string& o_Why) {
    int at = 1;
    // Stops after the first word that is neither an option nor an option's value. The final ++at
    // still runs, so at then stands on the word after IMAGE: for "-t v1 img.tar -m" it goes 1, 3,
    // 4, and "-m" is left for ravlon.
    for (; at < argc && o_Options.image.empty(); ++at) {
        const std::string word = argv[at];
        const char* value = at + 1 < argc ? argv[at + 1] : nullptr;
        if (word == "-h" || word == "--help") {
            o_Help = true;
            return true;
        }
        if (word == "-v" || word == "--verbose") {
            o_Options.verbose = true;
        } else if (word == "-t" || word == "--tag") {
            if (value == nullptr || *value == '\0') {
                o_Why = word + " needs a tag";
                return false;
            }
            o_Options.tag = value;
            // Steps over the value, which would otherwise be taken for the image.
            ++at;
        } else if (word == "--max-bytes" || word == "--max-files") {
            std::uint64_t& limit =
                word == "--max-bytes" ? o_Options.limits.maxBytes : o_Options.limits.maxEntries;
            if (!parseCount(value, limit)) {
                o_Why = word + " needs a positive number";
                return false;
            }
            ++at;
        } else if (!word.empty() && word[0] == '-') {
            o_Why = "unknown option " + word;
            return false;
        } else {
            o_Options.image = word;
        }
    }
    if (o_Options.image.empty()) {
        o_Why = "no image named";
        return false;
    }
    o_Options.ravlonArguments.assign(argv + at, argv + argc);
    return true;
}

// The source's file name less its archive extension: "debian" for /tmp/debian.tar.
std::string sourceName(std::string path) {
    // A folder may be given as "images/debian/"; without this the name would be empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the first match is removed, so ".oci.tar" must come before ".tar": "app.oci.tar" gives
    // "app", not "app.oci". A name that is nothing but an extension is kept.
    for (const char* extension : {".oci.tar", ".tar.gz", ".tgz", ".tar", ".oci"}) {
        const std::size_t length = std::strlen(extension);
        if (name.size() > length && name.compare(name.size() - length, length, extension) == 0) {
            name.resize(name.size() - length);
            break;
        }
    }
    return name;
}

// Hands a layer's bytes as stored to libarchive, taking their digest on the way.
struct Feed {
    Stream* stream = nullptr;
    // Off when the source names no digest of the stored bytes.
    bool hashing = true;
    Sha256 hash;
    std::uint64_t bytes = 0;
    // Why a read failed, kept here so that applyLayer can report it in place of libarchive's own
    // account.
    std::string error;
    char buffer[1 << 16];
};

// Returns the number of bytes, 0 at the end or -1 on failure, as libarchive expects. The block
// stays in feed.buffer, which is good until the next call.
extern "C" la_ssize_t feedRead(archive* reader, void* data, const void** o_Block) {
    Feed& feed = *static_cast<Feed*>(data);
    if (g_Signal != 0) {
        feed.error = "interrupted";
        archive_set_error(reader, EINTR, "interrupted");
        return -1;
    }
    try {
        const std::size_t got = feed.stream->read(feed.buffer, sizeof feed.buffer);
        if (feed.hashing) {
            feed.hash.update(feed.buffer, got);
        }
        feed.bytes += got;
        *o_Block = feed.buffer;
        // An Error must not pass through libarchive's C code, so it becomes -1 and its message is
        // kept in the feed.
        return static_cast<la_ssize_t>(got);
    } catch (const Error& error) {
        feed.error = error.what();
        archive_set_error(reader, EIO, "%s", feed.error.c_str());
        return -1;
    }
}

// Hands the decompressed tar stream to the reader of its entries, taking its digest (the
// diff_id) on the way.
struct Unpacked {
    archive* stored = nullptr;
    // An empty stream, which has no entry for its data.
    bool empty = false;
    // Off when the stream is the stored bytes themselves, whose digest the feed takes.
    bool hashing = true;
    Sha256 hash;
};

// The second reader's source: each call pulls one block from the first reader, which in turn calls
// feedRead. The block is handed on without a copy.
extern "C" la_ssize_t unpackedRead(archive* reader, void* data, const void** o_Block) {
    Unpacked& unpacked = *static_cast<Unpacked*>(data);
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = unpacked.empty
                           ? ARCHIVE_EOF
                           : archive_read_data_block(unpacked.stored, o_Block, &size, &offset);
    if (status == ARCHIVE_EOF) {
        return 0;
    }
    // Even a warning from the first reader counts as a failure here, so doubtful data does not
    // reach the tar reader.
    if (status != ARCHIVE_OK) {
        archive_set_error(reader, archive_errno(unpacked.stored), "%s",
                          archive_error_string(unpacked.stored));
        return -1;
    }
    if (unpacked.hashing) {
        unpacked.hash.update(static_cast<const char*>(*o_Block), size);
    }
    return static_cast<la_ssize_t>(size);
}

// Reads the rest of the stored bytes and checks them against the manifest; their digest, or ""
// when the manifest names none.
std::string checkStored(Stream& stream, Feed& feed, const Layer& layer, const std::string& label) {
    // The readers may stop before the stored bytes end, but the manifest's digest and size cover
    // them all. The feed's hash and count simply go on from where feedRead left them.
    for (std::size_t got = stream.read(feed.buffer, sizeof feed.buffer); got > 0;
         got = stream.read(feed.buffer, sizeof feed.buffer)) {
        if (feed.hashing) {
            feed.hash.update(feed.buffer, got);
        }
        feed.bytes += got;
    }
    const std::string digest = feed.hashing ? feed.hash.digest() : std::string();
    // With hashing off both sides are empty and the test passes, since applyLayer turns hashing
    // off exactly when the manifest names no digest.
    if (digest != layer.digest) {
        throw Error(label + ": its content's digest " + digest + " is not the manifest's " +
                    layer.digest);
    }
    // A negative size means that none is known.
    if (layer.size >= 0 && feed.bytes != static_cast<std::uint64_t>(layer.size)) {
        throw Error(label + ": " + std::to_string(feed.bytes) + " bytes, not the manifest's " +
                    std::to_string(layer.size));
    }
    return digest;
}

// Applies the layer's entries to tree: its stored bytes decompressed by one reader, the tar
// stream that gives read by another.
void readEntries(Feed& feed, Unpacked& unpacked, const std::string& label, Tree& tree) {
    const ArchiveReader stored(label);
    archive_read_support_filter_gzip(stored.get());
    archive_read_support_filter_zstd(stored.get());
    // The raw format presents the whole decompressed stream as one entry. It does not accept a
    // stream without bytes, so the empty format is enabled beside it.
    archive_read_support_format_raw(stored.get());
    archive_read_support_format_empty(stored.get());
    unpacked.stored = stored.get();
    // Declared after stored, so it is destroyed first: its callback reads from stored.
    const ArchiveReader entries(label);
    archive_read_support_format_tar(entries.get());
    archive_read_support_format_empty(entries.get());
    archive_entry* whole = nullptr;
    const bool opened =
        archive_read_open(stored.get(), &feed, nullptr, feedRead, nullptr) == ARCHIVE_OK;
    const int header = opened ? archive_read_next_header(stored.get(), &whole) : ARCHIVE_FATAL;
    // Must be set before entries is opened, like hashing below, because opening may already call
    // unpackedRead.
    unpacked.empty = header == ARCHIVE_EOF;
    // An uncompressed layer is hashed once.
    unpacked.hashing = !feed.hashing || archive_filter_code(stored.get(), 0) != ARCHIVE_FILTER_NONE;
    if ((header != ARCHIVE_OK && !unpacked.empty) ||
        archive_read_open(entries.get(), &unpacked, nullptr, unpackedRead, nullptr) != ARCHIVE_OK) {
        // The second reader's error comes first; it has none when the failure was in opening the
        // first.
        const char* why = archive_error_string(entries.get()) != nullptr
                              ? archive_error_string(entries.get())
                              : archive_error_string(stored.get());
        throw Error(label + ": not a tar stream: " + (why != nullptr ? why : "empty"));
    }
    // The tar reader stops at the end-of-archive marker, while the diff_id covers everything after
    // it too. The loop below hashes that rest.
    tree.apply(entries.get(), label);
    // The end of the tar stream that its reader leaves unread.
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = unpacked.empty ? ARCHIVE_EOF : ARCHIVE_OK;
    while (status == ARCHIVE_OK &&
           (status = archive_read_data_block(stored.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (unpacked.hashing) {
            unpacked.hash.update(static_cast<const char*>(block), size);
        }
    }
    // Any end but EOF means that part of the stream was not read, so its digest would be of no
    // use.
    if (status != ARCHIVE_EOF) {
        throw Error(label + ": cannot be read: " + archive_error_string(stored.get()));
    }
}

// A layer is a tar stream, stored as it is or compressed as image layers may be: the stored
// bytes are checked against the manifest's digest, the tar stream against the diff_id.
void applyLayer(Source& source, const Layer& layer, const std::string& label, Tree& tree) {
    source.stream(layer.file, [&](Stream& stream) {
        // On the heap because the feed carries a 64 KiB buffer.
        auto feed = std::make_unique<Feed>();
        feed->stream = &stream;
        feed->hashing = !layer.digest.empty();
        Unpacked unpacked;
        try {
            readEntries(*feed, unpacked, label, tree);
        } catch (const Error&) {
            // A failed read says more than what libarchive made of it, and bytes that are not
            // the manifest's more than what they hold.
            if (!feed->error.empty()) {
                throw Error(label + ": " + feed->error);
            }
            // Throws its own error if the stored bytes do not match the manifest. If they do, the
            // first error stands and is thrown again.
            checkStored(stream, *feed, layer, label);
            throw;
        }
        const std::string storedDigest = checkStored(stream, *feed, layer, label);
        // An uncompressed layer's tar stream is its stored bytes, so one digest serves for both.
        // When the manifest names no digest, readEntries has turned unpacked.hashing on, so the
        // empty storedDigest is not used here.
        const std::string diffId = unpacked.hashing ? unpacked.hash.digest() : storedDigest;
        if (diffId != layer.diffId) {
            throw Error(label + ": its tar stream's digest " + diffId +
                        " is not the configuration's diff_id " + layer.diffId);
        }
    });
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    return text;
}

// ravlon in this program's own folder.
std::string ravlonPath() {
    char self[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        throw Error(std::string("cannot find this program's folder: ") + std::strerror(errno));
    }
    std::string path(self, static_cast<std::size_t>(length));
    // Keeps the slash: "/usr/bin/ravlon-image" becomes "/usr/bin/", then "/usr/bin/ravlon".
    path.resize(path.rfind('/') + 1);
    return path + "ravlon";
}

bool isOurs(const char* assignment) {
    // Must list the same names as Identity in runRavlon; a name missing here could reach ravlon
    // twice, with the caller's value first.
    static const char* const Names[] = {ScanRoot::EnvironmentVariable,
                                        ScanRoot::ImageName,
                                        ScanRoot::ImageDigest,
                                        ScanRoot::ImageId,
                                        ScanRoot::ImageTags,
                                        ScanRoot::ImageArchitecture,
                                        ScanRoot::ImageOs};
    for (const char* name : Names) {
        const std::size_t length = std::strlen(name);
        // The '=' makes the whole name match, so a longer variable that only starts with one of
        // these names is passed on.
        if (std::strncmp(assignment, name, length) == 0 && assignment[length] == '=') {
            return true;
        }
    }
    return false;
}

int runRavlon(const Options& options, const Selected& image, const std::string& root) {
    const std::string program = ravlonPath();
    std::vector<std::string> words{program};
    words.insert(words.end(), options.ravlonArguments.begin(), options.ravlonArguments.end());
    std::vector<std::string> assignments;
    for (char** at = environ; *at != nullptr; ++at) {
        // The caller's own values are dropped, so ravlon sees only those of this image.
        if (!isOurs(*at)) {
            assignments.emplace_back(*at);
        }
    }
    const std::pair<const char*, std::string> Identity[] = {
        {ScanRoot::EnvironmentVariable, root},
        {ScanRoot::ImageName, image.name},
        {ScanRoot::ImageDigest, image.manifestDigest},
        {ScanRoot::ImageId, image.configDigest},
        {ScanRoot::ImageTags, joined(image.tags)},
        {ScanRoot::ImageArchitecture, image.architecture},
        {ScanRoot::ImageOs, image.os}};
    for (const auto& [name, value] : Identity) {
        assignments.push_back(std::string(name) + "=" + value);
    }
    // The pointers lead into words and assignments, which must not grow from here on: growing
    // could move the strings.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& assignment : assignments) {
        envp.push_back(assignment.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    const int failed =
        ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // posix_spawn returns the error number itself instead of setting errno.
    if (failed != 0) {
        throw Error("cannot run " + program + ": " + std::strerror(failed));
    }
    g_Child = child;
    int status = 0;
    // A signal interrupts the wait, since the handlers are installed without SA_RESTART. onSignal
    // has passed it on to ravlon by then, so the wait goes on until ravlon ends.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw Error(std::string("cannot wait for ravlon: ") + std::strerror(errno));
        }
    }
    // The pid may be given to another process once ravlon is reaped, so onSignal must no longer
    // use it.
    g_Child = 0;
    // Follows the shell's convention: a ravlon ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int scan(const Options& options) {
    std::unique_ptr<Source> source = Source::open(options.image);
    const Selected image = select(*source, options.tag, sourceName(options.image));
    const char* temporary = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    Tree tree(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp", options.limits);
    // The order matters, because a later layer replaces or removes what earlier ones left in the
    // same tree.
    for (std::size_t at = 0; at < image.layers.size(); ++at) {
        const Layer& layer = image.layers[at];
        applyLayer(*source, layer,
                   "layer " + std::to_string(at + 1) + " (" +
                       (layer.digest.empty() ? layer.diffId : layer.digest) + ")",
                   tree);
    }
    if (options.verbose) {
        std::cerr << "ravlon-image: " << image.name << " "
                  << (image.manifestDigest.empty() ? image.configDigest : image.manifestDigest)
                  << ": " << image.layers.size() << " layers, " << tree.extractedFiles()
                  << " files of " << tree.extractedBytes() << " bytes unpacked in " << tree.path()
                  << "\n";
    }
    const int code = runRavlon(options, image, tree.path());
    // Only after runRavlon has waited for ravlon to end, since ravlon reads this tree.
    tree.remove();
    // A signal wins over ravlon's own code, even if ravlon caught it and ended normally.
    return g_Signal != 0 ? 128 + g_Signal : code;
}

}  // namespace

int imageMain(int argc, char** argv) {
    Options options;
    bool help = false;
    std::string why;
    if (!parse(argc, argv, options, help, why)) {
        std::cerr << "ravlon-image: " << why << "\n" << Usage;
        return ExitRefused;
    }
    if (help) {
        std::cout << Usage;
        return 0;
    }
    // The braces zero the structure, so no flags are set, SA_RESTART among them; runRavlon's wait
    // counts on being interruptible.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    try {
        return scan(options);
    } catch (const Error& error) {
        std::cerr << "ravlon-image: " << options.image << ": " << error.what() << "\n";
        // An interrupted unpacking arrives here as an Error from feedRead. It is reported as the
        // signal's exit code, 130 for SIGINT, and not as a refused image.
        return g_Signal != 0 ? 128 + g_Signal : ExitRefused;
    }
}

}  // namespace Image
