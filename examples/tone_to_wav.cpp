// A host in a few lines: a graph that turns a generated tone into a WAV file.
//
//   tone_to_wav OUTPUT.wav [TONE-URL]
//
// TONE-URL defaults to "test:tone?freq=440&seconds=1" (keys: freq, rate,
// channels, bits, seconds). The program exits 0 when the file is written and
// 1, with the reason on standard error, when anything fails.
#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/runtimecontroller_push.h"
#include "mxencode/plugins/media_plugins.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int run(const std::string& output, const std::string& tone_url)
{
    // Plugins come from a database the host fills before it builds a graph.
    // The stock media plugins (WAV and Y4M importers and exporters, the
    // "test:" signal source) are enough here. A host that needs other sample
    // rates, channel counts or pixel formats registers the converters too
    // (mxencode/plugins/convert_plugins.h, mxconvert::register_convert_plugins,
    // target mxencode::mxconvert), and one that reads or writes other
    // containers and codecs the FFmpeg-based plugins
    // (mxencode/plugins/av_plugins.h, mxav::register_av_plugins, target
    // mxencode::mxav). Register everything before the first connect: the
    // converter search lists the converting plugins once per process.
    mxcore::plugin_db db;
    mxmedia::register_media_plugins(db);

    // The library prints nothing itself: reports go to stderr and the
    // converter search's trace to standard output until the host routes
    // them elsewhere. This host keeps standard output for itself.
    mxcore::set_trace_sink([](const std::string&) {});

    mxencode::graph g("tone-to-wav", db);

    // A plugin's configuration is a set of properties: each key (the names of
    // mxcore/names.h, or those the plugin's header lists) holds a typed value,
    // a mxcore::property_string, property_int, property_real, property_bool...
    // created with new and owned by the set from then on.
    const mxcore::properties source_config{{mxcore::names::url, new mxcore::property_string(tone_url)}};
    mxcore::properties sink_config{{mxcore::names::url, new mxcore::property_string(output)}};
    // A property may also be set on its own; set replaces a value of the same
    // key. This one lets the exporter replace a file already at OUTPUT.
    sink_config.set(mxcore::names::overwrite, new mxcore::property_bool(true));

    // add_plugin creates and configures the plugin and gives its id in the
    // graph; a configuration the plugin refuses (a malformed tone URL) raises.
    const std::string source = g.add_plugin(mxmedia::signal_importer_id, "example", source_config, "tone");
    const std::string sink = g.add_plugin(mxmedia::wav_exporter_id, "example", sink_config, "wav");

    // Out node "audio" of the source to in node "in" of the exporter; 0: a
    // direct link (a larger number lets the graph insert that many converters).
    if (!g.connect(source, "audio", sink, "in", 0)) {
        std::fprintf(stderr, "tone_to_wav: cannot connect the tone to the WAV exporter: %s\n",
                     g.last_connection_failure().describe().c_str());
        return 1;
    }

    // The push controller runs every plugin on its own thread until the
    // exporter has written the whole stream; the file is in place only then.
    mxencode::runtimecontroller_push controller;
    if (!controller.run(&g, nullptr)) {
        std::fprintf(stderr, "tone_to_wav: the run failed: %s\n", controller.get_failure().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tone_to_wav OUTPUT.wav [TONE-URL]\n");
        return 2;
    }
    try {
        return run(argv[1], argc == 3 ? argv[2] : "test:tone?freq=440&seconds=1");
    } catch (const mxbase::es::error& e) {
        // Every failure the library raises is a mxbase::es::error with its message.
        std::fprintf(stderr, "tone_to_wav: %s\n", e.message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tone_to_wav: %s\n", e.what());
    }
    return 1;
}
