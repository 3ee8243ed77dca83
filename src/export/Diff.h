// ravlon-export diff: two reports compared table by table, rows matched by their key columns.
// The older report is held in memory; the newer one is streamed against it.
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
