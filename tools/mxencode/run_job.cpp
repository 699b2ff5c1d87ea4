// mxencode run JOB: decodes the graph of a job file, points its importers and
// exporters at the URLs given, optimizes it, makes the job's changes and sets
// its play window, and runs it on the controller the job names, as transcode
// runs the graph it builds.
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "graph_run.h"
#include "job_file.h"
#include "local_files.h"
#include "play_plan.h"
#include "stock_plugins.h"
#include "trace_routing.h"
#include "mxbase/egid.h"
#include "mxbase/es.h"
#include "mxbase/url.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"

namespace mxencode_tool {

namespace {

using mxcore::properties;

constexpr const char* importer_marker = "media/importer";
constexpr const char* exporter_marker = "media/exporter";

// One plugin entry of the job that reads or writes a URL.
struct url_entry {
    std::size_t index = 0; // in the "plugins" list
    std::string id;
    std::string url;       // "" for an exporter that writes no file
};

struct job_ends {
    std::vector<std::string> ids; // of every plugin entry that has one
    std::vector<url_entry> importers;
    std::vector<url_entry> exporters;
};

// The importers and exporters of the encoded graph, in job order. The graph
// was checked by the text reader only: entries of a wrong kind are skipped
// here and refused, naming them, by decode().
job_ends ends_of(const properties& graph)
{
    job_ends ends;
    const auto* plugins = dynamic_cast<const mxcore::property_list*>(graph["plugins"].get());
    if (!plugins)
        return ends;
    std::size_t index = 0;
    for (const auto& item : *plugins) {
        const auto* entry = dynamic_cast<const properties*>(item.get());
        const auto* id = entry ? dynamic_cast<const mxcore::property_string*>((*entry)["id"].get()) : nullptr;
        const auto* config =
            entry ? dynamic_cast<const properties*>((*entry)["configuration"].get()) : nullptr;
        if (id)
            ends.ids.push_back(id->get_value());
        if (id && config) {
            const std::string db_id = mxbase::egid_entity(id->get_value());
            const std::string url = config->get_string_value(mxcore::names::url, std::string());
            if (id->get_value().find(importer_marker) != std::string::npos)
                ends.importers.push_back({index, id->get_value(), url});
            else if (db_id.find(exporter_marker) != std::string::npos)
                ends.exporters.push_back({index, id->get_value(), url});
        }
        ++index;
    }
    return ends;
}

// The graph with the entry's configuration given `key` = `value`.
properties with_config_value(const properties& graph, std::size_t index, const char* key,
                             mxbase::ptr_refcount<const mxcore::property> value)
{
    const auto* plugins = dynamic_cast<const mxcore::property_list*>(graph["plugins"].get());
    mxcore::property_list rewritten;
    std::size_t i = 0;
    for (const auto& item : *plugins) {
        if (i++ != index) {
            rewritten.push_back(item);
            continue;
        }
        const auto& old_entry = *dynamic_cast<const properties*>(item.get());
        properties entry = old_entry;
        properties config = *dynamic_cast<const properties*>(old_entry["configuration"].get());
        config.set(key, value);
        entry.set("configuration", new properties(config));
        rewritten.push_back(new properties(entry));
    }
    properties result = graph;
    result.set("plugins", new mxcore::property_list(rewritten));
    return result;
}

std::string ordinal(std::size_t n)
{
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                         : n % 10 == 1                    ? "st"
                         : n % 10 == 2                    ? "nd"
                         : n % 10 == 3                    ? "rd"
                                                          : "th";
    return std::to_string(n) + suffix;
}

// Points the job's importers and exporters at the URLs of the command line,
// and lets the exporters replace existing files only with --force. False,
// after the message, when there are more URLs than ends to take them.
bool repoint(const run_options& o, job_ends& ends, properties& graph)
{
    if (o.inputs.size() > ends.importers.size()) {
        print_error("job '" + o.job + "': the " + ordinal(ends.importers.size() + 1) + " --input ('" +
                    mxbase::url_without_password(o.inputs[ends.importers.size()]) +
                    "') has no importer to replace (the job has " + std::to_string(ends.importers.size()) + ")");
        return false;
    }
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        ends.importers[i].url = o.inputs[i];
        graph = with_config_value(graph, ends.importers[i].index, mxcore::names::url,
                                  new mxcore::property_string(o.inputs[i]));
    }
    std::vector<url_entry*> writers;
    for (auto& exporter : ends.exporters)
        if (!exporter.url.empty())
            writers.push_back(&exporter);
    if (o.outputs.size() > writers.size()) {
        print_error("job '" + o.job + "': the " + ordinal(writers.size() + 1) + " --output ('" +
                    mxbase::url_without_password(o.outputs[writers.size()]) +
                    "') has no exporter to replace (the job has " + std::to_string(writers.size()) +
                    " that write a file)");
        return false;
    }
    for (std::size_t i = 0; i < o.outputs.size(); ++i) {
        writers[i]->url = o.outputs[i];
        graph = with_config_value(graph, writers[i]->index, mxcore::names::url,
                                  new mxcore::property_string(o.outputs[i]));
    }
    for (const url_entry* writer : writers)
        graph = with_config_value(graph, writer->index, mxcore::names::overwrite, new mxcore::property_bool(o.force));
    return true;
}

// After decode() refused the graph: an importer whose URL cannot be read on
// this machine is the first entry the graph lacks. What was reported before
// the failed lookup (the importer's own words; the last report goes with the
// error raised), then the entry and the URL; otherwise the error itself.
void print_decode_failure(const run_options& o, const mxencode::graph& g, const job_ends& ends,
                          const mxcore::report_capture& reports, const std::string& error)
{
    // decode() adds the entries in job order; an importer it cannot add
    // fails the lookup of its proxy, and the entries after it are not added.
    if (error != "graph id not found") {
        print_error("job '" + o.job + "': " + error);
        return;
    }
    std::string first_missing;
    for (const auto& id : ends.ids)
        if (first_missing.empty() && g.resolve_graph_id(id).empty())
            first_missing = id;
    for (const auto& importer : ends.importers) {
        if (importer.id != first_missing)
            continue;
        const auto& all = reports.reports();
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i].severity <= mxcore::severity_error)
                print_error(all[i].message);
        print_error("job '" + o.job + "': importer entry '" + importer.id + "' cannot read '" +
                    mxbase::url_without_password(importer.url) + "'");
        return;
    }
    print_error("job '" + o.job + "': " + error);
}

} // namespace

int run_job(const run_options& o)
{
    job_description job;
    std::string error;
    if (!read_job_file(o.job, job, error)) {
        print_error(error);
        return exit_failed;
    }
    // The job file was checked to name a controller make_run_controller knows.
    graph_run job_run(make_run_controller(job.controller));
    job_run.controller().controller().set_max_memory(job.max_memory);
    job_run.controller().controller().set_max_stall_time(job.stall_time);

    job_ends ends = ends_of(job.graph);
    if (!repoint(o, ends, job.graph))
        return exit_failed;
    int status = exit_failed;
    std::vector<std::pair<std::string, std::string>> taken; // role, file
    for (const auto& importer : ends.importers)
        if (const std::string file = local_file(importer.url); !file.empty())
            taken.emplace_back("INPUT", file);
    for (const auto& exporter : ends.exporters) {
        if (exporter.url.empty())
            continue;
        if (!plan_output_file(exporter.url, o.force, status))
            return status;
        taken.emplace_back("OUTPUT", local_file(exporter.url));
    }
    if (o.dot && !plan_extra_output("the drawing", *o.dot, taken, o.force, status))
        return status;
    if (o.progress && !plan_progress_file(*o.progress, taken, o.force, status))
        return status;

    mxcore::report_capture reports;
    const trace_routing trace(false);
    mxcore::plugin_db db;
    register_stock_plugins(db);
    mxencode::graph g("mxencode", db);
    try {
        g.decode(job.graph, false);
    } catch (const mxbase::es::error& e) {
        print_decode_failure(o, g, ends, reports, e.message());
        return exit_failed;
    }
    const std::string input_name =
        ends.importers.empty() ? o.job : mxbase::url_without_password(ends.importers.front().url);
    try {
        // A job's graph was optimized when it was saved; here this completes
        // the links that the decoded importers' streams changed.
        g.optimize();
    } catch (const mxbase::es::error& e) {
        print_error("job '" + o.job + "': " + e.message());
        return exit_failed;
    }
    std::vector<run_output> outputs;
    for (const auto& exporter : ends.exporters) {
        const std::string id = g.resolve_graph_id(exporter.id);
        if (!id.empty())
            outputs.push_back({exporter.url, id, exporter.url.empty()});
    }
    if (!g.is_runnable() || outputs.size() != ends.exporters.size()) {
        const std::string why = g.last_connection_failure().what != mxencode::connection_failure::cause::none
                                    ? g.last_connection_failure().describe()
                                    : std::string("the graph cannot run");
        print_error("job '" + o.job + "': " + why);
        return exit_failed;
    }
    const std::string importer = ends.importers.empty() ? std::string() : g.resolve_graph_id(ends.importers.front().id);
    std::unique_ptr<mxencode::graph> changed;
    mxencode::graph* run_graph = &g;
    if (!job.changes.empty()) {
        if (importer.empty()) {
            print_error("job '" + o.job + "': \"changes\" need an importer, and the job has none");
            return exit_failed;
        }
        changed = changed_graph(job.graph, g, importer, job.changes, db, "job '" + o.job + "'");
        if (!changed)
            return exit_failed;
        run_graph = changed.get();
    }
    std::vector<std::string> exporters;
    for (const auto& output : outputs)
        exporters.push_back(output.exporter);
    set_play_windows(*run_graph, exporters, job.start, job.duration, job.loop);

    run_settings settings;
    settings.input_name = input_name;
    settings.dot = o.dot;
    settings.progress = o.progress;
    settings.force = o.force;
    settings.quiet = o.quiet;
    return job_run.run(*run_graph, importer, outputs, settings, reports);
}

} // namespace mxencode_tool
