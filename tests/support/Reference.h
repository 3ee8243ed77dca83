// Tests that compare with an outside reference (a tool, a source package's test data, a
// locale, a file system to mount) skip where it is missing, except in continuous integration
// (CI=true): there setup must have provided it, and its absence fails the test.
//
//     if (!haveDpkgQuery()) {
//         REFERENCE_MISSING() << "dpkg-query is not installed";
//     }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

inline bool inContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Whether the command answers --version: the tool is installed.
inline bool haveTool(const std::string& command) {
    return std::system((command + " --version >/dev/null 2>&1").c_str()) == 0;
}

inline ::testing::TestPartResult::Type missingReferenceResult() {
    return inContinuousIntegration() ? ::testing::TestPartResult::kFatalFailure
                                     : ::testing::TestPartResult::kSkip;
}

}  // namespace testsupport

#define REFERENCE_MISSING() \
    return GTEST_MESSAGE_("Reference missing", ::testsupport::missingReferenceResult())
