/*
 * Stores the reason, a prefixed message and the source position, with a null file kept as empty
 * text.
 */
#include "kx/exception.h"

namespace KX {

CException::CException(const CString& reason, const char* file, int line)
    : reason_(reason), message_("*** ERROR ***: " + reason), file_(file != nullptr ? file : ""), line_(line)
{
}

} // namespace KX
