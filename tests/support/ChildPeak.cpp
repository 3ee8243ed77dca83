/*
 * Measures work in a forked child, which sends one Report through a pipe. The parent reads it
 * before reaping the child, then takes the lifetime peak from wait4.
 */
#include "ChildPeak.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Sent as raw bytes between two copies of the same process, so it must hold plain values and no
// pointers.
struct Report {
    long grownKiB;
    std::array<long, 4> values;
};

}  // namespace

ChildPeak inChild(const std::function<bool(std::array<long, 4>& o_Values)>& work) {
    ChildPeak result;
    int ends[2];
    if (::pipe(ends) != 0) {
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        Report report{-1, {}};
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool done = work(report.values);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        if (done) {
            // ru_maxrss is a high-water mark: work that stays below the earlier peak reports 0.
            report.grownKiB = after.ru_maxrss - before.ru_maxrss;
        }
        const bool written = ::write(ends[1], &report, sizeof report) == sizeof report;
        ::_exit(written && done ? 0 : 1);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return result;
    }
    Report report{-1, {}};
    // The parent's write end is already closed, so a child that dies early gives end of file here,
    // not an endless wait.
    const bool read = ::read(ends[0], &report, sizeof report) == sizeof report;
    ::close(ends[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        return result;
    }
    result.reported = read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.grownKiB = report.grownKiB;
    result.peakKiB = usage.ru_maxrss;
    result.values = report.values;
    return result;
}

}  // namespace testsupport
