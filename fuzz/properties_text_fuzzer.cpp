// The text form of property sets: any input is read; what reads is written,
// and the written text reads back as an equal set and writes the same bytes
// again. Malformed text must say where (line and column from 1).
#include "fuzz_support.h"

#include "mxcore/properties.h"
#include "mxcore/properties_text.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();
    const std::string text(reinterpret_cast<const char*>(data), size);
    mxcore::properties set;
    mxcore::properties_text_error error;
    if (!mxcore::read_properties_text(text, set, error)) {
        mxfuzz::check(error.line >= 1 && error.column >= 1 && !error.message.empty(),
                      "a refused text names no place");
        return 0;
    }
    const std::string written = mxcore::write_properties_text(set);
    mxcore::properties back;
    mxfuzz::check(mxcore::read_properties_text(written, back, error), "written text does not read: " + error.message);
    mxfuzz::check(back.equals(set), "written text reads back as another set");
    mxfuzz::check(mxcore::write_properties_text(back) == written, "the same set writes other bytes");
    return 0;
}
