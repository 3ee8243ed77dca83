// Memory measured in a child process of its own: a test's process holds what earlier tests
// left, but a forked child's peak resident set is its own.
#pragma once

#include <array>
#include <functional>

namespace testsupport {

struct ChildPeak {
    // Whether the child ran work to its end and reported.
    bool reported = false;
    // How far the child's peak resident set grew while work ran, and the peak of its whole
    // life (the fork's pages included), in KiB.
    long grownKiB = -1;
    long peakKiB = -1;
    // What work wrote for the parent.
    std::array<long, 4> values{};
};

// Runs work in a forked child and tells what it used. work gives the parent a few numbers in
// its argument, and returns false when what it did is not worth measuring.
ChildPeak inChild(const std::function<bool(std::array<long, 4>& o_Values)>& work);

}  // namespace testsupport
