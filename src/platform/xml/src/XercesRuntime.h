// The process-wide Xerces-C runtime: initialised on first use, terminated at exit.
#pragma once

#include <qor/Export.h>

namespace qorxml {

// Initialises the runtime once per process (thread-safe) and removes the network accessor,
// so that no document can make the parser fetch a URL.
void ensureXercesRuntime();

// How often the parser built its regular-expression range tables in this process, which no
// document without a schema needs: the tables cost more than the rest of start-up. -1 with
// the system's Xerces-C, which does not count them.
QOR_EXPORT long rangeTableBuilds();

}  // namespace qorxml
