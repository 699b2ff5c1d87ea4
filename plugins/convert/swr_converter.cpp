/*
 * Turns each input frame into calls on the libswresample context and the results into output
 * frames. convert() and drain() both go through run(), which hands what the context gives to
 * write(). Only the first frame's play time is read; later times come from the count of samples
 * written.
 */
#include "swr_converter.h"

namespace mxconvert {

void swr_converter::convert(const mxcore::frame_base& frame)
{
    const std::size_t samples = samples_in(frame);
    if (!begun_) {
        begun_ = true;
        base_time_ = play_time_of(frame);
        written_ = 0;
    }
    if (samples == 0)
        return;
    const uint8_t* src = frame.data();
    // Four bytes per value: 100 stereo samples grow from 600 to 800 bytes before the context reads
    // them.
    if (in_.format.bits == 24 && !in_.format.is_float) {
        widened_.resize(samples * in_.channels * 4);
        widen_s24(src, samples * in_.channels, widened_.data());
        src = widened_.data();
    }
    run(&src, samples, progress_of(frame));
}

void swr_converter::drain()
{
    if (context_ && begun_)
        run(nullptr, 0, -1.0);
}

void swr_converter::run(const uint8_t** src, std::size_t samples, double progress)
{
    for (;;) {
        const int room = swr_get_out_samples(context_.get(), int(samples));
        if (room <= 0)
            break;
        // Rounds up to whole doubles: 10 bytes need (10 + 7) / 8 = 2 elements.
        held_.resize((std::size_t(room) * held_sample_bytes() + sizeof(double) - 1) / sizeof(double));
        uint8_t* out = reinterpret_cast<uint8_t*>(held_.data());
        const int made = swr_convert(context_.get(), &out, room, src, int(samples));
        if (made < 0)
            fail(__LINE__, "libswresample failed: " + av_error_text(made));
        if (made > 0)
            write(std::size_t(made), progress);
        // Input is given once; a flush repeats until nothing is left.
        if (src || made == 0)
            break;
    }
}

void swr_converter::write(std::size_t samples, double progress)
{
    // With a base time of 2 s and 24000 samples written at 48000 Hz, the frame plays at 2.5 s.
    const double time = base_time_ + double(written_) / out_.sample_rate;
    const double duration = double(samples) / out_.sample_rate;
    auto frame = make_frame(samples * out_.block(), time, duration, progress);
    store(reinterpret_cast<const uint8_t*>(held_.data()), samples, frame->mutable_data());
    written_ += samples;
    next_time_ = time + duration;
    emit(frame);
}

} // namespace mxconvert
