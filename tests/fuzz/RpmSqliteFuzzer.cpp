// An rpm sqlite database file from memory, asked whether it holds no package: every input ends
// with an answer, and one whose first page is no SQLite 3 header is never told empty.
#include "FuzzCheck.h"

#include "SqliteFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const bool empty = Rpm::sqlitePackagesEmpty(file);
    FUZZ_CHECK(!empty || file.compare(0, 16, std::string_view("SQLite format 3\0", 16)) == 0,
               "a file that is no SQLite database was told empty");
    return 0;
}
