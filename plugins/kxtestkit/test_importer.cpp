/*
 * Plays a small text description as if it were a media source. preconfigure parses the text into
 * the movie info and the two rates; run makes up frames from these and never reads the stream
 * again. Its outputs share one timeline: each turn of the loop serves the output whose next frame
 * is earliest.
 */
#include "kxtestkit/test_importer.h"

#include "kx/result_codes.h"

#include "mxbase/es.h"
#include "mxbase/string.h"

#include <sstream>
#include <string>

namespace kxtestkit {

namespace {

constexpr uint32_t video = 0x76696465u; // "vide"
constexpr uint32_t audio = 0x61756469u; // "audi"

std::string read_all(KX::CM::RStream& stream)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const int64_t count = stream.read(buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
        // Checked after appending, so a text past 1 MiB is cut short but not refused, and may
        // exceed the limit by part of a buffer.
        if (text.size() > (1u << 20))
            break;
    }
    return text;
}

} // namespace

int test_importer::preconfigure(const KX::CM::RImporterConfiguration&)
{
    movie_ = nullptr;
    if (!stream()) {
        setError("no stream");
        return KX::CM::result_bad_state;
    }
    std::istringstream lines(read_all(*stream()));
    std::string line;
    if (!std::getline(lines, line) || line != "kxtest-media") {
        setError("not a test source");
        return KX::CM::result_not_supported;
    }
    KX::RPtr<KX::CM::RMovieInfo> movie(new KX::CM::RMovieInfo);
    movie->setURL(stream()->getURL());
    try {
        // Kept outside the loop and applied after it, so the timecode line may come before or
        // after the video line.
        mxbase::timecode start;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            // Blank lines and unknown keys match no branch and are skipped.
            std::string key, value;
            fields >> key >> value;
            if (key == "duration")
                movie->setDuration(mxbase::conv::string_to_double(value));
            else if (key == "video")
                video_rate_ = mxbase::conv::string_to_double(value);
            else if (key == "audio")
                audio_rate_ = mxbase::conv::string_to_double(value);
            else if (key == "timecode")
                start = mxbase::timecode(value);
        }
        if (video_rate_ > 0.0) {
            KX::RPtr<KX::CM::RTrackInfo> track(new KX::CM::RTrackInfo(video, 0x72617720u));
            track->setTimecode(start);
            movie->addTrack(track);
        }
        if (audio_rate_ > 0.0)
            movie->addTrack(KX::RPtr<KX::CM::RTrackInfo>(new KX::CM::RTrackInfo(audio, 0x72617720u)));
    } catch (const mxbase::es::error& e) {
        setError(e.message());
        return KX::CM::result_bad_configuration;
    }
    // Set only once parsing has succeeded; until then run refuses.
    movie_ = movie;
    return 0;
}

int test_importer::run(KX::CM::RRunContext& context)
{
    if (!movie_) {
        setError("the source was not accepted");
        return KX::CM::result_bad_state;
    }
    const double duration = movie_->getDuration();
    // Negative means that no failure was asked for.
    double fail_at = -1.0;
    if (const auto& config = setup().configuration; config && !config->getString("fail-at").empty())
        fail_at = mxbase::conv::string_to_double(config->getString("fail-at"));
    // Frames of each output in time order, the outputs interleaved.
    std::vector<long long> sent(context.outputs().size(), 0);
    for (;;) {
        // The output count, one past the last index, stands for "none found".
        std::size_t next = context.outputs().size();
        double next_time = 0.0;
        for (std::size_t i = 0; i < context.outputs().size(); ++i) {
            const uint32_t media = context.outputs()[i].getMedia();
            const double rate = media == audio ? audio_rate_ : video_rate_;
            if (rate <= 0.0)
                continue;
            const double time = static_cast<double>(sent[i]) / rate;
            // The end is exclusive: 2.0 seconds at 25 per second gives frames 0 to 49, as 50 / 25
            // is already 2.0.
            if (time >= duration)
                continue;
            // On equal times the lower index wins. With video at 25 and then audio at 10, the
            // order is video 0, audio 0, video 0.04, video 0.08, audio 0.1.
            if (next == context.outputs().size() || time < next_time) {
                next = i;
                next_time = time;
            }
        }
        if (next == context.outputs().size() || context.stopRequested())
            return 0;
        // Compares start times: at 25 per second, a "fail-at" of 0.1 lets 0, 0.04 and 0.08 through
        // and fails at 0.12.
        if (fail_at >= 0.0 && next_time >= fail_at) {
            setError(mxbase::string_with_format("read error at %g seconds", next_time));
            return KX::CM::result_failed;
        }
        const auto& output = context.outputs()[next];
        const double rate = output.getMedia() == audio ? audio_rate_ : video_rate_;
        KX::RPtr<KX::CM::RMediaFrame> frame(new KX::CM::RMediaFrame(output.getMedia(), next_time, 1.0 / rate));
        // Four equal bytes holding the frame's number modulo 256, so frame 257 carries 1, 1, 1, 1.
        frame->payload().assign(4, static_cast<uint8_t>(sent[next] & 0xFF));
        ++sent[next];
        // A refused push alone does not end the run: the frame is already counted, and the other
        // outputs go on being served.
        if (!output.push(frame) && context.stopRequested())
            return 0;
        context.reportTime(next_time + 1.0 / rate);
    }
}

} // namespace kxtestkit
