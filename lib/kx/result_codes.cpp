/*
 * Turns a result code into a fixed English text for messages and logs.
 */
#include "kx/result_codes.h"

#include <string>

namespace KX::CM {

CString stringWithResultCode(int code)
{
    // Each case returns at once, so none falls through. A new code needs its own case here, or it
    // gets the default text.
    switch (code) {
    case result_ok: return "no error";
    case result_failed: return "operation failed";
    case result_not_supported: return "operation not supported";
    case result_bad_configuration: return "bad configuration";
    case result_bad_state: return "call out of order";
    case result_end_of_stream: return "end of stream";
    case result_stream_not_found: return "stream not found";
    case result_stream_access_denied: return "stream access denied";
    case result_stream_is_folder: return "stream is a folder";
    case result_stream_io_error: return "stream input/output error";
    case result_stream_bad_url: return "malformed stream URL";
    case result_stream_unsupported_mode: return "stream open mode not supported";
    case result_stream_timeout: return "stream open timed out";
    case result_stream_not_open: return "stream not open";
    case result_stream_already_open: return "stream already open";
    case result_stream_unknown_scheme: return "no stream for this URL scheme";
    // The number is kept in the text so that unlisted codes can still be told apart: if no case
    // had the value -7, it would read "unknown result code -7".
    default: return "unknown result code " + std::to_string(code);
    }
}

} // namespace KX::CM
