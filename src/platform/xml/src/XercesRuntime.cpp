/*
 * Ties the Xerces-C start-up and shutdown to one static object, constructed by the first
 * ensureXercesRuntime call.
 */
#include "XercesRuntime.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLNetAccessor.hpp>
#ifdef RAVLON_XERCES_PATCHED
#include <xercesc/util/regx/RangeTokenMap.hpp>
#endif

namespace qorxml {

namespace {

class XercesRuntime {
public:
    XercesRuntime() {
        xercesc::XMLPlatformUtils::Initialize();
        // Initialize creates the accessor, so it can only be removed afterwards. The pointer is
        // cleared because Terminate deletes it too.
        delete xercesc::XMLPlatformUtils::fgNetAccessor;
        xercesc::XMLPlatformUtils::fgNetAccessor = nullptr;
    }
    ~XercesRuntime() { xercesc::XMLPlatformUtils::Terminate(); }
    XercesRuntime(const XercesRuntime&) = delete;
    XercesRuntime& operator=(const XercesRuntime&) = delete;
};

}  // namespace

void ensureXercesRuntime() {
    static XercesRuntime runtime;
}

long rangeTableBuilds() {
#ifdef RAVLON_XERCES_PATCHED
    return static_cast<long>(xercesc::RangeTokenMap::rangeBuilds());
#else
    return -1;
#endif
}

}  // namespace qorxml
