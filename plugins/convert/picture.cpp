/*
 * Checks the properties that describe a planar picture and converts such pictures between sizes
 * and pixel formats with libswscale. prepare() settles the route for a pair of formats: a full
 * conversion, scaling of the luma alone, or a plain copy of it; convert() then follows that route
 * for each picture and needs a prepare() that returned true. Scaled pixels go from the packed
 * source into one padded buffer, through sws_scale into another, and from there to the packed
 * target. Those buffers are reused between calls, so although convert() is const, one converter
 * must not run on two threads at once.
 */
#include "picture.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace mxconvert {

namespace {

constexpr int64_t max_dimension = mxcore::names::max_picture_dimension;

// The 10-bit names map to little-endian formats, the byte order in which convert() writes neutral
// chroma. An unknown name gives AV_PIX_FMT_NONE, which picture_format_of turns into an error.
AVPixelFormat av_format(const std::string& name)
{
    if (name == "yuv420p")
        return AV_PIX_FMT_YUV420P;
    if (name == "yuv422p")
        return AV_PIX_FMT_YUV422P;
    if (name == "yuv444p")
        return AV_PIX_FMT_YUV444P;
    if (name == "gray")
        return AV_PIX_FMT_GRAY8;
    if (name == "yuv411p")
        return AV_PIX_FMT_YUV411P;
    if (name == "yuv420p10")
        return AV_PIX_FMT_YUV420P10LE;
    if (name == "yuv422p10")
        return AV_PIX_FMT_YUV422P10LE;
    if (name == "yuv444p10")
        return AV_PIX_FMT_YUV444P10LE;
    if (name == "gray10")
        return AV_PIX_FMT_GRAY10LE;
    return AV_PIX_FMT_NONE;
}

int sws_flags(scale_filter filter)
{
    // Accurate rounding and bit-exact code paths: the same pictures on every CPU.
    const int exact = SWS_ACCURATE_RND | SWS_BITEXACT;
    switch (filter) {
    case scale_filter::bilinear: return SWS_BILINEAR | exact;
    case scale_filter::lanczos: return SWS_LANCZOS | exact;
    default: return SWS_BICUBIC | exact;
    }
}

// Four entries because libswscale takes arrays of four; planes a picture does not have stay null
// with stride 0.
struct planes {
    uint8_t* data[4] = {};
    int stride[4] = {};
};

// The packed planes follow each other without gaps: for 640x480 in 8-bit 4:2:0 they begin at bytes
// 0, 307200 and 384000. The const is cast away so that one type serves source and target; a source
// must only be read through the result, as load() does.
planes planes_of(const picture_format& f, const uint8_t* base)
{
    planes p;
    auto* bytes = const_cast<uint8_t*>(base);
    p.data[0] = bytes;
    p.stride[0] = int(f.width * f.bytes_per_sample());
    if (!f.is_gray()) {
        p.data[1] = bytes + f.luma_size();
        p.data[2] = bytes + f.luma_size() + f.chroma_size();
        p.stride[1] = p.stride[2] = int(f.chroma_width() * f.bytes_per_sample());
    }
    return p;
}

// Room libswscale may touch past the last pixel of a row and past the last
// row: its vector code reads and writes whole blocks.
constexpr std::size_t row_padding = 64;
constexpr std::size_t plane_alignment = 64;

// Rounds up to a multiple of 64: 100 becomes 128, while 64 stays 64.
std::size_t aligned(std::size_t n) { return (n + plane_alignment - 1) / plane_alignment * plane_alignment; }

} // namespace

// The planes of a picture as libswscale wants them: rows 64-byte aligned
// with room after each; the frames' packed planes are copied in and out.
class picture_converter::padded_picture {
public:
    padded_picture(const picture_format& f, bool luma_only)
    {
        count_ = luma_only || f.is_gray() ? 1 : 3;
        // The extra 64 bytes leave room to move the first plane up to an aligned address, since
        // the vector's own memory may start anywhere.
        std::size_t total = plane_alignment;
        for (int i = 0; i < count_; ++i) {
            widths_[i] = (i == 0 ? f.width : f.chroma_width()) * f.bytes_per_sample();
            heights_[i] = i == 0 ? f.height : f.chroma_height();
            // A row of 100 bytes gets a stride of aligned(164) = 192. Strides are multiples of 64,
            // so once the first plane is aligned every row of every plane is.
            strides_[i] = aligned(widths_[i] + row_padding);
            // One spare row per plane takes what is touched past the last row; the pointer below
            // must advance by the same amount.
            total += strides_[i] * (heights_[i] + 1);
        }
        bytes_.assign(total, 0);
        const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
        uint8_t* at = bytes_.data() + (aligned(base) - base);
        for (int i = 0; i < count_; ++i) {
            planes_.data[i] = at;
            planes_.stride[i] = int(strides_[i]);
            at += strides_[i] * (heights_[i] + 1);
        }
    }

    // Copied row by row because the strides differ; only the picture's own bytes move, not the
    // padding.
    void load(const planes& packed)
    {
        for (int i = 0; i < count_; ++i)
            for (std::size_t row = 0; row < heights_[i]; ++row)
                std::memcpy(planes_.data[i] + row * strides_[i], packed.data[i] + row * std::size_t(packed.stride[i]),
                            widths_[i]);
    }

    void store(const planes& packed) const
    {
        for (int i = 0; i < count_; ++i)
            for (std::size_t row = 0; row < heights_[i]; ++row)
                std::memcpy(packed.data[i] + row * std::size_t(packed.stride[i]), planes_.data[i] + row * strides_[i],
                            widths_[i]);
    }

    uint8_t* const* data() const { return planes_.data; }
    const int* stride() const { return planes_.stride; }

private:
    std::vector<uint8_t> bytes_;
    // Points into bytes_, so that vector must not be resized after construction, and a copy of
    // this object would still point into the original's memory.
    planes planes_;
    int count_ = 0;
    std::size_t widths_[3] = {};
    std::size_t heights_[3] = {};
    std::size_t strides_[3] = {};
};

const mxmedia::planar_layout& picture_format::layout() const
{
    // An unchecked name counts as 8-bit 4:2:0: picture_format_of admits known ones only.
    const mxmedia::planar_layout* found = mxmedia::planar_layout_of(pixel_format);
    return found ? *found : *mxmedia::planar_layout_of("yuv420p");
}

std::string picture_format::describe() const
{
    return mxbase::string_with_format("%ux%u %s", unsigned(width), unsigned(height), pixel_format.c_str());
}

bool picture_format_of(const mxcore::properties& props, picture_format& format, std::string& why)
{
    int64_t size[2] = {0, 0};
    const char* keys[2] = {mxcore::names::width, mxcore::names::height};
    for (int i = 0; i < 2; ++i) {
        const auto value = props[keys[i]];
        if (!value || value->kind() != mxcore::property::kind_int) {
            why = mxbase::string_with_format("the stream has no int '%s'", keys[i]);
            return false;
        }
        size[i] = static_cast<const mxcore::property_int&>(*value).get_value();
        // Checked as a 64-bit value before the narrowing below, so a huge number cannot wrap into
        // the valid range.
        if (size[i] < 1 || size[i] > max_dimension) {
            why = mxbase::string_with_format("'%s' %lld is outside 1 .. %lld", keys[i], static_cast<long long>(size[i]),
                                             static_cast<long long>(max_dimension));
            return false;
        }
    }
    const auto pixel_format = props[mxcore::names::pixel_format];
    if (!pixel_format || pixel_format->kind() != mxcore::property::kind_string) {
        why = "the stream has no string 'pixel-format'";
        return false;
    }
    const std::string name = pixel_format->to_string();
    // A name must be known both to libswscale's mapping and to the plane layouts, as later steps
    // use the two together. `format` is filled only after this last check, so a failure leaves it
    // unchanged.
    if (av_format(name) == AV_PIX_FMT_NONE || !mxmedia::planar_layout_of(name)) {
        why = "unknown pixel-format '" + name + "' (yuv420p, yuv422p, yuv444p, gray, yuv411p or a 10-bit one)";
        return false;
    }
    format.width = uint32_t(size[0]);
    format.height = uint32_t(size[1]);
    format.pixel_format = name;
    return true;
}

void picture_converter::context_deleter::operator()(SwsContext* context) const { sws_freeContext(context); }

// Defined down here because destroying a unique_ptr to padded_picture needs the complete type.
picture_converter::picture_converter() = default;
picture_converter::~picture_converter() = default;

void picture_converter::scale(const uint8_t* src, uint8_t* dst) const
{
    source_->load(planes_of(from_, src));
    // The whole picture goes in as one slice, from row 0 over the full height. With luma only,
    // both buffers hold a single plane and the target's chroma is left to convert().
    sws_scale(context_.get(), source_->data(), source_->stride(), 0, int(from_.height), target_->data(),
              target_->stride());
    target_->store(planes_of(to_, dst));
}

bool picture_converter::prepare(const picture_format& from, const picture_format& to, scale_filter filter,
                                std::string& why)
{
    from_ = from;
    to_ = to;
    // convert() takes an empty context as the sign for a plain copy, so one from an earlier
    // prepare() must be gone before the early return below.
    context_.reset();
    luma_only_ = from.is_gray() || to.is_gray();
    // Luma is copied or scaled as it stands, with no change of depth, so gray to yuv420p10 is
    // refused while gray10 to yuv420p10 works.
    if (luma_only_ && from.layout().bits != to.layout().bits) {
        why = "cannot convert " + from.describe() + " to " + to.describe() + ": gray keeps its bit depth";
        return false;
    }
    const bool same_size = from.width == to.width && from.height == to.height;
    if (luma_only_ && same_size)
        return true;
    // Both ends are declared gray of the same depth, so libswscale only scales: from yuv420p to
    // gray it sees the Y plane alone.
    const AVPixelFormat gray = from.bytes_per_sample() == 2 ? AV_PIX_FMT_GRAY10LE : AV_PIX_FMT_GRAY8;
    const AVPixelFormat src = luma_only_ ? gray : av_format(from.pixel_format);
    const AVPixelFormat dst = luma_only_ ? gray : av_format(to.pixel_format);
    context_.reset(sws_getContext(int(from.width), int(from.height), src, int(to.width), int(to.height), dst,
                                  sws_flags(filter), nullptr, nullptr, nullptr));
    if (!context_) {
        why = "libswscale cannot convert " + from.describe() + " to " + to.describe();
        return false;
    }
    source_ = std::make_unique<padded_picture>(from, luma_only_);
    target_ = std::make_unique<padded_picture>(to, luma_only_);
    return true;
}

void picture_converter::convert(const uint8_t* src, uint8_t* dst) const
{
    if (!luma_only_) {
        scale(src, dst);
        return;
    }
    // Without a context the sizes and depths are equal, so the luma plane can be copied whole.
    if (context_)
        scale(src, dst);
    else
        std::memcpy(dst, src, from_.luma_size());
    // Neutral chroma for a gray source; a gray target has none.
    if (to_.is_gray())
        return;
    // The two chroma planes lie back to back and get the same value, so they are filled as one run
    // of 2 * chroma_size() bytes.
    uint8_t* chroma = dst + to_.luma_size();
    if (to_.bytes_per_sample() == 1) {
        std::memset(chroma, 128, 2 * to_.chroma_size());
        return;
    }
    // The middle of the range: for 10 bits 1 << 9 = 512, or 0x0200, stored low byte first as 0x00,
    // 0x02.
    const uint16_t neutral = uint16_t(1u << (to_.layout().bits - 1));
    for (std::size_t i = 0; i < 2 * to_.chroma_size(); i += 2) {
        chroma[i] = uint8_t(neutral);
        chroma[i + 1] = uint8_t(neutral >> 8);
    }
}

} // namespace mxconvert
