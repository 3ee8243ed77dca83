/*
 * Compares two byte strings for equality with A-Z folded to a-z, different lengths failing before
 * any byte is compared.
 */
#include "Ascii.h"

#include <cstddef>

namespace Ascii {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace Ascii
