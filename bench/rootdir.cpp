// What opening a file inside a root costs, three ways: plain open(2) of the root's prefix and
// the path, RootDir::open (the kernel resolving in the root), and RootDir::openWalking (the
// walk for kernels without that call). Each round opens every path of the list once and
// closes it; each way opens the same file, which is checked by device and inode.
//
//     rootdir_bench ROOT LIST [ROUNDS]
//
// LIST holds one path inside ROOT a line, as a scan opens them (absolute, from the root).
// Prints nanoseconds per open, the median of ROUNDS rounds (default 21).
#include "RootDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using OpenWay = std::function<int(const std::string&)>;

struct Identity {
    dev_t device;
    ino_t inode;
};

// The identity of what the way opened for each path, or false when one cannot be opened.
bool identities(const std::vector<std::string>& paths, const OpenWay& open,
                std::vector<Identity>& o_Found) {
    o_Found.clear();
    for (const std::string& path : paths) {
        const int fd = open(path);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0) {
            std::fprintf(stderr, "rootdir_bench: cannot open %s\n", path.c_str());
            return false;
        }
        ::close(fd);
        o_Found.push_back({status.st_dev, status.st_ino});
    }
    return true;
}

double nanosecondsPerOpen(const std::vector<std::string>& paths, const OpenWay& open, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& path : paths) {
            const int fd = open(path);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        const std::chrono::duration<double, std::nano> spent =
            std::chrono::steady_clock::now() - start;
        times.push_back(spent.count() / static_cast<double>(paths.size()));
    }
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: rootdir_bench ROOT LIST [ROUNDS]\n");
        return 2;
    }
    const std::string rootPath = argv[1];
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 21;
    std::vector<std::string> paths;
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) {
            paths.push_back(line);
        }
    }
    const RootDir root(rootPath);
    if (root.error() != 0 || paths.empty() || rounds < 1) {
        std::fprintf(stderr, "rootdir_bench: no root %s, no paths in %s or no rounds\n",
                     rootPath.c_str(), argv[2]);
        return 2;
    }
    const std::string prefix = root.prefix();
    const std::vector<std::pair<const char*, OpenWay>> ways = {
        {"open(2)",
         [&prefix](const std::string& path) {
             return ::open((prefix + path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
         }},
        {"RootDir::open", [&root](const std::string& path) { return root.open(path, O_RDONLY); }},
        {"RootDir::openWalking",
         [&root](const std::string& path) {
             return RootDir::openWalking(root.descriptor(), path, O_RDONLY | O_CLOEXEC,
                                         RootDir::Links::Followed);
         }},
    };
    std::vector<Identity> expected;
    if (!identities(paths, ways.front().second, expected)) {
        return 1;
    }
    for (const auto& [name, open] : ways) {
        std::vector<Identity> found;
        if (!identities(paths, open, found)) {
            return 1;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (found[i].device != expected[i].device || found[i].inode != expected[i].inode) {
                std::fprintf(stderr, "rootdir_bench: %s opened another file for %s\n", name,
                             paths[i].c_str());
                return 1;
            }
        }
    }
    std::printf("%zu paths in %s, median of %d rounds\n", paths.size(),
                prefix.empty() ? "/" : prefix.c_str(), rounds);
    for (const auto& [name, open] : ways) {
        std::printf("%-22s %8.0f ns per open\n", name, nanosecondsPerOpen(paths, open, rounds));
    }
    return 0;
}
