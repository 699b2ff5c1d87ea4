// Well-known names shared by the framework, the plugins and the library: keys
// of plugin infos, configurations, node, frame and request properties.
#pragma once

#include <cstdint>

namespace mxcore::names {

// --- plugin info ---
// The plugin's database id (string).
inline constexpr const char* db_id = "db.id";
// What the plugin is to a graph: interface_importer, interface_exporter or anything else.
inline constexpr const char* interface_type = "interface.type";
// interface.type of plugins that read a source.
inline constexpr const char* interface_importer = "importer";
// interface.type of plugins that write a result.
inline constexpr const char* interface_exporter = "exporter";

// --- configuration and reader properties ---
// The URL of a source or destination (string).
inline constexpr const char* url = "url";
// Exporters: bool, whether an existing file at the url is replaced (false:
// the export fails naming the file).
inline constexpr const char* overwrite = "overwrite";
// A reader's URL scheme, "file" for plain paths (string).
inline constexpr const char* url_scheme = "url-scheme";
// A reader's file suffix, lowercase, without the dot (string).
inline constexpr const char* file_suffix = "file-suffix";
// A reader's file size in bytes, when known (int).
inline constexpr const char* file_size = "file-size";

// --- node properties ---
// The kind of stream: fourcc media_video or media_audio.
inline constexpr const char* media_type = "media-type";
// Audio channels (int).
inline constexpr const char* channel_count = "channel-count";
// Bits per audio sample (int).
inline constexpr const char* bit_depth = "bit-depth";
// Audio samples per second (int).
inline constexpr const char* sample_rate = "sample-rate";
// Picture width in pixels (int).
inline constexpr const char* width = "width";
// Picture height in pixels (int).
inline constexpr const char* height = "height";
// The largest picture width or height any stock plugin takes or makes.
inline constexpr int64_t max_picture_dimension = 16384;
// Layout of the picture's pixels (string).
inline constexpr const char* pixel_format = "pixel-format";
// Pictures per second (real).
inline constexpr const char* frame_rate = "frame-rate";
// The exact picture rate as a fraction: numerator and denominator (ints).
inline constexpr const char* frame_rate_num = "frame-rate-num";
inline constexpr const char* frame_rate_den = "frame-rate-den";
// Pixel aspect ratio (real), and as a fraction (ints), when the source gives it.
inline constexpr const char* aspect = "aspect";
inline constexpr const char* aspect_num = "aspect-num";
inline constexpr const char* aspect_den = "aspect-den";
// Field order: "progressive", "top-first", "bottom-first" or "mixed" (string).
inline constexpr const char* interlace = "interlace";
// Where 4:2:0 chroma samples sit: "jpeg", "mpeg2" or "paldv" (string).
inline constexpr const char* chroma_siting = "chroma-siting";
// Audio sample coding: "int" (8-bit unsigned, wider signed, little-endian) or
// "float" (IEEE, little-endian) (string).
inline constexpr const char* sample_format = "sample-format";
// Speaker positions of the channels, a WAVE_FORMAT_EXTENSIBLE mask; 0 unknown (int).
inline constexpr const char* channel_mask = "channel-mask";
// The stream's language, an ISO 639-2 code such as "eng" (string).
inline constexpr const char* language = "language";
// Degrees the picture turns counter-clockwise for display (real).
inline constexpr const char* rotation = "rotation";
// Sample value range of the picture: "limited" (video levels) or "full" (string).
inline constexpr const char* color_range = "color-range";
// Colour primaries, transfer characteristics and matrix by their common names
// ("bt709", "smpte2084", "bt2020nc", ...) (strings).
inline constexpr const char* color_primaries = "color-primaries";
inline constexpr const char* color_transfer = "color-transfer";
inline constexpr const char* color_space = "color-space";
// Tags of the whole source, carried on each of its streams (strings).
inline constexpr const char* tag_title = "tag-title";
inline constexpr const char* tag_artist = "tag-artist";
inline constexpr const char* tag_album = "tag-album";
inline constexpr const char* tag_date = "tag-date";
// What an importer's source says of itself, on each of its streams, when
// known: the container's format ("wav", "y4m", "matroska,webm", ...)
// (string), the source's length in seconds (real) and its bit rate in bits
// per second (int).
inline constexpr const char* container_format = "container-format";
inline constexpr const char* container_duration = "container-duration";
inline constexpr const char* container_bit_rate = "container-bit-rate";
// The stream's own length in seconds (real), bit rate in bits per second
// (int) and, of a coded stream, the bits of its samples (int), as its source
// declares them; a coded stream carries no "bit-depth".
inline constexpr const char* source_duration = "source-duration";
inline constexpr const char* source_bit_rate = "source-bit-rate";
inline constexpr const char* source_bit_depth = "source-bit-depth";
// The pictures' layout a coded video stream decodes to ("yuv420p", ...)
// (string); a coded stream carries no "pixel-format".
inline constexpr const char* source_pixel_format = "source-pixel-format";

// --- frame properties ---
// The frame's play time in seconds (real).
inline constexpr const char* play_time = "play-time";
// The frame's length in seconds (real).
inline constexpr const char* duration = "duration";
// The part of its source an importer had read when it wrote the frame, 0 to 1 (real).
inline constexpr const char* progress = "progress";
// On an end-of-stream frame: the stream ended because of this failure (string).
inline constexpr const char* stream_error = "stream-error";

// --- request inputs ---
// The node a request is about (string).
inline constexpr const char* node_id = "node-id";
// The buffer an in node reads from (string).
inline constexpr const char* read_id = "read-id";
// The buffer an out node writes to (string).
inline constexpr const char* write_id = "write-id";

// --- media-type values (fourcc, first character in the most significant byte) ---
// 'vide': video.
inline constexpr uint32_t media_video = 0x76696465u;
// 'audi': audio.
inline constexpr uint32_t media_audio = 0x61756469u;
// 'subt': subtitles, timed text or pictures.
inline constexpr uint32_t media_subtitle = 0x73756274u;

} // namespace mxcore::names
