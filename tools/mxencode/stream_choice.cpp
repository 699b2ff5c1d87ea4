/*
 * Parses the options that pick input streams and gathers them in one stream_choice. A caller tests
 * the name first, then asks whether it takes a value, then applies it; the later two steps do not
 * recognize foreign names themselves. Repeated --map options add to one list, while a repeated
 * --audio-stream replaces the earlier number.
 */
#include "stream_choice.h"

#include <charconv>

namespace mxencode_tool {

namespace {

constexpr int64_t most_streams = 15;

bool parse_index(const std::string& text, int64_t& index)
{
    const char* end = text.data() + text.size();
    // Parsing must use up the whole text, so "1x" fails; a minus sign parses, which is why the
    // range test has a lower bound.
    const auto [at, ec] = std::from_chars(text.data(), end, index);
    return ec == std::errc() && at == end && index >= 0 && index <= most_streams;
}

bool parse_ref(const std::string& text, stream_ref& ref)
{
    // The length test keeps text[1] in range and leaves at least one character for the number.
    if (text.size() < 3 || text[1] != ':')
        return false;
    switch (text[0]) {
    case 'a': ref.type = stream_type::audio; break;
    case 'v': ref.type = stream_type::video; break;
    case 's': ref.type = stream_type::subtitle; break;
    default: return false;
    }
    return parse_index(text.substr(2), ref.index);
}

} // namespace

bool is_stream_choice_option(const std::string& name)
{
    return name == "--map" || name == "--audio-stream" || name == "--no-subtitles";
}

bool stream_choice_takes_value(const std::string& name) { return name != "--no-subtitles"; }

bool apply_stream_choice(const std::string& name, const std::string& value, stream_choice& choice,
                         std::string& error)
{
    if (name == "--no-subtitles") {
        choice.no_subtitles = true;
        return true;
    }
    if (name == "--audio-stream") {
        int64_t index = 0;
        if (!parse_index(value, index)) {
            error = "option --audio-stream: '" + value + "' is not a whole number from 0 to " +
                    std::to_string(most_streams);
            return false;
        }
        choice.audio_stream = index;
        return true;
    }
    // Work goes on in a copy, so a bad item late in the list leaves the choice as it was.
    std::vector<stream_ref> refs = choice.map.value_or(std::vector<stream_ref>());
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        stream_ref ref;
        // An empty item fails here too, so "a:0," is refused.
        if (!parse_ref(item, ref)) {
            error = "option --map: '" + item + "' is not a stream such as a:0, v:0 or s:1";
            return false;
        }
        bool seen = false;
        for (const stream_ref& r : refs)
            seen = seen || r == ref;
        // A duplicate keeps its first place: "a:1,v:0,a:1" gives a:1, v:0.
        if (!seen)
            refs.push_back(ref);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    choice.map = std::move(refs);
    return true;
}

std::string stream_ref_text(const stream_ref& ref)
{
    const char kind = ref.type == stream_type::audio ? 'a' : ref.type == stream_type::video ? 'v' : 's';
    return std::string(1, kind) + ":" + std::to_string(ref.index);
}

} // namespace mxencode_tool
