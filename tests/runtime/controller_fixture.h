// Graphs run by the push controller: the test kit's plugins plus a few that
// fail, hold on or refuse in the ways the controller has to cope with.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"
#include "support/side_reading_sink.h"
#include "testkit/testkit.h"

namespace controller_test {

using mxbase::ptr_refcount;
using mxcore::properties;

// A gate that test plugins wait at until the test opens it. A wait is bounded
// so that a failing test ends instead of hanging.
class gate {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The kit's pass-through, raising from its third step.
class throwing_filter : public mxtestkit::pass_plugin {
public:
    using pass_plugin::pass_plugin;
    bool process() override
    {
        if (++steps_ == 3)
            mxbase::es::call::raise(__FILE__, __LINE__, "told to fail in step %d", steps_);
        return pass_plugin::process();
    }

private:
    int steps_ = 0;
};

// The kit's sink, raising from its third step.
class throwing_sink : public mxtestkit::sink_plugin {
public:
    using sink_plugin::sink_plugin;
    bool process() override
    {
        if (++steps_ == 3)
            mxbase::es::call::raise(__FILE__, __LINE__, "told to fail in step %d", steps_);
        return sink_plugin::process();
    }

private:
    int steps_ = 0;
};

// An exporter that takes no frame: its first step waits at the gate, then it ends.
class stuck_sink : public mxtestkit::sink_plugin {
public:
    // `entered`, when given, is opened as the step begins.
    stuck_sink(const std::string& db_id, const std::string& graph_id, gate& g, gate* entered = nullptr)
        : sink_plugin(db_id, graph_id), gate_(g), entered_(entered)
    {
    }
    bool process() override
    {
        if (entered_)
            entered_->open();
        gate_.wait();
        return false;
    }

private:
    gate& gate_;
    gate* entered_;
};

// The kit's test source, whose first step waits at a gate: it writes only
// once another plugin has got that far.
class following_source : public mxtestkit::testsrc_plugin {
public:
    following_source(const std::string& db_id, const std::string& graph_id, gate& g)
        : testsrc_plugin(db_id, graph_id), gate_(g)
    {
    }
    bool process() override
    {
        if (!waited_) {
            waited_ = true;
            gate_.wait();
        }
        return testsrc_plugin::process();
    }

private:
    gate& gate_;
    bool waited_ = false;
};

// The kit's sink, waiting at the gate before its first read.
class gated_sink : public mxtestkit::sink_plugin {
public:
    gated_sink(const std::string& db_id, const std::string& graph_id, gate& g)
        : sink_plugin(db_id, graph_id), gate_(g)
    {
    }
    bool process() override
    {
        if (!waited_) {
            waited_ = true;
            gate_.wait();
        }
        return sink_plugin::process();
    }

private:
    gate& gate_;
    bool waited_ = false;
};

// An importer whose out node never takes the connection the graph gives it,
// so no described out node names its buffer. It writes nothing.
class detached_source : public mxtestkit::testsrc_plugin {
public:
    using testsrc_plugin::testsrc_plugin;
    void connect_out_node(const std::string&, const std::string&) override {}
    bool process() override { return false; }
};

using test_support::side_reading_sink;

// The kit's sink whose init refuses or raises.
class init_failing_sink : public mxtestkit::sink_plugin {
public:
    init_failing_sink(const std::string& db_id, const std::string& graph_id, bool raise)
        : sink_plugin(db_id, graph_id), raise_(raise)
    {
    }
    bool init() override
    {
        if (raise_)
            mxbase::es::call::raise(__FILE__, __LINE__, "init told to raise");
        return false;
    }

private:
    bool raise_;
};

inline constexpr const char* throwing_filter_id = "media/test/throwing-filter";
inline constexpr const char* throwing_sink_id = "media/test/throwing-sink";
inline constexpr const char* stuck_sink_id = "media/test/stuck-sink";
// A stuck sink that lets the following source write once its step began.
inline constexpr const char* stuck_first_sink_id = "media/test/stuck-first-sink";
inline constexpr const char* following_source_id = "media/test/following-source";
inline constexpr const char* gated_sink_id = "media/test/gated-sink";
inline constexpr const char* detached_source_id = "media/test/detached-source";
inline constexpr const char* refusing_init_id = "media/test/refusing-init";
inline constexpr const char* side_reading_sink_id = "media/test/side-reading-sink";
inline constexpr const char* raising_init_id = "media/test/raising-init";

// A fresh debug directory named by MXENCODE_DEBUG_DIR while alive.
class debug_directory {
public:
    debug_directory()
    {
        namespace fs = std::filesystem;
        const auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("mxencode-rtc-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        folder_ = mxbase::fileutil::path_from_utf8(mxbase::env::temp_directory()) / mxbase::fileutil::path_from_utf8(name);
        std::error_code ec;
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_);
        previous_ = mxbase::env::get_env("MXENCODE_DEBUG_DIR");
        EXPECT_TRUE(mxbase::env::set_env("MXENCODE_DEBUG_DIR", path()));
    }
    ~debug_directory()
    {
        // An empty value means the default folder, as if it were unset.
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", previous_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    debug_directory(const debug_directory&) = delete;
    debug_directory& operator=(const debug_directory&) = delete;

    std::string path() const { return mxbase::fileutil::path_to_utf8(folder_); }
    std::string drawing() const
    {
        return mxbase::fileutil::get_file_content(mxbase::fileutil::path_to_utf8(folder_ / "buffer.dot"));
    }

private:
    std::filesystem::path folder_;
    std::string previous_;
};

class controller_test : public ::testing::Test {
protected:
    controller_test()
    {
        mxtestkit::register_test_plugins(db);
        db.register_plugin(throwing_filter_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new throwing_filter(d, g));
        });
        db.register_plugin(throwing_sink_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new throwing_sink(d, g));
        });
        db.register_plugin(stuck_sink_id, [this](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new stuck_sink(d, g, release));
        });
        db.register_plugin(stuck_first_sink_id, [this](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new stuck_sink(d, g, release, &sink_entered));
        });
        db.register_plugin(following_source_id, [this](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new following_source(d, g, sink_entered));
        });
        db.register_plugin(gated_sink_id, [this](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new gated_sink(d, g, release));
        });
        db.register_plugin(detached_source_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new detached_source(d, g));
        });
        db.register_plugin(side_reading_sink_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new side_reading_sink(d, g));
        });
        db.register_plugin(refusing_init_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new init_failing_sink(d, g, false));
        });
        db.register_plugin(raising_init_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new init_failing_sink(d, g, true));
        });
    }
    // Plugins waiting at the gate must go on before the graph ends their threads.
    ~controller_test() override {
        release.open();
        sink_entered.open();
    }

    // A test source with one out node "video".
    std::string add_source(int frames, int frame_size = 16, const std::string& db_id = mxtestkit::testsrc_id)
    {
        const properties cfg{{"outs", new mxcore::property_string("video")},
                             {"frame-count", new mxcore::property_int(frames)},
                             {"frame-size", new mxcore::property_int(frame_size)}};
        return g.add_plugin(db_id, "test", cfg, "src");
    }
    std::string add(const std::string& db_id, const std::string& wanted)
    {
        return g.add_plugin(db_id, "test", properties(), wanted);
    }
    void connect(const std::string& from, const std::string& from_node, const std::string& to)
    {
        ASSERT_TRUE(g.connect(from, from_node, to, "in", 0)) << from << " -> " << to;
    }
    template <class Plugin>
    const Plugin& plugin_of(const std::string& id)
    {
        return dynamic_cast<const Plugin&>(*g.get_media_proxy_const(id)->get_plugin());
    }

    debug_directory debug;
    mxcore::report_capture capture;
    gate release;
    gate sink_entered;
    mxcore::plugin_db db;
    mxencode::graph g{"g", db};
};

} // namespace controller_test
