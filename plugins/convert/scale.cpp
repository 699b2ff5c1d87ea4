// The scaler: changes the picture size with libswscale, keeping the pixel
// format. The pixel aspect ratio is carried over so that the picture keeps
// its shape: a picture stretched wider than its source gets narrower pixels.
#include "factories.h"
#include "video_converter.h"

#include "mxcore/names.h"

#include <limits>
#include <numeric>

namespace mxconvert {

namespace {

using mxcore::property_string;
using value_list = std::vector<mxbase::ptr_refcount<const mxcore::property>>;

const char* const filter_key = "scale-filter";

// Width and height are properties of the output node. The filter is marked false because it shapes
// the conversion but is no property of the stream, so update() does not list it as configurable
// there and a timed format change cannot name it.
std::vector<option> scale_options()
{
    return {
        {mxcore::names::width, new mxcore::constraint_range_int(1, mxcore::names::max_picture_dimension)},
        {mxcore::names::height, new mxcore::constraint_range_int(1, mxcore::names::max_picture_dimension)},
        {filter_key,
         new mxcore::constraint_one_of(value_list{new property_string("bicubic"), new property_string("bilinear"),
                                                  new property_string("lanczos")}),
         false},
    };
}

class scaler : public video_converter {
public:
    scaler(const std::string& db_id, const std::string& graph_id) : video_converter(db_id, graph_id, scale_options())
    {
        update();
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        const mxcore::properties& cfg = settings();
        mxcore::properties output = input;
        // A dimension that is not set stays as in the input. Setting only the width to 1280 for a
        // 640x480 input gives 1280x480, and the aspect makes up for the stretch.
        for (const char* key : {mxcore::names::width, mxcore::names::height})
            if (const auto value = cfg[key])
                output.set(key, value);
        // Must follow the loop, since it reads the new size from output.
        carry_aspect(input, output);
        return output;
    }

    scale_filter filter() const override
    {
        // Bicubic serves as the default and for any name not matched below.
        const std::string name = string_value(settings(), filter_key, "bicubic");
        return name == "bilinear" ? scale_filter::bilinear
                                  : (name == "lanczos" ? scale_filter::lanczos : scale_filter::bicubic);
    }

private:
    // Pixel aspect ratio after scaling w x h to W x H: par * (w * H) / (W * h).
    static void carry_aspect(const mxcore::properties& input, mxcore::properties& output)
    {
        const int64_t w = int_value(input, mxcore::names::width, 0), h = int_value(input, mxcore::names::height, 0);
        const int64_t W = int_value(output, mxcore::names::width, 0), H = int_value(output, mxcore::names::height, 0);
        // With a size unknown or unchanged, output keeps the aspect values it copied from the
        // input.
        if (w <= 0 || h <= 0 || W <= 0 || H <= 0 || (w == W && h == H))
            return;
        const int64_t num = int_value(input, mxcore::names::aspect_num, 0);
        const int64_t den = int_value(input, mxcore::names::aspect_den, 0);
        if (num > 0 && den > 0 && num <= 0xFFFFFFFF && den <= 0xFFFFFFFF) {
            // Reduced crosswise before multiplying, and checked against overflow.
            int64_t n = num, d = den;
            // The new aspect is num * a : den * b. Example: 720x576 at 16:15 scaled to 1024x576
            // has a = 414720 and b = 589824. Crosswise reduction by g1 = 16 and g2 = 15 leaves n =
            // 1, d = 1, x = 27648 and y = 36864, which reduces to 3:4.
            const int64_t a = w * H, b = W * h;
            const int64_t g1 = std::gcd(n, b), g2 = std::gcd(d, a);
            n /= g1;
            d /= g2;
            const int64_t x = a / g2, y = b / g1;
            // Dividing the limit by the factor tests the product without computing it. Both
            // factors are at least 1 because the sizes are positive. If either product would
            // overflow, the real-valued aspect below is used instead.
            if (n <= std::numeric_limits<int64_t>::max() / x && d <= std::numeric_limits<int64_t>::max() / y) {
                n *= x;
                d *= y;
                const int64_t g = std::gcd(n, d);
                // The integer pair and the real value are set together so that they describe the
                // same shape.
                output.set(mxcore::names::aspect_num, mxbase::make_ref<mxcore::property_int>(n / g));
                output.set(mxcore::names::aspect_den, mxbase::make_ref<mxcore::property_int>(d / g));
                output.set(mxcore::names::aspect, mxbase::make_ref<mxcore::property_real>(double(n) / double(d)));
                return;
            }
        }
        // Reached without a usable integer pair, or when its product would overflow. The real
        // value is scaled by the same factor, and the pair is erased because it would still
        // describe the old shape.
        const auto aspect = input[mxcore::names::aspect];
        if (aspect && aspect->kind() == mxcore::property::kind_real) {
            const double par = static_cast<const mxcore::property_real&>(*aspect).get_value();
            output.set(mxcore::names::aspect,
                       mxbase::make_ref<mxcore::property_real>(par * double(w * H) / double(W * h)));
            output.erase(mxcore::names::aspect_num);
            output.erase(mxcore::names::aspect_den);
        }
    }
};

} // namespace

plugin_ptr make_scaler(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new scaler(db_id, graph_id));
}

} // namespace mxconvert
