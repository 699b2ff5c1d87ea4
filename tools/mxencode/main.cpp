// The mxencode command-line host.
//
//   mxencode demo   builds a graph from the stock test plugins, connects it and
//                   prints what it made: graph ids, buffers and connections.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "mxbase/es.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "testkit/testkit.h"

namespace {

int usage(FILE* out)
{
    std::fprintf(out, "usage: mxencode demo\n"
                      "  demo   build and connect a graph of the stock test plugins and print it\n");
    return out == stdout ? 0 : 2;
}

void print_graph(const mxencode::graph& g)
{
    std::printf("graph '%s'\n", g.get_id().c_str());
    std::printf("plugins:\n");
    for (const auto& [id, proxy] : g.get_proxies()) {
        const char* role = g.is_importer(id) ? "importer" : g.is_exporter(id) ? "exporter" : "processing";
        std::printf("  %-44s %s\n", id.c_str(), role);
    }
    std::printf("buffers:\n");
    for (const auto& [id, buffer] : g.get_buffers()) {
        std::printf("  %-16s writer %s, %u reader(s)\n", id.c_str(), buffer->get_writer().c_str(),
                    buffer->get_reader_count());
        for (const auto& [reader, position] : buffer->get_readers())
            std::printf("  %-16s   reader %s\n", "", reader.c_str());
    }
    std::printf("connections:\n");
    for (const auto& link : g.get_precise_connections())
        std::printf("  %s>%s -> %s>%s%s\n", link.from_plugin.c_str(), link.from_node.c_str(),
                    link.to_plugin.c_str(), link.to_node.c_str(), link.sloppy ? " (sloppy)" : "");
}

int run_demo()
{
    mxcore::plugin_db db;
    mxtestkit::register_test_plugins(db);
    mxencode::graph g("demo", db);

    const std::string source = g.add_plugin(mxtestkit::testsrc_id, "demo", mxcore::properties(), "source");
    const std::string filter = g.add_plugin(mxtestkit::pass_id, "demo", mxcore::properties(), "filter");
    const std::string video_sink = g.add_plugin(mxtestkit::sink_id, "demo", mxcore::properties(), "video-out");
    const std::string audio_sink =
        g.add_plugin(mxtestkit::sink_id, "demo",
                     mxcore::properties{{"sample-rate", new mxcore::property_int(48000)}}, "audio-out");

    const bool ok = g.connect(source, "video", filter, "in", 7) && g.connect(filter, "out", video_sink, "in", 7) &&
                    g.connect(source, "audio", audio_sink, "in", 7);
    print_graph(g);
    if (!ok) {
        std::fprintf(stderr, "mxencode: the demo graph could not be connected\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(stderr);
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help")
        return usage(stdout);
    try {
        if (command == "demo" && argc == 2)
            return run_demo();
    } catch (const mxbase::es::error& e) {
        std::fprintf(stderr, "mxencode: %s error: %s\n", e.what(), e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mxencode: %s\n", e.what());
        return 1;
    }
    return usage(stderr);
}
