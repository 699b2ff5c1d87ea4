// The test kit's sink with a second in node "side" that it reads first. Fed
// by a source that writes nothing, it waits there until the read is ended:
// a plugin blocked in a read, for run controller tests.
#pragma once

#include <string>

#include "mxcore/proxy.h"
#include "testkit/testkit.h"

namespace test_support {

class side_reading_sink : public mxtestkit::sink_plugin {
public:
    side_reading_sink(const std::string& db_id, const std::string& graph_id) : sink_plugin(db_id, graph_id)
    {
        add_in_node("side");
    }
    bool process() override
    {
        if (!get_media_proxy()->read_frame_const("side"))
            return false;
        return sink_plugin::process();
    }
};

} // namespace test_support
