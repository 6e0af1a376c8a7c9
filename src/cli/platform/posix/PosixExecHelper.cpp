#include "cli/platform/ExecHelper.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Helper.h"

namespace platform {

common::Error ExecHelper(const char* name, char** argv)
{
    auto helper = HelperPath(name);
    if (!helper)
        return helper.error();
    ::execv(helper->c_str(), argv);
    return common::MakeError(common::ErrorCode::IoError, *helper + ": " + std::strerror(errno));
}

} // namespace platform
