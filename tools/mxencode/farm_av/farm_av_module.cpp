// The entry point of the farm's module: its functions, for load_farm_av.
#include "farm_av.h"

#include "mxcore/plugin_module.h"

extern "C" MXCORE_MODULE_EXPORT const mxencode_tool::farm_av_functions* mxencode_farm_av_functions()
{
    static const mxencode_tool::farm_av_functions functions{&mxencode_tool::probe_with_av,
                                                            &mxencode_tool::join_segments};
    return &functions;
}
