#include "../commands.h"

namespace mxencode_tool {

// This build has no legacy component bridge (Boost.Filesystem or libxml2
// were not found).
int run_chain(const std::vector<std::string>&)
{
    print_error("chain: this build has no legacy component bridge");
    return exit_failed;
}

} // namespace mxencode_tool
