/*
 * Sorts the streams of an input into those one output takes and those it leaves out with a reason.
 * plan_streams gets the numbered streams from input_streams, refuses a request for one that isn't
 * there, and puts them in --map order. Each stream then passes not_chosen, which applies the
 * user's options, before the output's own limits are tested. The order matters where an output
 * holds a single stream, because the first that fits wins.
 */
#include "stream_plan.h"

#include "mxcore/names.h"
#include "mxcore/property.h"

#include <algorithm>

namespace mxencode_tool {

namespace {

// False leaves `type` unwritten, so callers must test the result first. A null property and one of
// another class both end there, as dynamic_cast gives null for either.
bool type_of(const mxcore::properties& props, stream_type& type)
{
    const auto value = props[mxcore::names::media_type];
    const auto* fourcc = dynamic_cast<const mxcore::property_fourcc*>(value.get());
    if (!fourcc)
        return false;
    switch (fourcc->get_value()) {
    case mxcore::names::media_audio: type = stream_type::audio; return true;
    case mxcore::names::media_video: type = stream_type::video; return true;
    case mxcore::names::media_subtitle: type = stream_type::subtitle; return true;
    default: return false;
    }
}

uint32_t media_type_of(stream_type type)
{
    return type == stream_type::audio ? mxcore::names::media_audio
           : type == stream_type::video ? mxcore::names::media_video
                                        : mxcore::names::media_subtitle;
}

} // namespace

std::vector<input_stream> input_streams(const mxcore::media& source)
{
    std::vector<input_stream> streams;
    int64_t counts[3] = {0, 0, 0};
    for (const auto& node : source.get_out_nodes()) {
        stream_type type;
        if (!type_of(node->get_current(), type))
            continue;
        // The count is read before it is raised, so nodes of audio, video, audio get the indexes
        // 0, 0, 1. Nodes skipped above use up no number.
        streams.push_back({node->get_id(), {type, counts[int(type)]++}});
    }
    return streams;
}

namespace {

// Why the choice leaves `s` out; "" when it takes it.
std::string not_chosen(const input_stream& s, const stream_choice& choice)
{
    // With --map given, the list alone decides, and the two options below have no say.
    if (choice.map)
        return std::find(choice.map->begin(), choice.map->end(), s.ref) == choice.map->end() ? "not chosen by --map"
                                                                                             : "";
    if (s.ref.type == stream_type::subtitle && choice.no_subtitles)
        return "--no-subtitles";
    if (s.ref.type == stream_type::audio && choice.audio_stream && *choice.audio_stream != s.ref.index)
        return "--audio-stream chose a:" + std::to_string(*choice.audio_stream);
    return "";
}

} // namespace

const char* stream_type_name(stream_type type)
{
    return type == stream_type::audio ? "audio" : type == stream_type::video ? "video" : "subtitle";
}

bool plan_streams(const mxcore::media& source, const output_holds& holds, const stream_choice& choice,
                  stream_plan& plan, std::string& error)
{
    plan = stream_plan();
    std::vector<input_stream> streams = input_streams(source);
    const std::vector<stream_ref> wanted = choice.map.value_or(std::vector<stream_ref>());
    // --audio-stream is checked for existence only without --map, since not_chosen ignores it
    // otherwise.
    std::vector<stream_ref> asked = wanted;
    if (choice.audio_stream && !choice.map)
        asked.push_back({stream_type::audio, *choice.audio_stream});
    for (const stream_ref& ref : asked) {
        const bool found = std::any_of(streams.begin(), streams.end(), [&](const input_stream& s) { return s.ref == ref; });
        if (!found) {
            error = "INPUT has no stream " + stream_ref_text(ref) + " (it has " + std::to_string(streams.size()) +
                    " stream(s))";
            return false;
        }
    }
    // --map also orders the streams (within their kind, in a container).
    if (choice.map) {
        // A stream missing from the map ranks past its end, and the stable sort keeps such streams
        // in node order: v:0, a:0, a:1 with a map of a:1, v:0 becomes a:1, v:0, a:0. One listed
        // twice ranks by its first place and is still taken once.
        std::stable_sort(streams.begin(), streams.end(), [&](const input_stream& a, const input_stream& b) {
            const auto rank = [&](const input_stream& s) {
                return std::find(wanted.begin(), wanted.end(), s.ref) - wanted.begin();
            };
            return rank(a) < rank(b);
        });
    }
    bool one_taken = false;
    for (const input_stream& s : streams) {
        if (const std::string why = not_chosen(s, choice); !why.empty()) {
            plan.left_out.push_back({s, why});
            continue;
        }
        if (holds.container) {
            plan.taken.push_back(s);
            continue;
        }
        // Kind is tested before the single place is, so a stream of the wrong kind never uses it
        // up. For a WAV output and v:0, a:0, a:1, the video is refused by kind, a:0 is taken and
        // a:1 finds the place gone.
        const bool kind_fits = holds.media_type == 0 || holds.media_type == media_type_of(s.ref.type);
        if (!kind_fits) {
            plan.left_out.push_back({s, holds.format + " holds no " + stream_type_name(s.ref.type)});
        } else if (one_taken) {
            plan.left_out.push_back({s, holds.format + " holds one stream"});
        } else {
            plan.taken.push_back(s);
            one_taken = true;
        }
    }
    // True doesn't promise a taken stream: `plan.taken` may be empty, which the caller has to
    // check.
    return true;
}

std::string left_out_text(const std::string& output, const left_out_stream& left)
{
    return "OUTPUT '" + output + "' leaves out stream " + stream_ref_text(left.stream.ref) + " (" +
           stream_type_name(left.stream.ref.type) + ", '" + left.stream.node + "'): " + left.why;
}

} // namespace mxencode_tool
