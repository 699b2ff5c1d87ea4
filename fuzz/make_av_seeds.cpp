// Writes the seed corpus of the container importer's fuzz target: tiny real
// files of each container kind, made with libavformat and libavcodec.
//
//   make_av_seeds FOLDER
//
// The files are kept in the repository (fuzz/corpus/av_importer); run this
// again after changing it. A kind whose encoder this libavcodec lacks is
// left out.
#include "media_maker.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct seed {
    const char* file;
    const char* container;
    std::vector<const char*> audio_encoders;  // the first this libavcodec has; none: no audio
    std::vector<const char*> video_encoders;
    av_test::muxer_options options;
};

std::string first_available(const std::vector<const char*>& encoders)
{
    for (const char* name : encoders)
        if (av_test::has_encoder(name))
            return name;
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_av_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<seed> seeds = {
        {"av.mkv", "matroska", {"flac"}, {"ffv1"}, {}},
        {"audio.mkv", "matroska", {"pcm_s16le"}, {}, {}},
        {"raw.mkv", "matroska", {}, {"rawvideo"}, {}},
        {"av.webm", "webm", {"libopus", "libvorbis"}, {"libvpx", "libvpx-vp9"}, {}},
        {"av.mp4", "mp4", {"aac"}, {"mpeg4"}, {}},
        {"fast.mp4", "mp4", {"aac"}, {}, {{"movflags", "faststart"}}},
        {"av.mov", "mov", {"pcm_s16le"}, {"mpeg4"}, {{"movflags", "faststart"}}},
        {"vorbis.ogg", "ogg", {"libvorbis"}, {}, {}},
        {"opus.ogg", "ogg", {"libopus"}, {}, {}},
        {"flac.flac", "flac", {"flac"}, {}, {}},
        {"mp3.mp3", "mp3", {"libmp3lame"}, {}, {}},
        {"pcm.wav", "wav", {"pcm_s16le"}, {}, {}},
        {"u8.wav", "wav", {"pcm_u8"}, {}, {}},
        {"video.avi", "avi", {}, {"mpeg4"}, {}},
    };
    int made = 0;
    for (const seed& s : seeds) {
        av_test::audio_description audio{first_available(s.audio_encoders), 8000, 1, 0.05};
        av_test::video_description video{first_available(s.video_encoders), 16, 16, 3, 25, "yuv420p"};
        if ((!s.audio_encoders.empty() && audio.encoder.empty()) ||
            (!s.video_encoders.empty() && video.encoder.empty())) {
            std::printf("%s: no encoder, left out\n", s.file);
            continue;
        }
        // Opus takes 48 kHz only; Vorbis has no setup for rates this low.
        if (audio.encoder == "libopus")
            audio.sample_rate = 48000;
        if (audio.encoder == "libvorbis") {
            audio.sample_rate = 44100;
            audio.channels = 2;
        }
        av_test::made_media media;
        std::string error;
        if (!av_test::make_media(folder + "/" + s.file, s.container, audio, video, media, error, s.options)) {
            std::printf("%s: %s\n", s.file, error.c_str());
            continue;
        }
        ++made;
    }
    std::printf("%d seeds written to %s\n", made, folder.c_str());
    return made > 0 ? 0 : 1;
}
