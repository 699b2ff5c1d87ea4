// The shipped component descriptions loaded with the stock components, media
// the tests write, chains built by hand, runs pass by pass, and outputs read
// back with libav.
#pragma once

#include "support/test_folder.h"

#include "kx/chain.h"
#include "kx/component_manager.h"
#include "kx/exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kxcomponents_test {

inline constexpr uint32_t impt = 0x696D7074u, conv = 0x636F6E76u, cmpr = 0x636D7072u, pckt = 0x70636B74u,
                          expt = 0x65787074u;
inline constexpr uint32_t vide = 0x76696465u, audi = 0x61756469u;

uint32_t code(const char* text);

// What libav reads back from a file.
struct probed_stream {
    std::string codec;
    int64_t packets = 0;
    // Decoded pictures or sample frames (per channel).
    int64_t units = 0;
    int width = 0, height = 0, sample_rate = 0, channels = 0;
    int64_t bytes = 0;
};
struct probed_file {
    std::string format;
    double duration = 0.0;
    std::vector<probed_stream> video, audio;
    std::string timecode;
};
// Empty format when libav cannot open it.
probed_file probe(const std::string& path, bool decode = true);
// The first decoded picture's planes, packed (8-bit formats).
std::vector<uint8_t> first_picture(const std::string& path, int& width, int& height, std::string& pixel_format);

// s16 samples: channel c of sample i is (i * 37 + c * 1000) % 30000 - 15000.
void write_wav(const std::string& path, int rate, int channels, int64_t samples);
// yuv420p pictures: luma of frame f is (f * 7 + x + y) % 220 + 16, chroma 128;
// `luma` fixes the luma instead when not negative; -2 makes noise, which an
// encoder cannot predict.
void write_y4m(const std::string& path, int width, int height, int frames, int rate, int luma = -1);
inline constexpr int noise = -2;
// The sample bytes of a WAV file.
std::vector<uint8_t> wav_samples(const std::string& path);
// Why a case cannot run in this build: libavcodec lacks one of the encoders
// it needs ("libavcodec has no libx264 encoder"), "" when it has them all.
// "opus" is had when either libopus or libavcodec's own Opus encoder is, as
// the Opus encoder component takes the one there is.
std::string missing_encoder(std::initializer_list<const char*> encoders);

// One item of a chain built by hand.
struct item {
    uint32_t type;
    const char* sub_type;
    uint32_t media;
    std::vector<KX::CM::Sys::QueueEntry> in, out;
    std::map<std::string, std::string> options;
    std::string source, destination;
};

class components_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    KX::RPtr<KX::CM::RComponentInfo> find(uint32_t type, const char* sub_type) const;
    // A chain of the items, with queue numbers below `queues`.
    KX::RPtr<KX::CM::Sys::RComponentChainDescription> chain(const std::vector<item>& items, uint32_t queues) const;
    // Runs every pass the chain's multi-pass objects ask for (the analysis
    // passes with the null exporter); the chain of the last pass. A failing
    // step raises its CException.
    KX::RPtr<KX::CM::Sys::RComponentChainDescription>
    run(const KX::RPtr<KX::CM::Sys::RComponentChainDescription>& chain, int* passes = nullptr) const;
    // The failure text of a run, "" when it succeeded.
    std::string run_failure(const KX::RPtr<KX::CM::Sys::RComponentChainDescription>& chain) const;
    // The movie information the stock importers find; null when none accepts.
    KX::RPtr<KX::CM::RMovieInfo> preflight(const std::string& file, uint32_t importer_sub_type) const;

    std::filesystem::path root_;
};

inline KX::CM::Sys::QueueEntry q(int32_t number, uint32_t media, const std::string& name = "")
{
    return KX::CM::Sys::QueueEntry(
        number, media, name.empty() ? (media == vide ? "video_" : "audio_") + std::to_string(number) : name);
}
inline KX::CM::Sys::QueueEntry none()
{
    return KX::CM::Sys::QueueEntry(-1, KX::CM::any_code, "");
}

} // namespace kxcomponents_test
