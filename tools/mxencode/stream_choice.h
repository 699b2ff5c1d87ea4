// Which of the input's streams go to the outputs: --map a:0,a:1,v:0,s:0
// names them by kind and number among that kind; --audio-stream N picks one
// audio stream; --no-subtitles leaves the subtitles out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mxencode_tool {

enum class stream_type { audio, video, subtitle };

struct stream_ref {
    stream_type type = stream_type::audio;
    int64_t index = 0;
    bool operator==(const stream_ref&) const = default;
};

struct stream_choice {
    // The streams --map names, in its order; unset: every stream an output holds.
    std::optional<std::vector<stream_ref>> map;
    std::optional<int64_t> audio_stream;
    bool no_subtitles = false;
};

// Whether `name` ("--map") is an option of the stream choice, and whether it takes a value.
bool is_stream_choice_option(const std::string& name);
bool stream_choice_takes_value(const std::string& name);

// Applies the option to `choice`; false with `error` naming the option and the value at fault.
bool apply_stream_choice(const std::string& name, const std::string& value, stream_choice& choice,
                         std::string& error);

// "a:1" for the second audio stream.
std::string stream_ref_text(const stream_ref& ref);

} // namespace mxencode_tool
