#include "XercesRuntime.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLNetAccessor.hpp>

namespace qorxml {

namespace {

class XercesRuntime {
public:
    XercesRuntime() {
        xercesc::XMLPlatformUtils::Initialize();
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

}  // namespace qorxml
