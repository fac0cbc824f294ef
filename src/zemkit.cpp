// libzemkit.so is the subsystem archives linked whole; this unit gives the target a source and
// the library its version.
#include "zemkit/version.hpp"

namespace zem {

std::string_view version() noexcept {
    return ZEMKIT_VERSION_STR;
}

} // namespace zem
