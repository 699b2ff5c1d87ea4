/*
 * Blends a still image over the pictures of a main video. run() takes the first frame of each
 * input to find out which is which, converts the image once to the video's pixel format, and then
 * copies, blends and sends the main frames one by one. Without an image the video passes
 * unblended. The image is recognised by the property that mark_still() sets, so its source has to
 * set it before sending.
 */
#include "kxcomponents/watermark.h"

#include "kxcomponents/media_convert.h"

#include "kx/result_codes.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

namespace kxcomponents {

namespace {

// Divides by a power of two and rounds up, so an odd size keeps its last chroma sample: 5 with
// shift 1 gives -(-5 >> 1) = 3.
int shifted_up(int size, int shift)
{
    return -((-size) >> shift);
}

// blend() treats each byte of a plane as one sample. Formats with deeper samples, or with
// interleaved chroma such as NV12 (step 2), therefore have to be refused.
bool is_planar_8bit(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR))
        return false;
    for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].depth != 8 || d->comp[c].step != 1)
            return false;
    return true;
}

// Blends `image` over `picture` (both of `format`) with its top left corner at x, y.
void blend(std::vector<uint8_t>& picture, const video_format& format, const std::vector<uint8_t>& image,
           const video_format& image_format, int x, int y, double opacity)
{
    uint8_t* dst[4] = {};
    int dst_strides[4] = {};
    av_image_fill_arrays(dst, dst_strides, picture.data(), format.pixel_format, format.width, format.height, 1);
    uint8_t* src[4] = {};
    int src_strides[4] = {};
    av_image_fill_arrays(src, src_strides, const_cast<uint8_t*>(image.data()), image_format.pixel_format,
                         image_format.width, image_format.height, 1);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format.pixel_format);
    // The weight runs from 0 to 256, not 255, so that full opacity replaces the picture exactly
    // after the shift by 8. It is the same for the whole image; an alpha plane is not used as a
    // mask.
    const int weight = static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    for (int plane = 0; plane < 4 && dst[plane]; ++plane) {
        // Planes 1 and 2 may be subsampled; planes 0 and 3 have full size.
        const int sx = plane == 1 || plane == 2 ? d->log2_chroma_w : 0;
        const int sy = plane == 1 || plane == 2 ? d->log2_chroma_h : 0;
        const int pw = shifted_up(format.width, sx), ph = shifted_up(format.height, sy);
        const int iw = shifted_up(image_format.width, sx), ih = shifted_up(image_format.height, sy);
        // The shift rounds down, so in 4:2:0 an x of 17 puts the chroma at column 8, which covers
        // luma columns 16 and 17.
        const int px = x >> sx, py = y >> sy;
        // Clips the image to the picture: with py at -4 the first four image rows are skipped, and
        // rows below the picture are left out. Columns are clipped the same way.
        for (int row = std::max(0, -py); row < ih && py + row < ph; ++row) {
            uint8_t* out = dst[plane] + static_cast<std::ptrdiff_t>(py + row) * dst_strides[plane];
            const uint8_t* in = src[plane] + static_cast<std::ptrdiff_t>(row) * src_strides[plane];
            // At opacity 0.5 the weight is 128, so an image sample of 200 over 100 gives (25600 +
            // 12800) >> 8 = 150.
            for (int col = std::max(0, -px); col < iw && px + col < pw; ++col)
                out[px + col] = static_cast<uint8_t>((in[col] * weight + out[px + col] * (256 - weight)) >> 8);
        }
    }
}

} // namespace

void mark_still(KX::CM::RMediaFrame& frame)
{
    frame.setProperty("still", "1");
}

bool is_still(const KX::CM::RMediaFrame& frame)
{
    return frame.getProperty("still") == "1";
}

int watermark::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    x_ = static_cast<int>(int_option(config, "x", 16));
    y_ = static_cast<int>(int_option(config, "y", 16));
    opacity_ = real_option(config, "opacity", 1.0);
    // The opacity test is written as a negated range so that NaN, which fails both comparisons, is
    // refused as well.
    if (!(opacity_ >= 0.0 && opacity_ <= 1.0) || std::abs(x_) > 16384 || std::abs(y_) > 16384) {
        setError("unusable position or opacity");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int watermark::run(KX::CM::RRunContext& context)
{
    const auto& inputs = context.inputs();
    // The first frame of each input tells the image from the main video.
    std::vector<KX::RPtr<KX::CM::RMediaFrame>> firsts(inputs.size());
    KX::RPtr<KX::CM::RMediaFrame> image;
    std::size_t main = inputs.size();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i]->pop(firsts[i]))
            continue;
        // One frame of the image is enough, so its reader closes at once. A further still is
        // treated like any other input and can become the main video.
        if (is_still(*firsts[i]) && !image) {
            image = firsts[i];
            inputs[i]->closeReader();
        } else if (main == inputs.size()) {
            main = i;
        }
    }
    // Without a main frame there is nothing to draw on, and the run ends without an error.
    if (main == inputs.size())
        return 0;
    std::string why;
    video_format format;
    if (!get_video_format(*firsts[main], format, why)) {
        setError(why);
        return KX::CM::result_failed;
    }
    if (!is_planar_8bit(format.pixel_format)) {
        setError(std::string("pixel format ") + av_get_pix_fmt_name(format.pixel_format) + " cannot be blended");
        return KX::CM::result_failed;
    }
    KX::RPtr<KX::CM::RMediaFrame> shaped;
    video_format image_format;
    if (image) {
        video_format original;
        if (!get_video_format(*image, original, why)) {
            setError("watermark: " + why);
            return KX::CM::result_failed;
        }
        // The image keeps its own size; just its pixel format changes, because blend() needs both
        // in the same plane layout.
        image_format = original;
        image_format.pixel_format = format.pixel_format;
        picture_converter converter;
        shaped = converter.convert(*image, image_format, why);
        if (!shaped) {
            setError("watermark: " + why);
            return KX::CM::result_failed;
        }
    }
    // A negative position counts from the right or bottom edge: x = -16 with a 200 wide image on
    // 1920 gives 1704, which leaves 16 pixels free on the right.
    const int x = x_ >= 0 ? x_ : format.width + x_ - image_format.width;
    const int y = y_ >= 0 ? y_ : format.height + y_ - image_format.height;
    KX::RPtr<KX::CM::RMediaFrame> frame = firsts[main];
    // The first main frame was already popped above, so it is handled before the queue is asked
    // for another.
    do {
        if (context.stopRequested())
            return 0;
        video_format current;
        // The position and the converted image depend on the first frame's format, so a new size
        // or pixel format is an error. The comparison ignores the frame rate.
        if (!get_video_format(*frame, current, why) || !(current == format)) {
            setError(why.empty() ? "the main video changes its format" : why);
            return KX::CM::result_failed;
        }
        KX::RPtr<KX::CM::RMediaFrame> out(new KX::CM::RMediaFrame(video_code, frame->getTime(), frame->getDuration()));
        for (const auto& [key, value] : frame->getProperties())
            out->setProperty(key, value);
        // Blending writes into this copy, so the input frame, which other readers may hold, stays
        // as it was.
        out->payload() = frame->payload();
        if (shaped)
            blend(out->payload(), format, shaped->payload(), image_format, x, y, opacity_);
        if (!send(context, out))
            return 0;
        context.reportTime(out->getTime() + out->getDuration());
    } while (inputs[main]->pop(frame));
    return 0;
}

} // namespace kxcomponents
