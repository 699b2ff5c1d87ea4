/*
 * Routes three kinds of diagnostic output (reports, debug prints and traces) to replaceable sinks,
 * falling back to stderr, or stdout for traces, when no sink is installed. A printf-style call
 * formats its message, takes a snapshot of the current sink and calls it with no holder lock held.
 * Debug prints must first pass a channel filter, which is read from the environment on first need
 * or set by the program. A report_capture swaps in sinks that append to vectors it shares with
 * them, and puts the previous sinks back when it is destroyed.
 */
#include "mxcore/report.h"

#include "mxbase/file.h"

#include "mxbase/string.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace mxcore {

namespace {

// Sinks are swapped under a lock but called outside it, through a shared
// snapshot: a sink may report itself, and a sink replaced while a report runs
// on another thread stays alive until that report is done.
template <class Sink>
class sink_holder {
public:
    std::shared_ptr<const Sink> current() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sink_;
    }
    // An empty sink is stored as a null pointer, not as a pointer to an empty function, so users
    // of current() need a single null test before the call. The previous sink is returned as a
    // copy, because a report on another thread may still be running through the shared one.
    Sink exchange(Sink sink)
    {
        // Built before the lock is taken, so a failed allocation leaves the installed sink in
        // place.
        auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<const Sink> previous = std::move(sink_);
        sink_ = std::move(next);
        return previous ? *previous : Sink();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Sink> sink_;
};

// The holder is a function-local static, built on first use, so a report made during the static
// initialisation of another source file still finds it ready.
sink_holder<report_sink>& report_sinks()
{
    static sink_holder<report_sink> holder;
    return holder;
}

sink_holder<ds::debug_sink>& debug_sinks()
{
    static sink_holder<ds::debug_sink> holder;
    return holder;
}

sink_holder<trace_sink>& trace_sinks()
{
    static sink_holder<trace_sink> holder;
    return holder;
}

// One write per line, so lines of concurrent threads do not interleave.
void write_line(const std::string& line, std::FILE* stream)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    // Flushed at once, so a line does not sit in the stream's buffer if the process dies right
    // after it.
    std::fflush(stream);
}

void write_stderr(const std::string& line) { write_line(line, stderr); }

// The channel filter: prefixes, or everything.
class channel_filter {
public:
    // Channels ending in ":error" pass before the list is even looked at, so no setting can
    // silence them. Other channels need a matching prefix, compared case-sensitively: with the
    // list "net,RTC:" the channel "RTC:debug" passes and "rtc:debug" does not.
    bool enabled(std::string_view channel)
    {
        constexpr std::string_view always_suffix = ":error";
        if (channel.size() >= always_suffix.size() &&
            channel.substr(channel.size() - always_suffix.size()) == always_suffix)
            return true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loaded_)
            load(read_environment());
        if (all_)
            return true;
        // substr stops at the end of the channel, so a channel shorter than the prefix just
        // compares unequal.
        for (const std::string& prefix : prefixes_)
            if (channel.substr(0, prefix.size()) == prefix)
                return true;
        return false;
    }

    // Replaces the whole list and marks it as loaded, so a list set before the first query keeps
    // the environment from being read until reload() is called.
    void set(const std::string& channel_list)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        load(channel_list);
    }

    void reload()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        load(read_environment());
    }

private:
    static std::string read_environment()
    {
        return mxbase::env::get_env("MXCORE_DEBUG", "");
    }

    // Needs mutex_ held by the caller. Entries are split at commas, trimmed of blanks and tabs,
    // and dropped when empty: " a, ,b*" gives the prefixes "a" and "b*". Only an entry that is
    // exactly "*" enables everything; elsewhere the star is an ordinary character. An empty list
    // leaves just the ":error" channels enabled.
    void load(const std::string& channel_list)
    {
        prefixes_.clear();
        all_ = false;
        std::size_t start = 0;
        // start may equal the size, where substr yields an empty entry. For "a," the first pass
        // sets start to 2, the second reads the empty entry there and sets start to 3, which ends
        // the loop.
        while (start <= channel_list.size()) {
            std::size_t end = channel_list.find(',', start);
            if (end == std::string::npos)
                end = channel_list.size();
            std::string entry = channel_list.substr(start, end - start);
            const std::size_t first = entry.find_first_not_of(" \t");
            const std::size_t last = entry.find_last_not_of(" \t");
            entry = first == std::string::npos ? std::string() : entry.substr(first, last - first + 1);
            if (entry == "*")
                all_ = true;
            else if (!entry.empty())
                prefixes_.push_back(entry);
            start = end + 1;
        }
        loaded_ = true;
    }

    std::mutex mutex_;
    // Tells a list that was loaded and is empty from one that has not been read yet.
    bool loaded_ = false;
    bool all_ = false;
    std::vector<std::string> prefixes_;
};

channel_filter& channels()
{
    static channel_filter filter;
    return filter;
}

} // namespace

std::string format_report(const report_record& record)
{
    return mxbase::string_with_format("%s: %s (%s:%d, kind %d, severity %d)", record.category.c_str(),
                                      record.message.c_str(), record.source_path.c_str(), record.line,
                                      record.kind, record.severity);
}

// Null path and category become empty strings, since a std::string must not be built from a null
// pointer. The caller started args and has to end it, as report() does.
void report_v(const char* source_path, int line, const char* category, int kind, int severity,
              const char* format, va_list args)
{
    report_record record;
    record.source_path = source_path ? source_path : "";
    record.line = line;
    record.category = category ? category : "";
    record.kind = kind;
    record.severity = severity;
    record.message = mxbase::string_with_format_v(format, args);

    if (auto sink = report_sinks().current())
        (*sink)(record);
    else
        write_stderr(format_report(record) + "\n");
}

void report(const char* source_path, int line, const char* category, int kind, int severity,
            const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report_v(source_path, line, category, kind, severity, format, args);
    va_end(args);
}

report_sink set_report_sink(report_sink sink)
{
    return report_sinks().exchange(std::move(sink));
}

namespace ds {

bool is_enabled(const char* channel)
{
    return channels().enabled(channel ? channel : "");
}

// The filter is asked before formatting, so a disabled channel costs no string work. It applies to
// an installed sink as well, which therefore sees enabled channels only.
void print(const char* channel, const char* format, ...)
{
    if (!is_enabled(channel))
        return;
    debug_record record;
    record.channel = channel ? channel : "";
    va_list args;
    va_start(args, format);
    record.message = mxbase::string_with_format_v(format, args);
    va_end(args);

    if (auto sink = debug_sinks().current()) {
        (*sink)(record);
        return;
    }
    // The separator keeps the line from being empty, so back() is valid. A newline is added only
    // if the message did not bring its own; a sink gets the message without this change.
    std::string line = record.channel + ": " + record.message;
    if (line.back() != '\n')
        line += '\n';
    write_stderr(line);
}

// Drops a list given through set_channels and goes back to what the environment holds now.
void reload_channels()
{
    channels().reload();
}

void set_channels(const std::string& channel_list)
{
    channels().set(channel_list);
}

debug_sink set_debug_sink(debug_sink sink)
{
    return debug_sinks().exchange(std::move(sink));
}

} // namespace ds

// Traces pass no channel filter and get no newline added, so the format has to contain it.
void trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string line = mxbase::string_with_format_v(format, args);
    va_end(args);
    if (auto sink = trace_sinks().current())
        (*sink)(line);
    else
        write_line(line, stdout);
}

trace_sink set_trace_sink(trace_sink sink)
{
    return trace_sinks().exchange(std::move(sink));
}

// An empty trace_sink would bring the stdout fallback back, so a sink that does nothing is
// installed instead. The caller gets the previous sink to restore later.
trace_sink discard_traces()
{
    return set_trace_sink([](const std::string&) {});
}

// The sinks a capture installs hold the state, not the capture, so a report
// that reaches them after the capture is gone is still safe.
struct report_capture::state {
    mutable std::mutex mutex;
    std::vector<report_record> reports;
    std::vector<ds::debug_record> prints;
    std::vector<std::string> traces;
};

// The sinks are exchanged one after the other, so another thread may for a moment reach the
// capture with a report while its traces still go to the old sink.
report_capture::report_capture() : state_(std::make_shared<state>())
{
    // Naming state_ inside the lambdas would capture this instead, and the sinks would dangle once
    // the capture is gone.
    std::shared_ptr<state> s = state_;
    previous_report_ = set_report_sink([s](const report_record& r) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->reports.push_back(r);
    });
    previous_debug_ = ds::set_debug_sink([s](const ds::debug_record& r) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->prints.push_back(r);
    });
    previous_trace_ = set_trace_sink([s](const std::string& line) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->traces.push_back(line);
    });
}

// Restores what was installed at construction without looking at what is installed now, so nested
// captures must end in reverse order. If A is created before B, ending B brings back A's sinks and
// ending A the original ones.
report_capture::~report_capture()
{
    set_report_sink(std::move(previous_report_));
    ds::set_debug_sink(std::move(previous_debug_));
    set_trace_sink(std::move(previous_trace_));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// reporting.
std::vector<report_record> report_capture::reports() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reports;
}

std::vector<ds::debug_record> report_capture::prints() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->prints;
}

std::vector<std::string> report_capture::traces() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->traces;
}

// Looks for text as a case-sensitive part of the message alone, not of the category or path. An
// empty text matches as soon as there is one report.
bool report_capture::has_report(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const report_record& r : state_->reports)
        if (r.message.find(text) != std::string::npos)
            return true;
    return false;
}

bool report_capture::has_print(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const ds::debug_record& r : state_->prints)
        if (r.message.find(text) != std::string::npos)
            return true;
    return false;
}

// An empty category counts all reports, so those whose category is itself empty cannot be counted
// apart.
std::size_t report_capture::report_count(const std::string& category) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (category.empty())
        return state_->reports.size();
    std::size_t n = 0;
    for (const report_record& r : state_->reports)
        if (r.category == category)
            ++n;
    return n;
}

// Forgets what was collected so far; the sinks stay installed and go on collecting.
void report_capture::clear()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reports.clear();
    state_->prints.clear();
    state_->traces.clear();
}

} // namespace mxcore
