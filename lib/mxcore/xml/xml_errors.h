// Error handling shared by the XML reader and document: libxml2's messages are
// collected instead of printed, and raised with the file name and line.
#pragma once

#include <libxml/xmlerror.h>

#include <string>

namespace mxcore::xml::detail {

// Never XML_PARSE_NOENT or XML_PARSE_DTDLOAD: entities stay unexpanded and no
// external DTD is read.
inline constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The first error libxml2 reports for one document.
struct collected_error {
    bool set = false;
    int line = 0;
    std::string message;

    void take(const xmlError* error);
};

// Raises es::call "cannot parse XML '%s' (line %d): %s".
[[noreturn]] void raise_parse_error(const char* source_path, int line, const std::string& name,
                                    const collected_error& error);

} // namespace mxcore::xml::detail
