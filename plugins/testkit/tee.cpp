/*
 * Only adds an out node; the inherited loops over outputs() fill it.
 */
#include "testkit.h"

namespace mxtestkit {

tee_plugin::tee_plugin(const std::string& db_id, const std::string& graph_id) : pass_plugin(db_id, graph_id)
{
    add_out_node("out2");
}

} // namespace mxtestkit
