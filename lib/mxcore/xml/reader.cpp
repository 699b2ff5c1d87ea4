/*
 * Reads an XML file node by node through libxml2's streaming reader, without keeping a whole tree
 * for the caller. read_document_file opens the file, next_node moves on by one node, and the other
 * methods describe the node reached. Errors from libxml2 are collected on the side and raised by
 * next_node and read_text.
 */
#include "mxcore/xml.h"

#include "xml_errors.h"

#include "mxbase/es.h"

#include <libxml/xmlreader.h>

namespace {
const char* const source_path = "lib/mxcore/xml/reader";
}

namespace mxcore::xml {

struct reader::state {
    xmlTextReaderPtr handle = nullptr;
    std::string path;
    // The error handler gets this field's address, so it must not move while the handle lives; the
    // state is on the heap for as long.
    detail::collected_error error;

    ~state()
    {
        if (handle != nullptr)
            xmlFreeTextReader(handle);
    }
};

namespace {

void collect(void* arg, xmlErrorPtr error)
{
    static_cast<detail::collected_error*>(arg)->take(error);
}

} // namespace

reader::reader() : state_(std::make_unique<state>()) {}

reader::~reader() = default;

void reader::read_document_file(const std::string& path)
{
    state_ = std::make_unique<state>();
    state_->path = path;
    state_->handle = xmlReaderForFile(path.c_str(), nullptr, detail::parse_options);
    if (state_->handle == nullptr)
        mxbase::es::call::raise(source_path, __LINE__, "cannot read XML file '%s'", path.c_str());
    xmlTextReaderSetStructuredErrorHandler(state_->handle, collect, &state_->error);
}

bool reader::next_node()
{
    if (state_->handle == nullptr)
        return false;
    const int result = xmlTextReaderRead(state_->handle);
    // A collected error counts even if a node was read. It stays set, so further calls raise again
    // until another file is opened.
    if (result < 0 || state_->error.set)
        detail::raise_parse_error(source_path, __LINE__, state_->path, state_->error);
    return result == 1;
}

int reader::node_type() const
{
    return state_->handle != nullptr ? xmlTextReaderNodeType(state_->handle) : node_none;
}

std::string reader::name() const
{
    const xmlChar* name = state_->handle != nullptr ? xmlTextReaderConstName(state_->handle) : nullptr;
    return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

// For an element, libxml2 parses ahead to its end, so an error further down in the file can
// already show up here. The reader itself stays on the node.
std::string reader::read_text()
{
    xmlChar* text = state_->handle != nullptr ? xmlTextReaderReadString(state_->handle) : nullptr;
    if (state_->error.set)
        detail::raise_parse_error(source_path, __LINE__, state_->path, state_->error);
    std::string result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return result;
}

// This is the parser's position, which may lie beyond the current node because libxml2 reads
// ahead.
int reader::line() const
{
    return state_->handle != nullptr ? xmlTextReaderGetParserLineNumber(state_->handle) : 0;
}

} // namespace mxcore::xml
