// The cut of a farm job's input into segments, and the plan file.
#include "farm_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "local_files.h"
#include "mxbase/file.h"
#include "mxcore/properties.h"
#include "mxcore/properties_text.h"
#include "mxcore/property.h"

namespace mxencode_tool {

// Gathers the key frames' times, picks a beginning for each segment among them, then derives each
// segment's window and picture count. A probe without pictures still gives one segment, beginning
// at 0.
farm_plan cut_segments(const input_probe& probe, int count)
{
    farm_plan plan;
    plan.has_audio = probe.has_audio;
    plan.duration = probe.duration;
    plan.pictures = int64_t(probe.picture_times.size());
    std::vector<double> keys;
    for (std::size_t i = 0; i < probe.picture_times.size(); ++i)
        if (probe.key[i])
            keys.push_back(probe.picture_times[i]);
    // The first picture always begins a segment: decoding starts there.
    if (keys.empty() || (!probe.picture_times.empty() && keys.front() > probe.picture_times.front()))
        keys.insert(keys.begin(), probe.picture_times.empty() ? 0.0 : probe.picture_times.front());
    std::vector<double> begins{keys.front()};
    for (int k = 1; k < count; ++k) {
        const double target = probe.duration * k / count;
        // The key frame nearest the share, after the last one taken.
        auto best = keys.end();
        // With keys at 0, 4, 5 and 9, a duration of 10 and a count of 3, the targets are 3.33 and
        // 6.67. The first takes 4; the second may only look past 4 and takes 5, which is nearer
        // than 9. On a tie the earlier key stays.
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (*it > begins.back() && (best == keys.end() || std::fabs(*it - target) < std::fabs(*best - target)))
                best = it;
        // No key frame is left after the last one taken, so this share adds no segment and the
        // plan ends up with fewer than count.
        if (best != keys.end())
            begins.push_back(*best);
    }
    std::sort(begins.begin(), begins.end());
    begins.erase(std::unique(begins.begin(), begins.end()), begins.end());

    // A window opens at its key frame, where the run seeks, so that the
    // segment's encoder starts there; it closes half the shortest picture
    // interval before the next one's, so that no picture's time falls on it.
    double interval = std::numeric_limits<double>::infinity();
    // Equal times are passed over, as a zero interval would remove the margin altogether.
    for (std::size_t i = 1; i < probe.picture_times.size(); ++i)
        if (probe.picture_times[i] > probe.picture_times[i - 1])
            interval = std::min(interval, probe.picture_times[i] - probe.picture_times[i - 1]);
    // The interval is still infinite when there are fewer than two distinct times; there is then
    // no later segment to keep clear of.
    const double margin = std::isfinite(interval) ? interval / 2 : 0.0;
    for (std::size_t i = 0; i < begins.size(); ++i) {
        farm_segment s;
        s.begin = begins[i];
        s.end = i + 1 < begins.size() ? begins[i + 1] : probe.duration;
        s.start = i == 0 ? 0.0 : begins[i];
        // At 25 pictures a second the interval is 0.04 and the margin 0.02. If the next segment
        // begins at 4, a window from 0 lasts 3.98: the picture at 3.96 is inside and the one at 4
        // is not.
        s.duration = i + 1 < begins.size() ? (begins[i + 1] - margin) - s.start
                                           : std::numeric_limits<double>::infinity();
        // Uses the same limits as the window, and the last segment takes everything to the end. No
        // picture lies within the margin before a beginning, so the segments' counts add up to
        // plan.pictures.
        s.pictures = std::count_if(probe.picture_times.begin(), probe.picture_times.end(), [&](double t) {
            return t >= s.begin && (i + 1 == begins.size() || t < s.end - margin);
        });
        plan.segments.push_back(s);
    }
    return plan;
}

// The index is padded to three digits and simply grows wider from 1000 on; the buffer holds even
// the largest 64-bit index.
std::string segment_name(std::size_t index, const std::string& suffix)
{
    char name[32];
    std::snprintf(name, sizeof name, "segment-%03zu", index);
    return std::string(name) + "." + suffix;
}

// An OUTPUT without a suffix gets mkv, so the result is never empty.
std::string segment_suffix(const farm_plan& plan)
{
    const std::string suffix = lowercase_suffix(plan.output);
    return suffix.empty() ? std::string("mkv") : suffix;
}

// The keys and value types here must match those in read_plan_file, which also checks the first
// line before it parses the rest. The last segment's duration is infinite, so the text form has to
// carry that value too.
std::string plan_text(const farm_plan& plan)
{
    mxcore::properties set;
    set.set("input", new mxcore::property_string(plan.input));
    set.set("output", new mxcore::property_string(plan.output));
    set.set("force", new mxcore::property_bool(plan.force));
    set.set("audio", new mxcore::property_bool(plan.has_audio));
    set.set("clean", new mxcore::property_bool(plan.clean));
    set.set("pictures", new mxcore::property_int(plan.pictures));
    set.set("duration", new mxcore::property_real(plan.duration));
    mxcore::property_list segments;
    for (const farm_segment& s : plan.segments) {
        mxcore::properties entry;
        entry.set("start", new mxcore::property_real(s.start));
        entry.set("duration", new mxcore::property_real(s.duration));
        entry.set("begin", new mxcore::property_real(s.begin));
        entry.set("end", new mxcore::property_real(s.end));
        entry.set("pictures", new mxcore::property_int(s.pictures));
        segments.push_back(new mxcore::properties(entry));
    }
    set.set("segments", new mxcore::property_list(segments));
    return "mxencode-farm 1\n" + mxcore::write_properties_text(set) + "\n";
}

// Appends to plan.segments without clearing it, so the caller passes a fresh plan. On failure the
// plan may already be partly filled.
bool read_plan_file(const std::string& file, farm_plan& plan, std::string& error)
{
    std::ifstream in(mxbase::fileutil::path_from_utf8(file), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string format = "mxencode-farm 1\n";
    // A file that cannot be opened reads as empty and is refused here with the same message.
    if (bytes.compare(0, format.size(), format) != 0) {
        error = "'" + file + "' is not the plan of a farm job";
        return false;
    }
    mxcore::properties set;
    mxcore::properties_text_error text_error;
    if (!mxcore::read_properties_text(bytes.substr(format.size()), set, text_error)) {
        error = "'" + file + "': line " + std::to_string(text_error.line + 1) + ": " + text_error.message;
        return false;
    }
    // A missing key takes its default without an error; only the output and the segment list are
    // required below.
    plan.input = set.get_string_value("input", "");
    plan.output = set.get_string_value("output", "");
    plan.force = set.get_bool_value("force", false);
    plan.has_audio = set.get_bool_value("audio", false);
    plan.clean = set.get_bool_value("clean", false);
    plan.pictures = set.get_int_value("pictures", 0);
    plan.duration = set.get_real_value("duration", 0.0);
    // The cast gives null both when the key is absent and when its value is not a list.
    const auto* segments = dynamic_cast<const mxcore::property_list*>(std::as_const(set)["segments"].get());
    if (!segments || plan.output.empty()) {
        error = "'" + file + "' is not the plan of a farm job";
        return false;
    }
    for (const auto& item : *segments) {
        const auto* entry = dynamic_cast<const mxcore::properties*>(item.get());
        if (!entry) {
            error = "'" + file + "': a segment is not a set";
            return false;
        }
        farm_segment s;
        s.start = entry->get_real_value("start", 0.0);
        s.duration = entry->get_real_value("duration", 0.0);
        s.begin = entry->get_real_value("begin", 0.0);
        s.end = entry->get_real_value("end", 0.0);
        s.pictures = entry->get_int_value("pictures", 0);
        plan.segments.push_back(s);
    }
    return true;
}

} // namespace mxencode_tool
