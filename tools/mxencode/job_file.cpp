/*
 * Turns a job description into the text of a job file and back. Writing builds one property set
 * and puts the format line in front of it. Reading runs in stages: the bytes, the format line, the
 * parse of the rest, then the entry checks that fill the description; the first stage that fails
 * sets the error text and ends the read. The reader refuses entries it does not know, so both
 * directions must agree on the set's keys. Making plugin URLs absolute is a separate step on an
 * encoded graph, which neither direction calls.
 */
#include "job_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mxbase/file.h"
#include "mxbase/url.h"
#include "mxcore/names.h"
#include "mxcore/properties_text.h"
#include "mxcore/property.h"

namespace mxencode_tool {

namespace {

// Writer and reader share these keys. A new entry needs its key here and in the known table, a
// check in check_entries and a line in job_text; an entry that is written but not in the table
// makes the reader refuse the job.
const char* const key_changes = "changes";
const char* const key_controller = "controller";
const char* const key_duration = "duration";
const char* const key_graph = "graph";
const char* const key_loop = "loop";
const char* const key_max_memory = "max-memory";
const char* const key_stall_time = "stall-time";
const char* const key_start = "start";
const char* const key_change_time = "time";
const char* const key_change_key = "key";
const char* const key_change_value = "value";

// The longest stall time a job may ask for: a year, as on the command line.
constexpr double longest_stall_time = 365.0 * 24 * 3600;

// The file's bytes; false with `error` set when it cannot be read or is not
// a regular file of a job's size (a FIFO or a device would never end).
bool file_bytes(const std::string& file, std::string& bytes, std::string& error)
{
    // The kind of file is tested before the stream is opened, since merely opening a FIFO can
    // block. status follows symbolic links, so a link to a regular file is accepted.
    const auto path = mxbase::fileutil::path_from_utf8(file);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        error = "cannot read the job '" + file + "': " + ec.message();
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = "cannot read the job '" + file + "': it is a folder";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot read the job '" + file + "': not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the job '" + file + "': " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    // The last read usually comes up short and fails, yet gcount still tells how much arrived, so
    // the loop must test both. A file of 70000 bytes gives 65536 and then 4464. The limit is
    // tested after each chunk, so at most one chunk beyond it is held, and a file of exactly the
    // limit passes.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, std::size_t(in.gcount()));
        if (bytes.size() > job_file_max_size) {
            error = "cannot read the job '" + file + "': larger than " + std::to_string(job_file_max_size >> 20) +
                    " MiB";
            return false;
        }
    }
    // Reaching the end sets only the eof and fail bits; bad means a real read error, so a file cut
    // short by one is not taken as whole.
    if (in.bad()) {
        error = "cannot read the job '" + file + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Null both for a missing key and for a property of another type, which is why the messages below
// say "missing or not". No conversion between number types is made. The pointer is borrowed from
// the set and must not outlive it.
template <class T>
const T* typed(const mxcore::properties& set, const char* key)
{
    return dynamic_cast<const T*>(set[key].get());
}

// Why the job's set is unusable; "" when every entry is there and right.
std::string check_entries(const mxcore::properties& set, job_description& job)
{
    // Unknown entries are refused first, so a misspelled key is reported by its own name and not
    // as the absence of the right one.
    static const char* const known[] = {key_changes, key_controller, key_duration, key_graph,
                                        key_loop,    key_max_memory, key_stall_time, key_start};
    for (const auto& [key, value] : set) {
        bool is_known = false;
        for (const char* k : known)
            is_known = is_known || key == k;
        if (!is_known)
            return "unknown entry \"" + key + "\"";
    }
    const auto* graph = typed<mxcore::properties>(set, key_graph);
    if (!graph)
        return "\"graph\" is missing or not a set";
    const auto* controller = typed<mxcore::property_string>(set, key_controller);
    if (!controller)
        return "\"controller\" is missing or not a string";
    const std::vector<std::string> controllers = run_controller_names();
    if (std::find(controllers.begin(), controllers.end(), controller->get_value()) == controllers.end()) {
        std::string names;
        for (const auto& name : controllers)
            names += (names.empty() ? "" : ", ") + name;
        return "\"controller\": unknown run controller '" + controller->get_value() + "' (known: " + names + ")";
    }
    const auto* memory = typed<mxcore::property_int>(set, key_max_memory);
    if (!memory)
        return "\"max-memory\" is missing or not a whole number";
    // Tested while the number is still signed: the cast to uint64_t further down would turn -1
    // into 18446744073709551615.
    if (memory->get_value() < 0)
        return "\"max-memory\": " + std::to_string(memory->get_value()) + " is not a byte count";
    const auto* stall = typed<mxcore::property_real>(set, key_stall_time);
    if (!stall)
        return "\"stall-time\" is missing or not a real number";
    // Stated as the negation of the valid range so that NaN, for which each comparison is false,
    // is refused too. The tests of "start", "duration" and the change times below have the same
    // form for the same reason.
    if (!(stall->get_value() > 0.0 && stall->get_value() <= longest_stall_time))
        return "\"stall-time\": not a number of seconds above 0 and at most a year";
    const auto* start = typed<mxcore::property_real>(set, key_start);
    const auto* duration = typed<mxcore::property_real>(set, key_duration);
    const auto* loop = typed<mxcore::property_bool>(set, key_loop);
    const auto* changes = typed<mxcore::property_list>(set, key_changes);
    if (!start)
        return "\"start\" is missing or not a real number";
    if (!duration)
        return "\"duration\" is missing or not a real number";
    if (!loop)
        return "\"loop\" is missing or not a bool";
    if (!changes)
        return "\"changes\" is missing or not a list";
    if (!(start->get_value() >= 0.0 && start->get_value() <= longest_stall_time))
        return "\"start\": not a number of seconds, 0 or more";
    // Infinity passes here on purpose: it is the default duration and means no end. Together with
    // a loop it is refused next, as the end to start again from would never come.
    if (!(duration->get_value() > 0.0))
        return "\"duration\": not a number of seconds above 0 (inf: to the end)";
    if (loop->get_value() && std::isinf(duration->get_value()))
        return "\"loop\": a loop needs a \"duration\" (how long the output is)";
    // Cleared first, so that a description used before does not keep its old changes. Changes are
    // stored while later checks can still fail, so the description counts only when the returned
    // text is empty.
    job.changes.clear();
    std::size_t index = 0;
    for (const auto& item : *changes) {
        // An item that is no set leaves all four pointers null, so the single test below covers a
        // wrong item, a missing key and a wrong type. Entries are numbered from 0 in the messages.
        const auto* entry = dynamic_cast<const mxcore::properties*>(item.get());
        const auto* time = entry ? typed<mxcore::property_real>(*entry, key_change_time) : nullptr;
        const auto* key = entry ? typed<mxcore::property_string>(*entry, key_change_key) : nullptr;
        const auto* value = entry ? typed<mxcore::property_string>(*entry, key_change_value) : nullptr;
        const std::string which = "\"changes\" entry " + std::to_string(index++);
        if (!time || !key || !value)
            return which + ": not a set of \"time\" (real), \"key\" and \"value\" (strings)";
        if (!(time->get_value() >= 0.0 && time->get_value() <= longest_stall_time))
            return which + ": \"time\" is not a number of seconds, 0 or more";
        play_change change;
        std::string why;
        if (!parse_play_change_value(time->get_value(), key->get_value(), value->get_value(), change, why))
            return which + ": " + why;
        job.changes.push_back(change);
    }
    // The window and the changes go into the job before the controller test, because plays_part
    // reads the job's own fields and not the set.
    job.start = start->get_value();
    job.duration = duration->get_value();
    job.loop = loop->get_value();
    if (job.plays_part() && controller->get_value() == push_controller_name)
        return std::string("\"controller\": push does not run a play window or changes (use ") +
               prop_change_controller_name + ")";

    job.graph = *graph;
    job.controller = controller->get_value();
    job.max_memory = uint64_t(memory->get_value());
    job.stall_time = stall->get_value();
    return std::string();
}

} // namespace

// True as soon as one field differs from its default: a duration of 10 is enough, while start 0,
// duration infinity, no loop and no changes give false. The defaults in job_description must stay
// in step with this test.
bool job_description::plays_part() const
{
    return start != 0.0 || !std::isinf(duration) || loop || !changes.empty();
}

std::string job_text(const job_description& job)
{
    mxcore::property_list changes;
    // The order of the changes is kept, and each becomes a set with the three keys that
    // check_entries asks for.
    for (const play_change& change : job.changes)
        changes.push_back(new mxcore::properties{{key_change_key, new mxcore::property_string(change.key)},
                                                 {key_change_time, new mxcore::property_real(change.time)},
                                                 {key_change_value, new mxcore::property_string(change.value)}});
    mxcore::properties set;
    set.set(key_changes, new mxcore::property_list(changes));
    set.set(key_controller, new mxcore::property_string(job.controller));
    set.set(key_duration, new mxcore::property_real(job.duration));
    set.set(key_graph, new mxcore::properties(job.graph));
    set.set(key_loop, new mxcore::property_bool(job.loop));
    set.set(key_max_memory, new mxcore::property_int(int64_t(job.max_memory)));
    set.set(key_stall_time, new mxcore::property_real(job.stall_time));
    set.set(key_start, new mxcore::property_real(job.start));
    std::string text = std::string(job_format_line) + "\n" + mxcore::write_properties_text(set);
    // The text holds at least the format line, so back() has a character to look at.
    if (text.back() != '\n')
        text += '\n';
    return text;
}

bool read_job_file(const std::string& file, job_description& job, std::string& error)
{
    std::string bytes;
    if (!file_bytes(file, bytes, error))
        return false;
    // Without a newline the position is npos, and substr then takes the whole file as the first
    // line. An empty file thus has an empty first line and is reported as not a job.
    const std::size_t end_of_line = bytes.find('\n');
    const std::string first_line = bytes.substr(0, end_of_line);
    const std::string format_name = "mxencode-job ";
    if (first_line != job_format_line) {
        // Tells a job of another version from a file that is no job: "mxencode-job 2" matches the
        // 13 characters of the name and is reported as version '2'. compare clips to the length of
        // a shorter line, so such a line simply does not match.
        if (first_line.compare(0, format_name.size(), format_name) == 0)
            error = "job '" + file + "': version '" + first_line.substr(format_name.size()) +
                    "' is not supported (this mxencode reads version 1)";
        else
            error = "'" + file + "' is not a job (its first line is not \"" + job_format_line + "\")";
        return false;
    }
    // A file that is the format line alone gives an empty body, which still goes through the
    // parser and the entry checks.
    const std::string body = end_of_line == std::string::npos ? std::string() : bytes.substr(end_of_line + 1);
    mxcore::properties set;
    mxcore::properties_text_error text_error;
    if (!mxcore::read_properties_text(body, set, text_error)) {
        // Lines count in the file, the format line included.
        error = "job '" + file + "': line " + std::to_string(text_error.line + 1) + ", column " +
                std::to_string(text_error.column) + ": " + text_error.message;
        return false;
    }
    if (const std::string why = check_entries(set, job); !why.empty()) {
        error = "job '" + file + "': " + why;
        return false;
    }
    return true;
}

// Works on copies and leaves the argument as it was. A graph whose "plugins" is missing or not a
// list comes back unchanged.
mxcore::properties with_absolute_urls(const mxcore::properties& encoded)
{
    mxcore::properties result = encoded;
    const auto* plugins = dynamic_cast<const mxcore::property_list*>(encoded["plugins"].get());
    if (!plugins)
        return result;
    mxcore::property_list rewritten;
    for (const auto& item : *plugins) {
        const auto* entry = dynamic_cast<const mxcore::properties*>(item.get());
        const auto* config =
            entry ? dynamic_cast<const mxcore::properties*>((*entry)["configuration"].get()) : nullptr;
        const auto* url = config ? dynamic_cast<const mxcore::property_string*>(
                                       (*config)[mxcore::names::url].get())
                                 : nullptr;
        // An item that is not a set, or has no configuration, no string URL, an empty URL or a URL
        // with a scheme, is passed on as it is. The list keeps its length and order.
        if (!url || url->get_value().empty() || !mxbase::url_scheme(url->get_value()).empty()) {
            rewritten.push_back(item);
            continue;
        }
        std::error_code ec;
        // Resolved against the current folder, so this must run while that is still the folder the
        // paths were given for. In /work, "../in/a.mov" becomes "/in/a.mov". The dots are removed
        // by text alone, without looking at symbolic links. If absolute fails, the URL stays as
        // given.
        const auto absolute =
            std::filesystem::absolute(mxbase::fileutil::path_from_utf8(url->get_value()), ec).lexically_normal();
        // The configuration and its entry are reached through const pointers into the argument, so
        // each level is copied, changed and wrapped anew.
        mxcore::properties new_config = *config;
        if (!ec)
            new_config.set(mxcore::names::url,
                           new mxcore::property_string(mxbase::fileutil::path_to_utf8(absolute)));
        mxcore::properties new_entry = *entry;
        new_entry.set("configuration", new mxcore::properties(new_config));
        rewritten.push_back(new mxcore::properties(new_entry));
    }
    result.set("plugins", new mxcore::property_list(rewritten));
    return result;
}

} // namespace mxencode_tool
