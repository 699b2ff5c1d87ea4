// mxencode chain: a legacy component chain built from the command line (or
// read from a settings document), run pass by pass with a progress bar, or
// written as a settings document.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "graph_run.h"
#include "help_text.h"
#include "local_files.h"
#include "progress_bar.h"
#include "trace_routing.h"

#include "kx/sys_conf.h"
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/plugin_module.h"
#include "mxencode/og_chain.h"
#include "mxencode/og_component_info.h"

namespace mxencode_tool {

namespace {

using mxencode::og_input;


// Carries one component from the command line to the chain: parse_component fills it from text,
// component_options::check validates it and rewrites its option names, and made turns it into the
// object that the chain builder takes. The map keeps one value for each key, so a repeated key
// keeps its last value.
struct component_arg {
    std::string name;
    std::map<std::string, std::string> options;
};

// The parsed command line. Empty strings and empty optionals mean that an option was not given,
// and run relies on this to leave the chain's defaults alone. The output is set together with the
// exporter, or as the bare OUT that goes with a settings document.
struct chain_options {
    std::string main;
    og_input::e_usage main_usage = og_input::usage_video_audio;
    std::string in, out;
    std::string intro, outro, watermark;
    std::vector<component_arg> video_filters, audio_filters;
    std::optional<component_arg> video_encoder, audio_encoder, video_packetizer, audio_packetizer, exporter;
    std::string output;
    // 0 stands for "not given" and leaves the chain's own pass limit in place; parse stores only 1
    // or 2.
    unsigned passes = 0;
    std::map<std::string, std::string> metadata;
    std::string settings_out, settings, dot, component_dir;
    std::optional<double> stall_time;
    std::optional<double> poll_interval;
    bool force = false;
    bool quiet = false;
};

// "NAME[:k=v,...]".
bool parse_component(const std::string& text, component_arg& out, std::string& error)
{
    // Without a colon, find gives npos and substr returns the whole text, so a bare name is a
    // component without options.
    const auto colon = text.find(':');
    out.name = text.substr(0, colon);
    if (out.name.empty()) {
        error = "chain: no component name in '" + text + "'";
        return false;
    }
    if (colon == std::string::npos)
        return true;
    std::string rest = text.substr(colon + 1);
    // Cuts one pair off the front each turn. For "x:a=1,b=" the first turn takes "a=1" and leaves
    // "b=", and the second stores an empty value for b and ends. A value cannot contain a comma,
    // which always separates pairs. A trailing comma is accepted, but an empty pair between two
    // commas is refused as not k=v.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string pair = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "chain: option '" + pair + "' of " + out.name + " is not k=v";
            return false;
        }
        // The split is at the first equals sign, so a value may contain further ones: "a=b=c" sets
        // a to "b=c".
        out.options[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return true;
}

// Walks the arguments once, then checks the combination. It only tests the form of the command
// line; component names and their options are checked in run, once the descriptions are loaded. On
// false, error holds the message and o may be partly filled.
bool parse(const std::vector<std::string>& args, chain_options& o, std::string& error)
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument and moves the loop index past it. The argument is taken as it
        // stands, even with a leading dash, which is what lets "--out -5" work. Since arg refers
        // to the element itself, it still names the option after the index has moved.
        const auto value = [&](std::string& into) {
            if (i + 1 == args.size()) {
                error = "chain: " + arg + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        // Assigns only after a successful parse, so a failed one leaves the earlier value. A
        // repeated option replaces the component, whereas the filter options below append to a
        // list in the order given.
        const auto component = [&](std::optional<component_arg>& into) {
            std::string text;
            component_arg parsed;
            if (!value(text) || !parse_component(text, parsed, error))
                return false;
            into = parsed;
            return true;
        };
        std::string text;
        if (arg == "--main") {
            if (!value(o.main))
                return false;
        } else if (arg == "--video-only" || arg == "--audio-only") {
            o.main_usage = arg == "--video-only" ? og_input::usage_video : og_input::usage_audio;
        } else if (arg == "--in" || arg == "--out") {
            if (!value(arg == "--in" ? o.in : o.out))
                return false;
        } else if (arg == "--intro" || arg == "--outro" || arg == "--watermark") {
            if (!value(arg == "--intro" ? o.intro : arg == "--outro" ? o.outro : o.watermark))
                return false;
        } else if (arg == "--video-filter" || arg == "--audio-filter") {
            component_arg parsed;
            if (!value(text) || !parse_component(text, parsed, error))
                return false;
            (arg == "--video-filter" ? o.video_filters : o.audio_filters).push_back(parsed);
        } else if (arg == "--video-encoder") {
            if (!component(o.video_encoder))
                return false;
        } else if (arg == "--audio-encoder") {
            if (!component(o.audio_encoder))
                return false;
        } else if (arg == "--video-packetizer") {
            if (!component(o.video_packetizer))
                return false;
        } else if (arg == "--audio-packetizer") {
            if (!component(o.audio_packetizer))
                return false;
        } else if (arg == "--exporter") {
            // The one option with two values: the component first, then OUT. The short-circuit
            // keeps OUT from being read when the component is malformed.
            if (!component(o.exporter) || !value(o.output))
                return false;
        } else if (arg == "--passes") {
            if (!value(text))
                return false;
            if (text != "1" && text != "2") {
                error = "chain: --passes takes 1 or 2, not '" + text + "'";
                return false;
            }
            o.passes = text == "1" ? 1 : 2;
        } else if (arg == "--meta") {
            if (!value(text))
                return false;
            // As with component options, an empty key is refused while an empty value is accepted,
            // and a repeated key keeps its last value.
            const auto equals = text.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "chain: --meta takes k=v, not '" + text + "'";
                return false;
            }
            o.metadata[text.substr(0, equals)] = text.substr(equals + 1);
        } else if (arg == "--settings-out" || arg == "--settings" || arg == "--dot" || arg == "--component-dir") {
            if (!value(arg == "--settings-out" ? o.settings_out
                       : arg == "--settings"   ? o.settings
                       : arg == "--dot"        ? o.dot
                                               : o.component_dir))
                return false;
        } else if (arg == "--stall-time" || arg == "--poll-interval") {
            if (!value(text))
                return false;
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // The whole text has to be a number: "5s" stops at the s and is refused, as is an
            // empty text. Writing the test as a negated comparison also refuses NaN, for which a
            // plain "seconds <= 0" would be false.
            if (end == text.c_str() || *end != '\0' || !(seconds > 0.0)) {
                error = "chain: " + arg + " takes a number of seconds above 0, not '" + text + "'";
                return false;
            }
            (arg == "--stall-time" ? o.stall_time : o.poll_interval) = seconds;
        } else if (arg == "--force") {
            o.force = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (!arg.empty() && arg[0] != '-' && !o.settings.empty()) {
            // A bare word counts only once --settings has been read, so OUT has to come after that
            // option. Elsewhere a bare word is an unknown argument.
            positional.push_back(arg);
        } else {
            error = "chain: unknown argument '" + arg + "'";
            return false;
        }
    }
    if (!o.settings.empty()) {
        // The output of a settings document's job stands alone at the end.
        if (positional.size() > 1 || o.exporter || !o.video_filters.empty() || !o.audio_filters.empty() ||
            o.video_encoder || o.audio_encoder || o.video_packetizer || o.audio_packetizer) {
            error = "chain: with --settings, give the sources and OUT; the components come from the document";
            return false;
        }
        // OUT is optional here. Without it, run builds the chain and can write the document, but
        // does not run it.
        if (!positional.empty())
            o.output = positional.front();
        return true;
    }
    if (o.main.empty()) {
        error = "chain: --main IN is required";
        return false;
    }
    // An exporter is not needed when the chain is only to be written as a settings document.
    if (!o.exporter && o.settings_out.empty()) {
        error = "chain: --exporter NAME OUT is required";
        return false;
    }
    // Runs after the loop, so --passes and --video-encoder may come in either order.
    if (o.passes == 2 && !o.video_encoder) {
        error = "chain: --passes 2 needs a --video-encoder";
        return false;
    }
    return true;
}

// A plain path becomes a file: URL of its absolute path, with '#', '?', '%'
// and spaces escaped so that nothing of the name is taken for a fragment.
std::string source_url(const std::string& given)
{
    // An empty text stays empty, so a source that was not given does not turn into the URL of the
    // current folder. Text that already has a scheme is passed through untouched.
    if (given.empty() || !mxbase::url_scheme(given).empty())
        return given;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(mxbase::fileutil::path_from_utf8(given), ec);
    std::string url = "file://";
    // If the absolute path cannot be worked out, the path is used as given. The error code
    // overload keeps that case from throwing.
    mxbase::url_set_path(url, mxbase::fileutil::path_to_utf8(ec ? mxbase::fileutil::path_from_utf8(given) : absolute));
    return url;
}

// --component-dir, MXENCODE_COMPONENT_DIR, else the descriptions installed
// beside the command; "" leaves the framework's own default.
std::string component_dir(const std::string& given)
{
    if (!given.empty())
        return given;
    const std::string from_env = mxbase::env::get_env("MXENCODE_COMPONENT_DIR");
    if (!from_env.empty())
        return from_env;
    // Climbs one level from the executable's path before descending into
    // share/mxencode/components, so the installed tree can be moved as a whole.
    std::string installed = mxbase::path_appended(mxbase::env::get_executable_path(), "..", "\\");
    for (const char* part : {"share", "mxencode", "components"})
        installed = mxbase::path_appended(installed, part, "\\");
    std::error_code ec;
    // A missing folder, or one that cannot be examined, yields the empty string, and run then
    // leaves the configured path alone.
    return std::filesystem::is_directory(mxbase::fileutil::path_from_utf8(installed), ec) ? installed : "";
}

// The option's value as a property of the constraint's kind; null when the text is no such value.
mxbase::ptr_refcount<const mxcore::property> typed_value(int kind, const std::string& text)
{
    // The standard conversions throw on text that is no number and on values out of range. Both
    // are turned into null here, so the caller has one failure to handle.
    try {
        switch (kind) {
        case mxcore::property::kind_bool:
            if (text == "1" || text == "true")
                return mxbase::make_ref<mxcore::property_bool>(true);
            if (text == "0" || text == "false")
                return mxbase::make_ref<mxcore::property_bool>(false);
            return nullptr;
        case mxcore::property::kind_int: {
            std::size_t used = 0;
            const long long value = std::stoll(text, &used);
            // stoll stops at the first character it cannot use, so "12x" would pass as 12.
            // Comparing the used length, 2 of 3, refuses it.
            return used == text.size() ? mxbase::make_ref<mxcore::property_int>(value) : nullptr;
        }
        case mxcore::property::kind_real: {
            std::size_t used = 0;
            const double value = std::stod(text, &used);
            return used == text.size() ? mxbase::make_ref<mxcore::property_real>(value) : nullptr;
        }
        case mxcore::property::kind_fourcc:
            return mxbase::make_ref<mxcore::property_fourcc>(text);
        default:
            return mxbase::make_ref<mxcore::property_string>(text);
        }
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Holds the descriptions of one component folder and checks command line components against them.
// The descriptions are loaded once in the constructor, and an empty folder name leaves the list
// empty, in which case find matches nothing and check lets well-formed names through.
class component_options {
public:
    explicit component_options(const std::string& dir)
    {
        if (!dir.empty())
            infos_ = mxencode::load_component_info(dir, "");
    }

    // The component's options under their names in its description, each
    // value checked against its option's constraint.
    bool check(component_arg& component, uint32_t type, std::string& error) const
    {
        uint32_t code = 0;
        // The name has to be a valid four-character code even when no description matches it, so a
        // malformed name is reported here and not by the chain builder.
        if (!mxcore::property_fourcc::parse(component.name, code)) {
            error = "'" + component.name + "' is no component subtype";
            return false;
        }
        const mxencode::og_component_info* found = find(component.name, type);
        if (found == nullptr)
            return true; // the chain builder names a component that is not installed
        // Options are collected in a new map because their keys may change. The component is
        // overwritten only after all of them have passed, so a failed check leaves it as it was
        // given.
        std::map<std::string, std::string> named;
        for (const auto& [key, value] : component.options) {
            const auto& options = found->get_config_info();
            // The description is looked up by interface name, so the key typed by the user is
            // converted first. Error messages still quote the key as typed.
            const auto option = options.find(mxencode::og_component_info::config_real_name_to_interface_name(key));
            if (option == options.end()) {
                error = "component " + component.name + " has no option '" + key + "'";
                return false;
            }
            // An option without a constraint is accepted with whatever text it has. Otherwise the
            // text must first convert to the constraint's kind and then satisfy the constraint
            // itself.
            if (const auto& constraint = option->second.constraint) {
                const auto typed = typed_value(constraint->property_kind(), value);
                if (!typed || !constraint->is_valid(typed.get(), 0)) {
                    std::string reason;
                    // Only a converted value can be put to the constraint for a reason. When
                    // conversion failed there is no object to ask, and the message ends after the
                    // refused value.
                    if (typed)
                        constraint->invalid_reason(typed.get(), reason, 0);
                    error = "option '" + key + "' of " + component.name + " refuses '" + value + "'" +
                            (reason.empty() ? "" : ": " + reason);
                    return false;
                }
            }
            named[option->second.name] = value;
        }
        component.options = named;
        return true;
    }

    // Here the option is the name used in the description, with no conversion. An unknown
    // component simply has no option.
    bool has_option(const std::string& name, uint32_t type, const std::string& option) const
    {
        const mxencode::og_component_info* found = find(name, type);
        return found != nullptr && found->get_config_info().count(option) != 0;
    }

private:
    const mxencode::og_component_info* find(const std::string& name, uint32_t type) const
    {
        // Both subtype and type have to match, because the same subtype code may be used by
        // components of different types.
        uint32_t code = 0;
        if (!mxcore::property_fourcc::parse(name, code))
            return nullptr;
        // The first in folder order, as the chain builder takes it.
        for (const auto& info : infos_)
            if (info->get_alias().get_value() == code && info->get_type().get_value() == type)
                return info.get();
        return nullptr;
    }

    std::vector<mxbase::ptr_refcount<mxencode::og_component_info>> infos_;
};

// Copies the options, so the argument can be changed afterwards without touching the component.
mxbase::ptr_refcount<mxencode::og_component> made(const component_arg& arg)
{
    auto component = mxbase::make_ref<mxencode::og_component>(arg.name);
    component->options = arg.options;
    return component;
}

// The progress the run reports, read by the bar's thread.
class chain_progress : public mxcore::progress_callback {
public:
    void set_fraction(float fraction) override
    {
        // Stored in an atomic because the bar's thread reads it while the run is writing. The base
        // class is still called, so its own handling of the value is kept.
        fraction_.store(fraction);
        progress_callback::set_fraction(fraction);
    }
    void set_multipass_pass(uint32_t pass) override
    {
        pass_.store(pass);
        // Each pass counts from 0 again, so without this the bar would show the end of the
        // previous pass under the new pass number.
        fraction_.store(0.0f);
        progress_callback::set_multipass_pass(pass);
    }
    double fraction() const { return fraction_.load(); }
    uint32_t pass() const { return pass_.load(); }

private:
    std::atomic<float> fraction_{0.0f};
    // Starts at 1, so a run that never reports a pass is still shown and summed up as one pass.
    std::atomic<uint32_t> pass_{1};
};

// The same sources in two forms: opened inputs for a chain built from the command line, and plain
// URLs for one built from a settings document.
struct sources {
    mxencode::og_chain::input_list inputs;
    mxencode::og_settings_urls urls;
};

// Every source as an input; false with `error` set when one is not accepted.
bool make_inputs(const mxencode::og_chain& chain, const chain_options& o, sources& out, std::string& error)
{
    // Opens one source and appends it. The in and out points apply to the main source only; intro,
    // outro and watermark are created without them.
    const auto one = [&](const std::string& given, og_input::e_usage usage, bool with_points) {
        const std::string url = source_url(given);
        mxbase::ptr_refcount<og_input> input;
        // One colon in either point is enough to hand both over as text. With --in 10 and --out
        // 00:00:20, the 10 is passed as text too, not as a number of seconds.
        const bool timecodes = o.in.find(':') != std::string::npos || o.out.find(':') != std::string::npos;
        if (!with_points || (o.in.empty() && o.out.empty())) {
            input = chain.create_input(url, usage);
        } else if (timecodes) {
            input = chain.create_input(url, usage, o.in, o.out);
        } else {
            const auto seconds = [](const std::string& text, og_input::e_whence& whence) {
                // A leading dash means counting from the end, and the sign is then dropped: "-5"
                // becomes 5.0 with whence_end, "5" becomes 5.0 with whence_start. A point that was
                // not given becomes 0 from the start.
                whence = !text.empty() && text[0] == '-' ? og_input::whence_end : og_input::whence_start;
                return text.empty() ? 0.0 : std::abs(mxbase::conv::string_to_double(text));
            };
            og_input::e_whence in_whence, out_whence;
            const double in = seconds(o.in, in_whence), out = seconds(o.out, out_whence);
            input = chain.create_input(url, usage, in, out, in_whence, out_whence);
        }
        if (!input) {
            // Sources may be URLs with credentials, so the password is removed before the text is
            // printed.
            error = "no importer accepts '" + mxbase::url_without_password(given) + "'";
            return false;
        }
        out.inputs.push_back(input);
        return true;
    };
    // The URLs are filled in for both kinds of job, before the early return, because the exporter
    // and the overwrite check in run read the destination from here.
    out.urls.source = source_url(o.main);
    out.urls.intro = source_url(o.intro);
    out.urls.outro = source_url(o.outro);
    out.urls.watermark = source_url(o.watermark);
    out.urls.destination = source_url(o.output);
    if (!o.settings.empty())
        return true; // the document's job preflights its own sources
    // The order here is the order of the input list: main, intro, outro, watermark. The chain of
    // conditions stops at the first source that is refused, so error names that one.
    return one(o.main, o.main_usage, true) && (o.intro.empty() || one(o.intro, og_input::usage_intro, false)) &&
           (o.outro.empty() || one(o.outro, og_input::usage_outro, false)) &&
           (o.watermark.empty() || one(o.watermark, og_input::usage_watermark, false));
}

// Prepares the configuration and sources, builds a chain description from options or from a
// document, writes the document if asked, and runs the chain if there is an OUT. Expected failures
// are printed here and give exit_failed; exceptions are left to run_chain.
int run(chain_options& o)
{
    trace_routing traces(false);
    const std::string dir = component_dir(o.component_dir);
    KX::CM::sys_conf& conf = KX::CM::sys_conf::instance();
    // Set before the chain is created and the component manager is asked for its components, so
    // that both find the chosen folder in the configuration.
    if (!dir.empty())
        conf.set_value("common.component-path", dir);
    mxencode::og_chain chain;
    const auto load_errors = KX::CM::RComponentManager::getDefault()->getLoadErrors();
    // Load errors matter only when nothing at all was loaded. The first one is then shown as the
    // likely cause, or the folder's name if there is none.
    if (KX::CM::RComponentManager::getDefault()->getComponents().empty()) {
        print_error(load_errors.empty() ? "no components in '" + conf.get_value("common.component-path", "") + "'"
                                        : std::string(load_errors.front()));
        return exit_failed;
    }
    // Reads the path back from the configuration, so descriptions are also loaded when the folder
    // was not chosen here but is the framework's default.
    const component_options described(conf.get_value("common.component-path", ""));

    // Starts from the chain's own limits and changes only what was given on the command line. The
    // poll interval also sets how often the reporter runs.
    mxencode::og_run_limits limits = chain.get_run_limits();
    if (o.stall_time)
        limits.stall_time = *o.stall_time;
    if (o.poll_interval)
        limits.poll_interval = limits.reporter_interval = *o.poll_interval;
    if (o.passes != 0)
        limits.max_passes = o.passes;
    chain.set_run_limits(limits);

    sources given;
    std::string error;
    if (!make_inputs(chain, o, given, error)) {
        print_error(error);
        return exit_failed;
    }

    KX::RPtr<KX::CM::Sys::RComponentChainDescription> description;
    std::string document;
    if (!o.settings.empty()) {
        description = chain.build_CCD_from_v5_xml(mxbase::fileutil::get_file_content(o.settings), o.settings, given.urls);
        // The document is generated again from the description, so --settings-out together with
        // --settings writes the job as it was built, not a copy of the file read.
        document = mxencode::og_chain::v5_xml_of_CCD(*description);
    } else {
        mxencode::og_chain::component_list video_filters, audio_filters;
        // Returns null both for a component that was not given and for one that was refused. Only
        // the text in error tells the two apart, which is why it is tested once after all of them
        // have been checked.
        const auto checked = [&](std::optional<component_arg>& arg, uint32_t type) -> mxbase::ptr_refcount<mxencode::og_component> {
            if (!arg)
                return nullptr;
            if (!described.check(*arg, type, error))
                return nullptr;
            return made(*arg);
        };
        // Video and audio filters have the same component type, so one loop serves both lists. A
        // bad filter ends the command at once, and the order of the filters is kept.
        for (auto [list, into] : {std::pair{&o.video_filters, &video_filters}, std::pair{&o.audio_filters, &audio_filters}})
            for (auto& filter : *list) {
                if (!described.check(filter, mxcore::fourcc_code("conv"), error)) {
                    print_error(error);
                    return exit_failed;
                }
                into->push_back(made(filter));
            }
        auto video_encoder = checked(o.video_encoder, mxcore::fourcc_code("cmpr"));
        // Two passes are asked of an encoder that has the option; others
        // register their analysis themselves.
        if (video_encoder && o.passes == 2 && video_encoder->options.count("passes") == 0 &&
            described.has_option(video_encoder->name, mxcore::fourcc_code("cmpr"), "passes"))
            video_encoder->options["passes"] = "2";
        // Checked even if the video encoder was refused. When several components are wrong, the
        // last message written is the one printed.
        auto audio_encoder = checked(o.audio_encoder, mxcore::fourcc_code("cmpr"));
        auto video_packetizer = checked(o.video_packetizer, mxcore::fourcc_code("pckt"));
        auto audio_packetizer = checked(o.audio_packetizer, mxcore::fourcc_code("pckt"));
        mxbase::ptr_refcount<mxencode::og_exporter> exporter;
        if (o.exporter && described.check(*o.exporter, mxcore::fourcc_code("expt"), error)) {
            exporter = mxbase::make_ref<mxencode::og_exporter>(o.exporter->name, given.urls.destination);
            exporter->options = o.exporter->options;
        }
        // A successful check never clears or sets error, so any text found here comes from one of
        // the checks above.
        if (!error.empty()) {
            print_error(error);
            return exit_failed;
        }
        // Works with a null exporter too, which is the case when only the document is wanted. With
        // an exporter, the document and the chain are both built from the same parts.
        if (!o.settings_out.empty())
            document = chain.build_v5_xml(o.metadata, given.inputs, video_filters, audio_filters, video_encoder,
                                          audio_encoder, video_packetizer, audio_packetizer, exporter);
        if (exporter)
            description = chain.build_CCD(o.metadata, given.inputs, video_filters, audio_filters, video_encoder,
                                          audio_encoder, video_packetizer, audio_packetizer, exporter);
    }
    if (!o.settings_out.empty() && !write_output_file(o.settings_out, document, o.force, "the settings document"))
        return exit_failed;
    // Also protects the run below from a null description: without an exporter none was built, but
    // then parse has left the output empty and the command ends here.
    if (o.output.empty())
        return exit_done;

    // Only a file: destination can be looked up on disk. For other schemes the target stays empty
    // and no check for an existing output is made.
    const std::string target = mxbase::url_scheme(given.urls.destination) == "file"
                                   ? mxbase::url_path(given.urls.destination)
                                   : std::string();
    if (!target.empty() && something_at(target) && !o.force) {
        print_error("OUT '" + o.output + "' exists (use --force to overwrite it)");
        return exit_failed;
    }
    // The progress object and start time are declared before the bar, because its callback holds
    // references to both. Locals are destroyed in reverse order, so the bar goes first.
    chain_progress progress;
    const auto started = std::chrono::steady_clock::now();
    progress_bar bar(
        [&] {
            progress_state state;
            state.fraction = progress.fraction();
            state.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            state.stage = mxbase::string_with_format("pass %u", progress.pass());
            return state;
        },
        !o.quiet, nullptr);
    mxencode::og_chain::movie_infos result;
    try {
        result = chain.run_CCD(description, 0, 0, &progress, o.dot);
    } catch (...) {
        // The bar is closed before the exception travels on, so that run_chain prints the error
        // after the bar has ended. The rethrow keeps the original exception type for its handlers.
        bar.finish(false);
        throw;
    }
    bar.finish(true);
    if (!o.quiet) {
        double seconds = 0.0;
        std::size_t tracks = 0;
        // Exporters without info are skipped. The duration is the longest of them and the tracks
        // are added up: 10 and 12 seconds with 2 tracks each are reported as 12 seconds and 4
        // tracks.
        for (const auto& info : result.exporter_infos)
            if (info) {
                seconds = std::max(seconds, info->getDuration());
                tracks += info->getTracks().size();
            }
        // The number of the last pass reported, which is also the number of passes when they are
        // counted from 1.
        const uint32_t passes = progress.pass();
        std::printf("wrote %s: %g seconds, %zu tracks, in %u pass%s\n", mxbase::url_without_password(o.output).c_str(),
                    seconds, tracks, passes, passes == 1 ? "" : "es");
    }
    return exit_done;
}

} // namespace

// Turns the outcome into an exit code: exit_usage for a malformed command line, exit_failed for a
// failure during the run, exit_done for success or help. The stock components are registered
// first, so they are available before run creates the chain.
int run_chain(const std::vector<std::string>& args)
{
#if defined(MXENCODE_STOCK_COMPONENTS)
    // The components the shipped descriptions name, from their module in the
    // plugin folder; a description never names code to load. Without the
    // module a description naming them fails as one naming no component.
    std::string absent;
    // A null entry means the module could not be used, and the command carries on without it. The
    // exported function must take no arguments and return nothing, as the cast cannot check that.
    if (void* entry = mxcore::plugin_module_symbol("mxencode-components", "mxencode_register_components", absent))
        reinterpret_cast<void (*)()>(entry)();
#endif
    // Help is given only when it is the sole argument. Next to others, --help reaches parse and is
    // refused as unknown unless it stands where a value is expected.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(command_help("chain"), stdout);
        return exit_done;
    }
    chain_options options;
    std::string error;
    if (!parse(args, options, error)) {
        print_error(error);
        return exit_usage;
    }
    // Library errors are caught by their own type, which provides message, and standard exceptions
    // through what. Both paths fall through to the same failure code.
    try {
        return run(options);
    } catch (const mxbase::es::error& e) {
        print_error(e.message());
    } catch (const std::exception& e) {
        print_error(e.what());
    }
    return exit_failed;
}

} // namespace mxencode_tool
