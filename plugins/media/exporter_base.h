// The part the stock file exporters share: the "in" node, the "url" target,
// requirement groups from the configuration, the frame loop, and writing
// through an output_file that is renamed into place only at a clean end.
#pragma once

#include "media_plugins.h"
#include "output_file.h"

#include "mxcore/constraint.h"
#include "mxcore/frame.h"
#include "mxcore/media.h"

#include <string>
#include <vector>

namespace mxmedia {

class exporter_base : public mxcore::media, public exporter_counts {
public:
    // A requirement on the input that the configuration key of the same name
    // pins to one value.
    struct requirement {
        const char* key;
        // The constraint when the key is not configured; null for none.
        mxbase::ptr_refcount<const mxcore::constraint> open;
    };

    // Builds the requirement group "default" of the in node: the media type
    // and, per key of requirement_keys(), constraint_equal of the configured
    // value, else of the value the output was started with (once a run has
    // opened it), else the open constraint.
    void update() override;
    // Opens the temporary output; false (reported) when it cannot.
    bool init() override;
    // Reads one frame: data is written, the end of the stream commits the
    // file, a failed stream or a shut-down input discards it.
    bool process() override;

protected:
    static constexpr const char* in_node = "in";

    exporter_base(const std::string& db_id, const std::string& graph_id, const char* kind, uint32_t media_type,
                  std::vector<requirement> requirements);

    // The stream as connected (or evaluated): what the output is written from.
    const mxcore::properties& input() const;
    // An int of the input; raises naming the exporter and key when absent.
    int64_t input_int(const char* key) const;

    // The bytes before the first frame (validating the input; raise to refuse).
    virtual std::vector<uint8_t> start_bytes() = 0;
    // Writes one data frame through write().
    virtual void write_frame(const mxcore::frame_base& frame) = 0;
    // Completes the file before it is committed (patch sizes, pad).
    virtual void finish() {}

    void write(const void* data, std::size_t size);
    output_file& output() { return output_; }

    // Reports and raises es::call "<kind> exporter '<id>': <what>" after
    // discarding the output.
    [[noreturn]] void fail(int line, const std::string& what);

private:
    bool open_output();

    const char* kind_;
    mxbase::ptr_refcount<const mxcore::property_fourcc> media_type_;
    std::vector<requirement> requirements_;
    output_file output_;
    // The input's values of the requirement keys when the output was opened.
    mxcore::properties started_with_;
    bool ended_ = false;
};

} // namespace mxmedia
