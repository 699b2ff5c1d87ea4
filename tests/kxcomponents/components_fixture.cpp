#include "components_fixture.h"

#include "av/media_maker.h"
#include "support/file_url.h"

#include "kxcomponents/kxcomponents.h"
#include "kxtestkit/kxtestkit.h"
#include "media/wav_format.h"
#include "media/y4m_format.h"

#include "kx/configuration.h"
#include "kx/multipass.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <fstream>
#include <iterator>

namespace kxcomponents_test {

using namespace KX::CM;
using KX::RPtr;
using Sys::RComponentChainDescription;

uint32_t code(const char* text)
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
           uint32_t(uint8_t(text[3]));
}

void components_fixture::SetUp()
{
    kxcomponents::register_components();
    kxtestkit::register_test_components();
    root_ = test_support::fresh_test_folder("mxencode-kxcomponents");
    ASSERT_EQ(RComponentManager::getDefault()->loadComponentInformation(MXENCODE_COMPONENTS_DIR), 0)
        << (RComponentManager::getDefault()->getLoadErrors().empty()
                ? ""
                : RComponentManager::getDefault()->getLoadErrors()[0]);
}

void components_fixture::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

RPtr<RComponentInfo> components_fixture::find(uint32_t type, const char* sub_type) const
{
    std::vector<RPtr<RComponentInfo>> found;
    RComponentManager::getDefault()->findComponents(RComponentInfoMatch(type, code(sub_type)), found);
    return found.empty() ? RPtr<RComponentInfo>() : found.front();
}

RPtr<RComponentChainDescription> components_fixture::chain(const std::vector<item>& items, uint32_t queues) const
{
    RPtr<RComponentChainDescription> c(new RComponentChainDescription);
    for (const item& i : items) {
        RPtr<RComponentInfo> info = find(i.type, i.sub_type);
        EXPECT_TRUE(info) << i.sub_type;
        RPtr<RComponentConfiguration> config = createConfiguration(i.type);
        for (const auto& [k, v] : i.options)
            config->setString(k, v);
        c->add(info, i.media, any_code, any_code, config, i.in, i.out, i.source.empty() ? "" : test_support::file_url(i.source),
               i.destination.empty() ? "" : test_support::file_url(i.destination), nullptr);
    }
    c->setNumQueues(queues);
    return c;
}

RPtr<RComponentChainDescription> components_fixture::run(const RPtr<RComponentChainDescription>& chain,
                                                         int* passes) const
{
    if (chain->optimize() != 0)
        throw KX::CException(chain->getLastError(), __FILE__, __LINE__);
    RPtr<RMultipass> multipass(new RMultipass);
    for (int pass = 1; pass <= 3; ++pass) {
        RPtr<RComponentChainDescription> copy(new RComponentChainDescription(*chain));
        copy->load();
        copy->init(0, 0);
        copy->preflight();
        copy->config(multipass.get());
        bool analysis = false;
        for (const auto& [name, object] : multipass->get_object_map())
            analysis = analysis || !object->get_analysis_done();
        if (analysis)
            copy->switchExporterToNull(multipass.get());
        copy->start();
        copy->join(false);
        if (passes)
            *passes = pass;
        if (!analysis)
            return copy;
    }
    throw KX::CException("too many passes", __FILE__, __LINE__);
}

std::string components_fixture::run_failure(const RPtr<RComponentChainDescription>& chain) const
{
    try {
        run(chain);
    } catch (const KX::CException& e) {
        return e.getReason();
    }
    return "";
}

RPtr<RMovieInfo> components_fixture::preflight(const std::string& file, uint32_t importer_sub_type) const
{
    std::vector<RPtr<RComponentInfo>> found;
    RComponentManager::getDefault()->findComponents(RComponentInfoMatch(impt, importer_sub_type), found);
    if (found.empty())
        return nullptr;
    CStreamP stream = RStream::getStream(RURI(test_support::file_url(file)), 0, 0);
    if (!stream || stream->open(RStream::mode_read, 1000) != 0)
        return nullptr;
    RPtr<RComponent> component = RComponentManager::getDefault()->loadComponent(found.front(), any_code, any_code);
    RPtr<RMovieInfo> movie;
    if (auto importer = KX::rptr_cast<RImporter>(component)) {
        importer->init(stream, {});
        if (importer->preconfigure(RImporterConfiguration::NullConfiguration()) == 0)
            movie = importer->getMovieInfo();
    }
    component->destroy();
    RComponentManager::getDefault()->unloadComponent(component);
    return movie;
}

namespace {

struct input_closer {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

} // namespace

probed_file probe(const std::string& path, bool decode)
{
    probed_file result;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return result;
    std::unique_ptr<AVFormatContext, input_closer> format(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0)
        return result;
    result.format = opened->iformat->name;
    result.duration = opened->duration == AV_NOPTS_VALUE ? 0.0 : double(opened->duration) / AV_TIME_BASE;
    if (const AVDictionaryEntry* tc = av_dict_get(opened->metadata, "timecode", nullptr, 0))
        result.timecode = tc->value;
    std::vector<AVCodecContext*> decoders(opened->nb_streams, nullptr);
    std::vector<probed_stream> streams(opened->nb_streams);
    for (unsigned i = 0; i < opened->nb_streams; ++i) {
        const AVCodecParameters* par = opened->streams[i]->codecpar;
        if (const AVDictionaryEntry* tc = av_dict_get(opened->streams[i]->metadata, "timecode", nullptr, 0))
            result.timecode = tc->value;
        streams[i].codec = avcodec_get_name(par->codec_id);
        streams[i].width = par->width;
        streams[i].height = par->height;
        streams[i].sample_rate = par->sample_rate;
        streams[i].channels = par->ch_layout.nb_channels;
        const AVCodec* codec = decode ? avcodec_find_decoder(par->codec_id) : nullptr;
        if (codec) {
            decoders[i] = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoders[i], par);
            if (avcodec_open2(decoders[i], codec, nullptr) < 0)
                avcodec_free_context(&decoders[i]);
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](unsigned i) {
        while (avcodec_receive_frame(decoders[i], frame) == 0) {
            streams[i].units += opened->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? frame->nb_samples : 1;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(opened, packet) >= 0) {
        const unsigned i = static_cast<unsigned>(packet->stream_index);
        ++streams[i].packets;
        streams[i].bytes += packet->size;
        if (decoders[i] && avcodec_send_packet(decoders[i], packet) >= 0)
            drain(i);
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < opened->nb_streams; ++i)
        if (decoders[i]) {
            avcodec_send_packet(decoders[i], nullptr);
            drain(i);
            avcodec_free_context(&decoders[i]);
        }
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (unsigned i = 0; i < opened->nb_streams; ++i)
        (opened->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? result.video : result.audio)
            .push_back(streams[i]);
    return result;
}

std::vector<uint8_t> first_picture(const std::string& path, int& width, int& height, std::string& pixel_format)
{
    std::vector<uint8_t> planes;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return planes;
    std::unique_ptr<AVFormatContext, input_closer> format(opened);
    avformat_find_stream_info(opened, nullptr);
    const int index = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return planes;
    const AVCodec* codec = avcodec_find_decoder(opened->streams[index]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, opened->streams[index]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    while (!got && av_read_frame(opened, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
            got = avcodec_receive_frame(decoder, frame) == 0;
        av_packet_unref(packet);
    }
    if (!got) {
        avcodec_send_packet(decoder, nullptr);
        got = avcodec_receive_frame(decoder, frame) == 0;
    }
    if (got) {
        width = frame->width;
        height = frame->height;
        pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
        planes.resize(static_cast<std::size_t>(
            av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), width, height, 1)));
        av_image_copy_to_buffer(planes.data(), static_cast<int>(planes.size()), frame->data, frame->linesize,
                                static_cast<AVPixelFormat>(frame->format), width, height, 1);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return planes;
}

void write_wav(const std::string& path, int rate, int channels, int64_t samples)
{
    mxmedia::wav_format format;
    format.channels = static_cast<uint16_t>(channels);
    format.sample_rate = static_cast<uint32_t>(rate);
    format.bits_per_sample = format.valid_bits = 16;
    format.block_align = static_cast<uint32_t>(2 * channels);
    const auto data_size = static_cast<uint64_t>(samples) * format.block_align;
    std::vector<uint8_t> bytes = mxmedia::build_wav_header(format, data_size);
    for (int64_t i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<int16_t>((i * 37 + c * 1000) % 30000 - 15000);
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_y4m(const std::string& path, int width, int height, int frames, int rate, int luma)
{
    mxmedia::y4m_header header;
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    header.rate_num = static_cast<uint32_t>(rate);
    header.rate_den = 1;
    header.interlace = 'p';
    std::ofstream out(path, std::ios::binary);
    out << mxmedia::build_y4m_header(header);
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    std::vector<char> picture;
    for (int f = 0; f < frames; ++f) {
        out << mxmedia::y4m_frame_line;
        picture.clear();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.push_back(static_cast<char>(
                    luma >= 0       ? luma
                    : luma == noise ? (static_cast<uint32_t>(f * 7919 + y * 104729 + x) * 2654435761u >> 24) % 220 + 16
                                    : (f * 7 + x + y) % 220 + 16));
        picture.insert(picture.end(), static_cast<std::size_t>(2 * chroma), static_cast<char>(128));
        out.write(picture.data(), std::streamsize(picture.size()));
    }
}

std::vector<uint8_t> wav_samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mxmedia::wav_format format;
    std::string why;
    if (!mxmedia::parse_wav_header(bytes.data(), bytes.size(), format, why))
        return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(format.data_offset),
                                bytes.begin() + static_cast<std::ptrdiff_t>(format.data_offset + format.data_size));
}

std::string missing_encoder(std::initializer_list<const char*> encoders)
{
    for (const std::string name : encoders) {
        const bool had = name == "opus" ? av_test::has_encoder("libopus") || av_test::has_encoder("opus")
                                        : av_test::has_encoder(name);
        if (!had)
            return "libavcodec has no " + name + " encoder";
    }
    return "";
}

} // namespace kxcomponents_test
