#include "kx/stream.h"

#include "file_stream.h"

#include "mxbase/url.h"

namespace KX::CM {

RPtr<RStream> RStream::getStream(const RURI& uri, unsigned flags, unsigned options)
{
    if (flags != 0 || options != 0)
        return nullptr;
    const CString& text = uri.getText();
    const std::string scheme = mxbase::url_scheme(text);
    if (!scheme.empty() && scheme != "file")
        return nullptr;
    const CString path = mxbase::url_path(text);
    if (path.empty())
        return nullptr;
    return RPtr<RStream>(new file_stream(text, path));
}

} // namespace KX::CM
