/*
 * Opens a path below the root, without waiting on a FIFO, and passes the descriptor to the bounded
 * reader.
 */
#include "FileText.h"

#include <fcntl.h>

namespace FileText {

Read readFile(const RootDir& root, std::string_view path, std::string& o_Text, int& o_Error,
              std::size_t limit) {
    return readOpen(root.open(path, O_RDONLY | O_NONBLOCK), o_Text, o_Error, limit);
}

}  // namespace FileText
