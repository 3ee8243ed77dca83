// ravlon-export diff: two reports compared table by table, rows matched by their key columns.
// Two report files that list their keys in the same order (as ravlon writes them) are merged,
// holding only the rows between two matches; otherwise the older report is held in memory and
// the newer one streamed against it. The differences wait in temporary files either way.
#pragma once

#include "Output.h"

#include <string>

namespace Export {

enum class DiffResult { Equal, Different, Failed };

// Writes the differences of newReport against oldReport as one JSON document. On Failed,
// error says why and nothing is written.
DiffResult diffReports(const std::string& oldReport, const std::string& newReport, Output& output,
                       std::string& error);

}  // namespace Export
