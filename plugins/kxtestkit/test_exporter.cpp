/*
 * Drains the input queues, writes a text line for each frame and gathers the media seen and the
 * latest end time. The file is committed only when the input ended without a stop, and written_ is
 * set after that, as the last step.
 */
#include "kxtestkit/test_exporter.h"

#include "kx/component_info.h"
#include "kx/result_codes.h"

#include "mxbase/output_file.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"

#include <algorithm>
#include <set>

namespace kxtestkit {

int test_exporter::run(KX::CM::RRunContext& context)
{
    const std::string path = mxcore::ioutil::file_path_of_url(setup().destination_url);
    mxbase::fileutil::output_file file;
    std::string error;
    if (path.empty() || !file.open(path, error)) {
        setError(path.empty() ? "no destination" : error);
        return KX::CM::result_failed;
    }
    KX::RPtr<KX::CM::RMovieInfo> written(new KX::CM::RMovieInfo);
    // A set, so that many frames of one medium give a single track.
    std::set<uint32_t> media;
    double end = 0.0;
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    while (KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        const std::string line = mxbase::string_with_format(
            "%s %g %g %zu\n", KX::CM::fourccText(frame->getMedia()).c_str(), frame->getTime(), frame->getDuration(),
            frame->payload().size());
        if (!file.write(line.data(), line.size(), error)) {
            setError(error);
            return KX::CM::result_failed;
        }
        media.insert(frame->getMedia());
        // Frames of several queues may end out of order: after 2.0, an end of 1.5 leaves 2.0.
        end = std::max(end, frame->getTime() + frame->getDuration());
        context.reportTime(end);
    }
    // A stopped run is no error, but its partial output is not committed.
    if (context.stopRequested())
        return 0;
    if (!file.commit(true, error)) {
        setError(error);
        return KX::CM::result_failed;
    }
    written->setDuration(end);
    written->setURL(setup().destination_url);
    for (uint32_t m : media)
        written->addTrack(KX::RPtr<KX::CM::RTrackInfo>(new KX::CM::RTrackInfo(m, 0x72617720u)));
    written_ = written;
    return 0;
}

} // namespace kxtestkit
