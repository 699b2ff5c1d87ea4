// Result codes of the framework's calls: 0 is success.
#pragma once

#include "kx/export.h"
#include "kx/string.h"

namespace KX::CM {

enum result_code : int {
    result_ok = 0,
    result_failed = 1,
    result_not_supported = 2,
    result_bad_configuration = 3,
    result_bad_state = 4,
    result_end_of_stream = 5,
    // Stream opening (167 to 175): the stream's URL belongs in a message.
    result_stream_not_found = 167,
    result_stream_access_denied = 168,
    result_stream_is_folder = 169,
    result_stream_io_error = 170,
    result_stream_bad_url = 171,
    result_stream_unsupported_mode = 172,
    result_stream_timeout = 173,
    result_stream_not_open = 174,
    result_stream_already_open = 175,
    result_stream_unknown_scheme = 203,
};

// The text of a code, "unknown result code N" for a code not listed.
KX_API CString stringWithResultCode(int code);

} // namespace KX::CM
