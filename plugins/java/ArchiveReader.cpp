// The reading half of the java plug-in (ArchiveReader.h).
#include "ArchiveReader.h"
#include "Archives.h"

#include <qor/Export.h>

#include <type_traits>

extern "C" QOR_EXPORT bool ravlonJavaRead(int descriptor, const std::string& path,
                                          const Java::Limits& limits, Java::Reading& o_Reading) {
    return Java::readFile(descriptor, path, limits, o_Reading);
}

// The entry point's type is the plug-in's.
static_assert(std::is_same_v<decltype(&ravlonJavaRead), Java::ReadEntry>);
