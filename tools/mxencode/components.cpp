// mxencode components: the legacy component descriptions as the library
// loads them, or the documentation of their options as RELAX NG, XML Schema
// or HTML fragments.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "mxbase/file.h"
#include "mxbase/path.h"
#include "mxcore/xml.h"
#include "mxencode/constraint_enum.h"
#include "mxencode/og_component_info.h"

namespace mxencode_tool {

namespace {

// The value none means that no schema was asked for, and run_components then prints the
// descriptions as plain text.
enum class schema { none, rng, xsd, html };

struct components_options {
    std::string dir;
    std::string filter;
    schema format = schema::none;
};

// Arguments may come in any order, and a repeated --dir or --filter replaces the earlier value.
// The word after either one is taken as its value whatever it looks like: "--dir --rng" names a
// folder "--rng" and selects no format.
bool parse(const std::vector<std::string>& args, components_options& out, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--dir" || arg == "--filter") {
            if (i + 1 == args.size()) {
                error = "components: " + arg + " needs a value";
                return false;
            }
            (arg == "--dir" ? out.dir : out.filter) = args[++i];
        } else if (arg == "--rng" || arg == "--xsd" || arg == "--html") {
            // Refuses any second format, even the same one again, so "--rng --rng" fails as "--rng
            // --xsd" does.
            if (out.format != schema::none) {
                error = "components: give one of --rng, --xsd and --html";
                return false;
            }
            out.format = arg == "--rng" ? schema::rng : arg == "--xsd" ? schema::xsd : schema::html;
        } else {
            error = "components: unknown argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

// --dir, MXENCODE_COMPONENT_DIR, the descriptions installed beside the
// command (bin/../share/mxencode/components), else the legacy framework's
// default: the "component" folder beside the command's folder.
std::string component_dir(const std::string& given)
{
    if (!given.empty())
        return given;
    const std::string from_env = mxbase::env::get_env("MXENCODE_COMPONENT_DIR");
    if (!from_env.empty())
        return from_env;
    const std::string base = mxbase::path_appended(mxbase::env::get_executable_path(), "..", "\\");
    const std::string installed =
        mxbase::path_appended(mxbase::path_appended(mxbase::path_appended(base, "share", "\\"), "mxencode", "\\"),
                              "components", "\\");
    // With the error code overload, a path that cannot be examined counts as no folder and the
    // search goes on, where the other overload would throw.
    std::error_code ec;
    if (std::filesystem::is_directory(mxbase::fileutil::path_from_utf8(installed), ec))
        return installed;
    // The last resort is returned without a check that it exists, as are the two explicit choices
    // above; only the installed folder is probed.
    return mxbase::path_appended(base, "component", "\\");
}

// Null when the constraint is of another class. The result points into `c` and lives no longer
// than it does.
template <class Enum>
const Enum* as_enum(const mxcore::constraint& c)
{
    return dynamic_cast<const Enum*>(&c);
}

// The schema of constraints other than enumerations.
void write_plain_schema(const mxcore::constraint& c, schema format, mxcore::xml::writer& w)
{
    const char* rng_type = "string";
    const char* xsd_type = "xs:string";
    std::string min, max;
    if (const auto* r = dynamic_cast<const mxcore::constraint_range_int*>(&c)) {
        rng_type = "long";
        xsd_type = "xs:long";
        // An open end becomes an empty string, which the loops below skip. A range with a minimum
        // of 1 and no maximum thus gives one minInclusive of 1 and no maxInclusive.
        min = r->get_min() ? r->get_min()->to_string() : "";
        max = r->get_max() ? r->get_max()->to_string() : "";
    } else if (const auto* r = dynamic_cast<const mxcore::constraint_range_real*>(&c)) {
        rng_type = "double";
        xsd_type = "xs:double";
        min = r->get_min() ? r->get_min()->to_string() : "";
        max = r->get_max() ? r->get_max()->to_string() : "";
    } else if (c.kind() == mxcore::constraint::kind_bool) {
        rng_type = "boolean";
        xsd_type = "xs:boolean";
    }
    if (format == schema::rng) {
        w.start_element("data");
        w.attribute("type", rng_type);
        for (const auto& [name, value] : {std::pair{"minInclusive", min}, std::pair{"maxInclusive", max}}) {
            if (value.empty())
                continue;
            w.start_element("param");
            w.attribute("name", name);
            w.text(value);
            w.end_element();
        }
        w.end_element();
    } else if (format == schema::xsd) {
        w.start_element("xs:simpleType");
        w.start_element("xs:restriction");
        w.attribute("base", xsd_type);
        for (const auto& [name, value] : {std::pair{"xs:minInclusive", min}, std::pair{"xs:maxInclusive", max}}) {
            if (value.empty())
                continue;
            w.start_element(name);
            w.attribute("value", value);
            w.end_element();
        }
        w.end_element();
        w.end_element();
    } else {
        // Only html gets here, since run_components builds no document for none. It takes the
        // constraint's own description in place of a type and bounds.
        std::string text;
        c.describe(text);
        w.text(text);
    }
}

// The result tells whether the constraint was an Enum, and so whether anything was written. The
// caller relies on it to try one class after another.
template <class Enum>
bool write_enum_schema(const mxcore::constraint& c, schema format, mxcore::xml::writer& w)
{
    const Enum* e = as_enum<Enum>(c);
    if (e == nullptr)
        return false;
    // Needed by the HTML call only, and new for each constraint, so no names carry over from one
    // option to the next.
    std::set<std::string> names;
    if (format == schema::rng)
        e->to_rng(w);
    else if (format == schema::xsd)
        e->to_xsd(w);
    else
        e->to_documentation_html_xmlrpc(w, names);
    return true;
}

// Builds the whole document in memory and returns it as text: one component element for each
// description, with its options nested inside and each option's schema inside that. Every
// start_element needs its end_element on all paths, or the elements after it would nest one level
// too deep.
std::string schema_document(const std::vector<mxbase::ptr_refcount<mxencode::og_component_info>>& infos, schema format)
{
    using mxencode::og_component_info;
    mxcore::xml::writer w;
    w.start_document("1.0", "UTF-8");
    w.set_indent(true, "    ");
    w.start_element("components");
    for (const auto& info : infos) {
        w.start_element("component");
        w.attribute("name", info->get_name());
        w.attribute("alias", info->get_alias().to_string());
        w.attribute("type", og_component_info::component_type_c_str(info->get_type()));
        w.attribute("media", og_component_info::media_type_c_str(info->get_media_type()));
        for (const auto& [key, option] : info->get_config_info()) {
            w.start_element("option");
            w.attribute("name", key);
            w.attribute("id", option.name);
            w.attribute("title", option.title);
            // Attributes have to be written before the constraint's schema, which adds child
            // content to the option element. An option without a default gets no attribute at all,
            // which keeps it distinct from one whose default is an empty string.
            if (option.default_value)
                w.attribute("default", option.default_value->to_string());
            // The chain stops at the first writer that accepts the constraint: string enumeration,
            // then integer enumeration, then the plain form for what is left. An option without a
            // constraint stops at the first test and gets no schema.
            if (option.constraint &&
                !write_enum_schema<mxcore::constraint_enum_string>(*option.constraint, format, w) &&
                !write_enum_schema<mxcore::constraint_enum_int>(*option.constraint, format, w))
                write_plain_schema(*option.constraint, format, w);
            w.end_element();
        }
        w.end_element();
    }
    w.end_element();
    return w.end_document();
}

} // namespace

// A bad argument ends the command with exit_usage before a component is loaded. Otherwise the same
// loaded list feeds either the schema document or the text listing.
int run_components(const std::vector<std::string>& args)
{
    components_options options;
    std::string error;
    if (!parse(args, options, error)) {
        print_error(error);
        return exit_usage;
    }
    const auto infos = mxencode::load_component_info(component_dir(options.dir), options.filter);
    if (options.format != schema::none) {
        std::fputs(schema_document(infos, options.format).c_str(), stdout);
        return exit_done;
    }
    for (std::size_t i = 0; i < infos.size(); ++i) {
        // The blank line goes between descriptions, so there is none before the first or after the
        // last.
        if (i > 0)
            std::fputs("\n", stdout);
        std::fputs(infos[i]->print_text().c_str(), stdout);
    }
    return exit_done;
}

} // namespace mxencode_tool
