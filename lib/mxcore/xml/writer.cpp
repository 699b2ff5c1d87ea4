/*
 * Builds an XML text in memory with libxml2's text writer. Calls follow the order of the document:
 * start_document if a declaration is wanted, then elements with their attributes and content, and
 * last end_document, which returns the text. A negative result from libxml2 is raised as an error
 * that names the step.
 */
#include "mxcore/xml.h"

#include "mxbase/es.h"

#include <libxml/xmlwriter.h>

namespace {
const char* const source_path = "lib/mxcore/xml/writer";

// The result points into text and is valid only as long as text is.
const xmlChar* chars(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}
} // namespace

namespace mxcore::xml {

struct writer::state {
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr handle = nullptr;
    bool document = false;
    // Counts the open elements, so that an end_element without a start is caught before libxml2 is
    // called.
    int depth = 0;

    // The writer goes first, because freeing it flushes its remaining output into the buffer.
    ~state()
    {
        if (handle != nullptr)
            xmlFreeTextWriter(handle);
        if (buffer != nullptr)
            xmlBufferFree(buffer);
    }
};

namespace {

void check(int result, const char* what)
{
    if (result < 0)
        mxbase::es::call::raise(source_path, __LINE__, "cannot write XML: %s failed", what);
}

} // namespace

writer::writer() : state_(std::make_unique<state>())
{
    state_->buffer = xmlBufferCreate();
    state_->handle = state_->buffer != nullptr ? xmlNewTextWriterMemory(state_->buffer, 0) : nullptr;
    if (state_->handle == nullptr)
        mxbase::es::call::raise(source_path, __LINE__, "cannot write XML: out of memory");
}

writer::~writer() = default;

void writer::start_document(const std::string& version, const std::string& encoding)
{
    check(xmlTextWriterStartDocument(state_->handle, version.c_str(), encoding.c_str(), nullptr), "start_document");
    state_->document = true;
}

void writer::set_indent(bool on, const std::string& indent)
{
    check(xmlTextWriterSetIndent(state_->handle, on ? 1 : 0), "set_indent");
    check(xmlTextWriterSetIndentString(state_->handle, chars(indent)), "set_indent");
}

void writer::start_element(const std::string& name)
{
    check(xmlTextWriterStartElement(state_->handle, chars(name)), "start_element");
    ++state_->depth;
}

// Possible only while the start tag is still open, so before any text or child of the element;
// later libxml2 refuses and check raises. Special characters in the value are escaped by libxml2.
void writer::attribute(const std::string& name, const std::string& value)
{
    check(xmlTextWriterWriteAttribute(state_->handle, chars(name), chars(value)), "attribute");
}

void writer::text(const std::string& content)
{
    check(xmlTextWriterWriteString(state_->handle, chars(content)), "text");
}

void writer::end_element()
{
    if (state_->depth == 0)
        mxbase::es::call::raise(source_path, __LINE__, "cannot write XML: no open element");
    check(xmlTextWriterEndElement(state_->handle), "end_element");
    --state_->depth;
}

// Open elements are closed here, by libxml2 if the document was started, otherwise one by one: at
// depth 2 the loop calls end_element twice.
std::string writer::end_document()
{
    if (state_->document) {
        check(xmlTextWriterEndDocument(state_->handle), "end_document");
    } else {
        while (state_->depth > 0)
            end_element();
    }
    state_->depth = 0;
    // The writer holds output back until it is flushed, so the buffer is complete only after this.
    check(xmlTextWriterFlush(state_->handle), "end_document");
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(state_->buffer)),
                       static_cast<std::size_t>(xmlBufferLength(state_->buffer)));
}

} // namespace mxcore::xml
