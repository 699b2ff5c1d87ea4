// Real containers and codecs through FFmpeg's libavformat and libavcodec.
//
// register_av_plugins(db) registers:
//
//   "media/importer/av"   rank 0 (below the native WAV and Y4M importers'
//       10, so those win where they can). interface.type "importer", in node
//       "in" connected with the URL (a path, a file: URL or any
//       other scheme with a reader; the configuration "url" when not
//       connected). It reads the source through that reader and opens
//       whatever container libavformat opens (references inside a playlist
//       reach plain files only, not other protocols) and offers one out node per audio, video
//       and subtitle stream: "audio", "video" and "subtitle" for the first of
//       each kind, then "audio1", "audio2", ..., "video1", ... and
//       "subtitle1", ... in stream order. Without a
//       source it offers "audio" and "video" with their "media-type" only.
//       Every stream node has "media-type", "codec" (the libavcodec codec
//       name: "aac", "h264", "flac", "pcm_s16le", ...) and "codec-parameters"
//       (binary: everything a decoder or muxer needs, pack_codec_parameters).
//         audio: "sample-rate", "channel-count", "channel-mask" (when the
//                stream names its speakers in WAVE order);
//         video: "width", "height", "frame-rate" (+ "-num", "-den"),
//                "aspect" (+ "-num", "-den"), "interlace", "rotation",
//                "color-range", "color-primaries", "color-transfer",
//                "color-space", when known;
//         subtitles: media-type 'subt' and the codec alone;
//         every stream: "language" and the source's "tag-title",
//                "tag-artist", "tag-album", "tag-date", when given
//                (stream_metadata.h). A subtitle stream may have no packet.
//       Raw streams in the layouts the stock plugins carry also have their
//       properties, so WAV and Y4M exporters and the converters take them as
//       they are: PCM u8, s16le, s24le, s32le, f32le gets "bit-depth" and
//       "sample-format"; PCM f64le too; raw pictures in a planar layout
//       (media/planar_layout.h) get "pixel-format". Coded streams never carry those: their absence is
//       what makes the graph insert a decoder.
//       Frames: one per packet, with "play-time" and "duration" (seconds from
//       the stream's time base, play time counted from the file's start),
//       "key-frame" (bool), "decode-time" (real, when it differs from the
//       play time) and "progress". Raw PCM frames hold whole sample frames.
//       A source that cannot be opened, has no audio or video stream or is
//       damaged raises es::arg in update() naming the file; damaged or cut
//       short data found while running (a packet cut short, a container
//       declaring more play time than its streams hold) ends every connected
//       stream with "stream-error" and raises es::call.
//       set_time(t) moves the container to the key frame at or before t
//       (0.2 s earlier when a stream is coded audio, for the decoder's
//       overlap); raw streams start exactly at t (packets before it are
//       skipped, the first PCM packet is cut to the sample), coded ones at
//       that key frame for the decoder to drop up to t. A negative time
//       raises es::arg; a source that cannot seek ends the streams with
//       "stream-error" and raises es::call.
//
//   "media/dsp/decoder/av"   interface.type "decoder". In node "in", out node
//       "out". The in node's requirement group "default" takes 'audi' or
//       'vide' streams whose "codec" is any that this libavcodec decodes (and
//       that carry "codec-parameters"). The out node gives raw media as the
//       stock exporters and converters take it:
//         audio: interleaved PCM, "bit-depth" and "sample-format" from the
//                decoder's own sample format (8-bit unsigned, 16- or 32-bit
//                signed, 32- or 64-bit float; 64-bit ints become 32-bit),
//                "sample-rate", "channel-count", "channel-mask" as the input;
//         video: planar pictures of the decoder's chroma layout and depth
//                (yuv420p, yuv422p, yuv444p, yuv411p, gray, their 10-bit
//                forms for deeper samples; other layouts are converted with
//                libswscale), size and rates as the input.
//       "codec" and "codec-parameters" are not passed on; the stream's
//       metadata is. Generates
//       "bit-depth", "sample-format" and "pixel-format" (what the search
//       looks for when an exporter needs raw media); nothing configurable.
//       Quality change 1, data-mass change raw bytes per coded byte (at
//       least 1). A packet the decoder refuses ends the stream with
//       "stream-error". A decoded stream that changes its rate, channels or
//       picture size changes the out node's properties and tells the proxy
//       (properties_have_changed); the frames in the new format are held
//       until the out node is connected again. A properties-changed frame
//       on the input drains the decoder first and is passed on. set_time
//       starts decoding anew and asks for the time on the input (the
//       importer then gives packets from the key frame before it); what
//       plays before the time is dropped, audio cut to the exact sample.
//
//   "media/dsp/encoder/<name>"   interface.type "encoder", one per encoder
//       this libavcodec has (checked at registration): flac (flac), ffv1
//       (ffv1), opus (libopus), vorbis (libvorbis), aac (aac), h264
//       (libx264), vp8 (libvpx), vp9 (libvpx-vp9), mp3 (libmp3lame); see encoder_table() in
//       av_encoders.h. In node "in" (group "default": raw audio of
//       "bit-depth" 8, 16 or 32 and "sample-format" int or float, the
//       encoder's sample rates, 1 .. 8 channels; or raw pictures of the pixel
//       formats the encoder takes among yuv420p, yuv422p, yuv444p, gray,
//       1 .. 16384 square), out node "out": the input's rates and sizes
//       without its raw layout, "codec" and "codec-parameters" (from the
//       encoder opened for the input), "encoded" true, and the configured
//       "bit-rate", "quality" and "preset" (configurable on the out node, so
//       that the search configures an encoder an exporter asks them of).
//       Fixed "media-type", "codec" and "encoded", generates "codec" and
//       "encoded". A stream of the other media type, or one an encoder made
//       ("encoded"), is refused by select_in_node (the decoder refuses the
//       latter too): the search never goes back through what it encoded.
//       Configuration:
//         "bit-rate" int [1000, 500000000] (lossy encoders);
//         "quality"  int: vorbis 0 .. 10, mp3 0 .. 9 (global quality), h264 0 .. 51 (crf),
//                    vp8 4 .. 63, vp9 0 .. 63 (crf);
//         "preset"   h264: medium (default), ultrafast .. veryslow; vp8/vp9
//                    deadline: good (default), best, realtime.
//       A value outside its constraint (or a key the encoder does not take)
//       raises es::arg naming the plugin and the key. Quality change 1 for
//       lossless encoders, below 1 for lossy ones; data mass below 1, the
//       lossless ones highest, so that the search prefers lossless encoders
//       and fewer steps when nothing else differs. A properties-changed frame
//       completes the coded stream so far (what the encoder holds comes out)
//       and is passed on; the next frame opens an encoder anew. set_time
//       drops what the encoder holds and asks for the time on the input.
//
//   "media/exporter/av"   interface.type "exporter". Configuration "url"
//       (required; the extension picks the container: mkv, mka, webm, mp4,
//       m4a, mov, ogg, oga, opus, flac, mp3, aac, wav; a url of a scheme
//       with an ioutil writer is written as a stream, in the container's
//       streamable form: Matroska without cues, MP4 and MOV in fragments),
//       "container" (optional: one of those extensions, for a url without
//       one), "audio-codec" and
//       "video-codec" (optional codec names, or "copy": the stream as it
//       comes); what the streams must get: "sample-rate", "channel-count",
//       "width", "height"; what their encoders are given: "audio-bit-rate",
//       "video-bit-rate", "audio-quality", "video-quality", "audio-preset",
//       "video-preset"; "audio-streams", "video-streams", "subtitle-streams"
//       (ints 0 .. 16: in nodes of each kind, 1 by default). In nodes
//       "audio", "audio1", ..., "video", ... and "subtitle", ... (only the
//       kinds the container holds: no video in mka, no subtitles in ogg);
//       select_in_node gives the first free one of the offered stream's
//       kind. The streams go into the file by kind (audio, video,
//       subtitles), each kind in node order. Each in node's requirement
//       groups: "coded" takes a source's stream in any codec the container
//       holds, as it comes, when neither a codec (but "copy") nor a format or
//       encoder setting is configured; "encoded" takes a stream an encoder
//       made ("encoded" true) in the configured codec, else the container's
//       first (mkv: flac, h264; mp4, mov: aac, h264; webm: opus, vp9; ogg:
//       vorbis; m4a, aac: aac; mp3: mp3), with the configured format and
//       settings; for containers that store PCM (mkv, wav, ...) "raw" takes
//       raw PCM (of the configured format) when no other codec and no
//       encoder setting is configured. An encoded or raw stream is never
//       offered to "coded". Raw pictures are never muxed: encode them.
//       Once the header is written, each group also requires the values its
//       stream started with ("codec", "sample-rate", "channel-count",
//       "width", "height", "bit-depth", "sample-format"), so that a chain
//       built again during the run delivers them.
//       Subtitles are copied; text ones the container does not hold are
//       recoded into one it does (mov_text in mp4 and mov, SubRip in mkv,
//       WebVTT in webm). The streams' language, rotation and
//       colour description and the source's tags are written where the
//       container holds them.
//       Writes into a temporary file beside the target, renamed into place
//       when every connected stream ended cleanly; an input that failed
//       ("stream-error") or a stopped run leaves no file. An extension that
//       names no container, or a configured codec the container cannot hold,
//       raises es::arg from update().
#pragma once

#include "mxcore/plugin_db.h"

#include <cstdint>

namespace mxav {

inline constexpr const char* av_importer_id = "media/importer/av";
inline constexpr const char* av_decoder_id = "media/dsp/decoder/av";
inline constexpr const char* av_exporter_id = "media/exporter/av";

// Info values: the importer's "av.libraries" names the libav libraries the
// process runs on ("libavformat 59.27.100, libavcodec 59.37.100, libavutil
// 57.28.100"); an encoder's "encoder.media" is "audio" or "video".
inline constexpr const char* libraries_info_key = "av.libraries";
inline constexpr const char* encoder_media_info_key = "encoder.media";

// Below the native importers' rank.
inline constexpr int32_t av_importer_rank = 0;

void register_av_plugins(mxcore::plugin_db& db);

} // namespace mxav
