// Y4M: the stream header and FRAME line parsers on the lines of the input, a
// written header read back, and the Y4M importer over the bytes as a source
// (preflight, node properties, every picture, truncated ones included).
#include "fuzz_support.h"

#include "media/media_plugins.h"
#include "media/y4m_format.h"

#include <string>
#include <string_view>

namespace {

void check_header_round_trip(const mxmedia::y4m_header& header)
{
    const std::string line = mxmedia::build_y4m_header(header);
    mxmedia::y4m_header again;
    std::string error;
    mxfuzz::check(mxmedia::parse_y4m_header(line, again, error), "a written header does not read back: " + error);
    mxfuzz::check(again.width == header.width && again.height == header.height && again.rate_num == header.rate_num &&
                      again.rate_den == header.rate_den && again.aspect_num == header.aspect_num &&
                      again.aspect_den == header.aspect_den && again.pixel_format == header.pixel_format &&
                      again.chroma_siting == header.chroma_siting && again.interlace == header.interlace,
                  "a written header reads back different: " + line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = text.find('\n');
    const std::string_view first_line = text.substr(0, line_end);

    mxmedia::y4m_header header;
    std::string error;
    const bool parsed = mxmedia::parse_y4m_header(first_line, header, error);
    if (parsed) {
        mxfuzz::check(header.frame_size() > 0, "an accepted header gives pictures of no bytes");
        check_header_round_trip(header);
    } else {
        mxfuzz::check(!error.empty(), "a rejected header gives no error text");
    }
    // The next line as a FRAME line.
    if (line_end != std::string_view::npos) {
        const std::string_view rest = text.substr(line_end + 1);
        if (!mxmedia::parse_y4m_frame_line(rest.substr(0, rest.find('\n')), error))
            mxfuzz::check(!error.empty(), "a rejected FRAME line gives no error text");
    }

    // A file (size known) and a pipe (size unknown).
    for (const bool tell_size : {true, false}) {
        const std::string url = mxfuzz::serve_input(data, size, "input.y4m", tell_size);
        const mxfuzz::import_run run = mxfuzz::run_importer(mxmedia::y4m_importer_id, url, size + 2);
        mxfuzz::check(run.preflight == parsed, "preflight and the header parser disagree");
        if (!run.updated)
            continue;
        mxfuzz::check(parsed, "update() accepted a header the parser rejects");
        for (const uint64_t bytes : run.frame_sizes)
            mxfuzz::check(bytes == header.frame_size(), "a picture of the wrong size");
        mxfuzz::check(run.bytes <= size, "more picture bytes than the source holds");
    }
    return 0;
}
