// The run controllers' drawing of a graph's buffers in DOT form: for each
// buffer (buffer id order) a line from its writer to the buffer and one from
// the buffer to each reader; a buffer's label is its id followed by one '#'
// per held frame.
#pragma once

#include <string>

namespace mxencode {

class graph;

enum class buffer_label_style {
    plain,           // "<id>#…"
    colon_after_id,  // "<id>:#…"
};

// The graph id of the plugin whose described out node is connected to
// `buffer_id` (connection map in graph id order, parents in list order), or
// "FEL" when none is.
std::string writer_for_buffer(const graph& g, const std::string& buffer_id);

// The drawing as DOT text.
std::string buffer_drawing(const graph& g, buffer_label_style style);

// Writes the drawing to "buffer.dot" in the debug directory, replacing the
// file (a new one 0600) durably. A drawing equal to `last` (the one this run
// wrote before) is not written again, nor, while `last` is empty, one equal
// to the file's text. `last` then holds the drawing of this call. A failing
// write is traced on "RTC:debug" and otherwise ignored: a diagnostic must not
// end a job.
void write_buffer_drawing(const graph& g, buffer_label_style style, std::string& last);

// The path write_buffer_drawing writes to.
std::string buffer_drawing_path();

} // namespace mxencode
