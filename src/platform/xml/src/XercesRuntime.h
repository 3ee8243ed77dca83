// The process-wide Xerces-C runtime: initialised on first use, terminated at exit.
#pragma once

namespace qorxml {

// Initialises the runtime once per process (thread-safe) and removes the network accessor,
// so that no document can make the parser fetch a URL.
void ensureXercesRuntime();

}  // namespace qorxml
