/*
 * Writes the media descriptions as one indented JSON document, built as strings from the inside
 * out. info_json wraps the list, media_json writes a file with its tags, and stream_json writes a
 * stream; both collect their members in an object_text. Small helpers turn each value into
 * finished JSON first, with null for an unknown one, so object_text can paste values in unchanged.
 * The indent handed down is that of the line on which an object opens.
 */
#include "info_writers.h"

#include "mxbase/string.h"

#include <cmath>

namespace mxencode_tool {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; the
// UTF-8 of names and tags passes as it is.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += mxbase::string_with_format("\\u%04x", unsigned(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out + "\"";
}

// An empty string counts as unknown here, so it becomes null and not "".
std::string text_or_null(const std::string& text) { return text.empty() ? "null" : quoted(text); }

std::string number_or_null(const std::optional<int64_t>& value)
{
    return value ? std::to_string(*value) : "null";
}

// Seconds and degrees to the microsecond; null when unknown or not finite.
std::string real_or_null(const std::optional<double>& value)
{
    // 12.5 is written as 12.500000. JSON has no form for NaN or infinity, hence the finite check.
    return value && std::isfinite(*value) ? mxbase::string_with_format("%.6f", *value) : "null";
}

// Members of one object, written "key": value in the order added.
class object_text {
public:
    explicit object_text(std::string indent) : indent_(std::move(indent)) {}
    object_text& add(const char* key, const std::string& json)
    {
        // The separator goes before each member but the first, so no comma is left at the end. The
        // key is escaped here, but json must already be valid JSON; a key added twice is written
        // twice.
        members_ += (members_.empty() ? "" : ",\n") + indent_ + "  " + quoted(key) + ": " + json;
        return *this;
    }
    // The opening brace has no indent because the caller has already placed it on its line.
    std::string done() const { return members_.empty() ? "{}" : "{\n" + members_ + "\n" + indent_ + "}"; }

private:
    std::string indent_;
    std::string members_;
};

std::string stream_json(const stream_info& s, const std::string& indent)
{
    object_text o(indent);
    o.add("index", std::to_string(s.index))
        .add("type", quoted(s.type))
        .add("codec", text_or_null(s.codec))
        .add("duration", real_or_null(s.duration))
        .add("bit_rate", number_or_null(s.bit_rate))
        .add("language", text_or_null(s.language));
    // Keys depend on the kind of stream: any other type, such as a subtitle, ends with the six
    // keys above.
    if (s.type == "audio") {
        o.add("sample_rate", number_or_null(s.sample_rate))
            .add("channels", number_or_null(s.channels))
            .add("channel_layout", text_or_null(s.channel_layout))
            .add("bit_depth", number_or_null(s.bit_depth))
            .add("sample_format", text_or_null(s.sample_format));
    } else if (s.type == "video") {
        // The frame rate stays an exact fraction in a string, "30000/1001", where a decimal would
        // round it.
        o.add("width", number_or_null(s.width))
            .add("height", number_or_null(s.height))
            .add("frame_rate", s.frame_rate ? quoted(std::to_string(s.frame_rate->first) + "/" +
                                                      std::to_string(s.frame_rate->second))
                                            : "null")
            .add("pixel_format", text_or_null(s.pixel_format))
            .add("rotation", real_or_null(s.rotation))
            .add("color_range", text_or_null(s.color_range))
            .add("color_primaries", text_or_null(s.color_primaries))
            .add("color_transfer", text_or_null(s.color_transfer))
            .add("color_space", text_or_null(s.color_space));
    }
    return o.done();
}

std::string media_json(const media_info& info, const std::string& indent)
{
    object_text tags(indent + "  ");
    // Tag values use quoted directly, so an empty tag stays "" and doesn't turn into null.
    for (const auto& [name, value] : info.tags)
        tags.add(name.c_str(), quoted(value));
    std::string streams;
    // With the file object at indent 4, each stream opens at column 8 and its members stand at 10.
    for (const stream_info& s : info.streams)
        streams += (streams.empty() ? "" : ",\n") + indent + "    " + stream_json(s, indent + "    ");
    object_text o(indent);
    o.add("file", quoted(info.file))
        .add("container", text_or_null(info.container))
        .add("duration", real_or_null(info.duration))
        .add("size", number_or_null(info.size))
        .add("bit_rate", number_or_null(info.bit_rate))
        .add("tags", tags.done())
        .add("streams", streams.empty() ? "[]" : "[\n" + streams + "\n" + indent + "  ]");
    return o.done();
}

} // namespace

std::string info_json(const std::vector<media_info>& files)
{
    std::string list;
    // The std::string is needed, since two character pointers can't be added.
    for (const media_info& info : files)
        list += (list.empty() ? "" : ",\n") + std::string("    ") + media_json(info, "    ");
    return "{\n  \"files\": " + (list.empty() ? std::string("[]") : "[\n" + list + "\n  ]") + "\n}\n";
}

} // namespace mxencode_tool
