#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

namespace {

// Where a hard limit of "unlimited" is not taken as it stands: the most
// files Linux lets one process hold by default.
constexpr rlim_t fallbackLimit = rlim_t{1} << 20;

}  // namespace

uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max > fallbackLimit &&
            limit.rlim_cur < fallbackLimit) {
            raised.rlim_cur = fallbackLimit;
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}
