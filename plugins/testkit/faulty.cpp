/*
 * A pass-through that fails on demand: each override checks its configuration key and then either
 * fails or hands on to pass_plugin. Blocked steps wait on one process-wide flag, which
 * set_blocked_steps_released() sets from outside, so a release reaches all instances at once.
 */
#include "testkit.h"

#include "mxbase/es.h"

#include <condition_variable>
#include <mutex>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "plugins/testkit/faulty";
} // namespace

namespace mxtestkit {

namespace {

struct blocked_steps {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

blocked_steps& blocked()
{
    static blocked_steps b;
    return b;
}

} // namespace

void set_blocked_steps_released(bool released)
{
    blocked_steps& b = blocked();
    {
        // The flag changes under the mutex the waiters use, so a step cannot test it, miss the
        // notice and then sleep on.
        std::lock_guard<std::mutex> lock(b.mutex);
        b.released = released;
    }
    b.changed.notify_all();
}

faulty_plugin::faulty_plugin(const std::string& db_id, const std::string& graph_id, bool refuse_connect_by_default)
    : pass_plugin(db_id, graph_id), refuse_connect_by_default_(refuse_connect_by_default)
{
}

// Looks at the incoming configuration, not the stored one, so a raise leaves the earlier
// configuration in place. update() can only look at the stored one.
void faulty_plugin::configure(const mxcore::properties& cfg)
{
    if (cfg.get_string_value("throw-from", std::string()) == "configure")
        mxbase::es::call::raise(source_path, __LINE__, "test plugin told to throw from configure");
    pass_plugin::configure(cfg);
}

void faulty_plugin::update()
{
    if (get_configuration().get_string_value("throw-from", std::string()) == "update")
        mxbase::es::call::raise(source_path, __LINE__, "test plugin told to throw from update");
    pass_plugin::update();
}

std::vector<mxcore::properties> faulty_plugin::evaluate_in_node(const std::string& in,
                                                                const mxcore::properties& offered, unsigned flags)
{
    auto needed = pass_plugin::evaluate_in_node(in, offered, flags);
    // An empty result from the base gets one empty set, which stands for the refusal. A result
    // that already holds sets is left as it is.
    if (get_configuration().get_bool_value("refuse-evaluation", false) && needed.empty())
        needed.emplace_back();
    return needed;
}

bool faulty_plugin::process()
{
    if (get_configuration().get_bool_value("block", false)) {
        blocked_steps& b = blocked();
        std::unique_lock<std::mutex> lock(b.mutex);
        // The predicate lets a step straight through when the release came first, and puts it back
        // to sleep after a spurious wake-up. The flag stays set, so later steps do not wait until
        // it is cleared again.
        b.changed.wait(lock, [&b] { return b.released; });
    }
    // The lock has ended with the block above, so the frame is passed on without holding up other
    // released steps.
    return pass_plugin::process();
}

bool faulty_plugin::connect_in_node(const std::string& in, const std::string& read_id)
{
    // The constructor's value is only the default: a configured "refuse-connect" of false makes
    // the refusing variant connect as well.
    if (get_configuration().get_bool_value("refuse-connect", refuse_connect_by_default_))
        return false;
    return pass_plugin::connect_in_node(in, read_id);
}

} // namespace mxtestkit
