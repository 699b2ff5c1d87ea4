/*
 * Splits a YUV4MPEG2 stream into pictures and sends them with their time and format. read_header
 * serves both steps: preconfigure uses it to check the pixel format and estimate the duration, run
 * to start again from the first byte and stand at the first frame line. From there run alternates
 * between a frame line and a fixed number of picture bytes. It sends nothing unless preconfigure
 * has set movie_.
 */
#include "kxcomponents/y4m_importer.h"

#include "kxcomponents/raw_media.h"
#include "kxcomponents/stream_reader.h"
#include "kxcomponents/watermark.h"

#include "av/av_support.h"
#include "kx/result_codes.h"

namespace kxcomponents {

namespace {

// The header and its size in bytes, line break included.
bool read_header(stream_reader& reader, mxmedia::y4m_header& header, std::size_t& size, std::string& why)
{
    std::string line;
    // rfind from position 0 tests the prefix alone, without searching the rest of the line.
    if (!reader.seek(0) || !reader.read_line(line, mxmedia::y4m_max_header_line) || line.rfind("YUV4MPEG2 ", 0) != 0) {
        why = "not a YUV4MPEG2 stream";
        return false;
    }
    size = line.size() + 1;
    return mxmedia::parse_y4m_header(line, header, why);
}

} // namespace

int y4m_importer::preconfigure(const KX::CM::RImporterConfiguration&)
{
    movie_ = nullptr;
    stream_reader reader(stream());
    std::string why;
    std::size_t header_size = 0;
    if (!read_header(reader, header_, header_size, why)) {
        setError(why);
        return KX::CM::result_not_supported;
    }
    // A frame size of 0 is refused too, as run would then have no picture bytes to read.
    if (mxav::planar_av_format(header_.pixel_format) == AV_PIX_FMT_NONE || header_.frame_size() == 0) {
        setError("unsupported pixel format " + header_.pixel_format);
        return KX::CM::result_not_supported;
    }
    KX::RPtr<KX::CM::RMovieInfo> movie(new KX::CM::RMovieInfo);
    movie->setURL(stream()->getURL());
    // Plain FRAME lines assumed: the count is exact for what the stock writers make.
    const int64_t size = stream()->size();
    // With an unknown size or rate the duration is left unset; the source is still accepted.
    if (size > 0 && header_.frame_rate() > 0.0) {
        // The 6 is the length of "FRAME" and its line break. Integer division drops a cut-off last
        // picture: 4608120 bytes, a 60-byte header and 460800-byte pictures give 4608060 / 460806
        // = 10 frames, 0.4 seconds at 25 per second.
        const double frames = static_cast<double>((size - static_cast<int64_t>(header_size)) /
                                                  static_cast<int64_t>(header_.frame_size() + 6));
        movie->setDuration(frames / header_.frame_rate());
    }
    movie->addTrack(KX::RPtr<KX::CM::RTrackInfo>(new KX::CM::RTrackInfo(video_code, 0x79757632u))); // "yuv2"
    movie_ = movie;
    return 0;
}

int y4m_importer::run(KX::CM::RRunContext& context)
{
    if (!movie_) {
        setError("the source was not accepted");
        return KX::CM::result_bad_state;
    }
    stream_reader reader(stream());
    std::string why;
    mxmedia::y4m_header header;
    std::size_t header_size = 0;
    if (!read_header(reader, header, header_size, why)) {
        setError(why);
        return KX::CM::result_failed;
    }
    video_format format;
    format.width = static_cast<int>(header.width);
    format.height = static_cast<int>(header.height);
    format.pixel_format = mxav::planar_av_format(header.pixel_format);
    format.frame_rate = AVRational{static_cast<int>(header.rate_num), static_cast<int>(header.rate_den)};
    const double frame_duration = 1.0 / header.frame_rate();
    // A watermark source gives its first picture only.
    const bool still = setup().configuration && setup().configuration->getString("staticCompW") == "1";
    std::string line;
    for (int64_t index = 0; !context.stopRequested(); ++index) {
        // No further frame line is the normal end; missing bytes inside a picture are an error
        // below.
        if (!reader.read_line(line, mxmedia::y4m_max_frame_line))
            return 0;
        if (!mxmedia::parse_y4m_frame_line(line, why)) {
            setError(why);
            return KX::CM::result_failed;
        }
        KX::RPtr<KX::CM::RMediaFrame> frame(
            new KX::CM::RMediaFrame(video_code, static_cast<double>(index) * frame_duration, frame_duration));
        set_video_format(*frame, format);
        frame->payload().resize(static_cast<std::size_t>(header.frame_size()));
        if (!reader.read_exact(frame->payload().data(), frame->payload().size())) {
            setError("the stream ends inside a picture");
            return KX::CM::result_failed;
        }
        // Marked before sending, so that whoever receives the frame finds the mark on it.
        if (still)
            mark_still(*frame);
        if (!send(context, frame) || still)
            return 0;
        context.reportTime(static_cast<double>(index + 1) * frame_duration);
    }
    return 0;
}

} // namespace kxcomponents
