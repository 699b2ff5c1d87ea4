// The split's look at INPUT, by the farm's module (farm_av.h).
#include "farm_plan.h"

#include "farm_av.h"

namespace mxencode_tool {

bool probe_input(const std::string& input, input_probe& probe, std::string& error)
{
    if (const farm_av_functions* av = load_farm_av(error))
        return av->probe(input, probe, error);
    error = "INPUT '" + input + "': this mxencode was built without the container plugins, which a farm job needs";
    return false;
}

} // namespace mxencode_tool
