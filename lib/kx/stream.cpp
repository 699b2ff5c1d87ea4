#include "kx/stream.h"

#include "file_stream.h"

#include "mxcore/ioutil.h"

namespace KX::CM {

RPtr<RStream> RStream::getStream(const RURI& uri, unsigned flags, unsigned options)
{
    if (flags != 0 || options != 0)
        return nullptr;
    const CString& text = uri.getText();
    // A plain path, or a file: URL of this machine ("file:///C:/dir" names
    // the drive path "C:/dir").
    const CString path = mxcore::ioutil::file_path_of_url(text);
    if (path.empty())
        return nullptr;
    return RPtr<RStream>(new file_stream(text, path));
}

} // namespace KX::CM
