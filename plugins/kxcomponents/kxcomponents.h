// The stock components of the legacy framework, registered under the
// implementation names their descriptions (components/) give:
//
// - importers "kx.wav-importer" and "kx.y4m-importer" (native), and over
//   libavformat "kx.av-importer.mov" (MOV/MP4) and "kx.av-importer" (every
//   other container); all read through the stream they are given;
// - filters "kx.time-trim" (in and out points), "kx.clip-join" (intro and
//   outro), "kx.watermark", "kx.scaler" and "kx.resampler";
// - encoders "kx.encoder.h264", "kx.encoder.ffv1", "kx.encoder.aac",
//   "kx.encoder.flac" and "kx.encoder.opus" over libavcodec;
// - packetizer "kx.bitstream" over libavcodec's bitstream filters;
// - exporter "kx.av-exporter" (MP4, Matroska, WAV) over libavformat.
//
// Frames between them follow kxcomponents/raw_media.h.
#pragma once

namespace kxcomponents {

// Safe to call more than once.
void register_components();

} // namespace kxcomponents
