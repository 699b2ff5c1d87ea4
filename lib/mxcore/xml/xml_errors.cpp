/*
 * Keeps the first real error libxml2 reports and turns it into a raised one with document name and
 * line.
 */
#include "xml_errors.h"

#include "mxbase/es.h"

namespace mxcore::xml::detail {

void collected_error::take(const xmlError* error)
{
    // Warnings lie below XML_ERR_ERROR and are ignored. Later errors are often mere consequences,
    // so they do not replace the first.
    if (set || error == nullptr || error->level < XML_ERR_ERROR)
        return;
    set = true;
    line = error->line;
    message = error->message != nullptr ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
}

void raise_parse_error(const char* source_path, int line, const std::string& name, const collected_error& error)
{
    mxbase::es::call::raise(source_path, line, "cannot parse XML '%s' (line %d): %s", name.c_str(), error.line,
                            error.set ? error.message.c_str() : "malformed document");
}

} // namespace mxcore::xml::detail
