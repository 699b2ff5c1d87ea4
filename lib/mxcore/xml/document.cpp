/*
 * Parses XML text into a libxml2 tree and looks up elements, attributes and text in it. The node
 * pointers handed out are the tree's own nodes, so they are valid only while the document lives
 * and until its next parse_document. find_node remembers its result for each name and
 * find_next_node goes on from there, so a search starts with the former.
 */
#include "mxcore/xml.h"

#include "xml_errors.h"

#include "mxbase/es.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {
const char* const source_path = "lib/mxcore/xml/document";
}

namespace mxcore::xml {

struct document::state {
    xmlDocPtr doc = nullptr;
    // The last element found for each name, where find_next_node goes on.
    mutable std::map<std::string, const xmlNode*> last_found;

    ~state()
    {
        if (doc != nullptr)
            xmlFreeDoc(doc);
    }
};

namespace {

// The type is tested first, because libxml2 gives text nodes a name as well, "text". The name
// compared is the local one, without a namespace prefix.
bool is_element_named(const xmlNode* n, const std::string& name)
{
    return n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name);
}

// Searches depth first in document order, starting with the node itself; its siblings are not
// visited. The recursion goes as deep as the elements are nested.
const xmlNode* find_at_or_below(const xmlNode* from, const std::string& name)
{
    if (is_element_named(from, name))
        return from;
    for (const xmlNode* child = from->children; child != nullptr; child = child->next)
        if (const xmlNode* found = find_at_or_below(child, name))
            return found;
    return nullptr;
}

// A node is libxml2's own node, opaque outside this file.
const node* as_node(const xmlNode* n)
{
    return reinterpret_cast<const node*>(n);
}

const xmlNode* as_xml(const node* n)
{
    return reinterpret_cast<const xmlNode*>(n);
}

} // namespace

document::document() : state_(std::make_unique<state>()) {}

document::~document() = default;

// The old tree and the remembered searches are dropped first, so all earlier node pointers become
// invalid even if the new text fails to parse.
void document::parse_document(const std::string& text, const std::string& name)
{
    state_ = std::make_unique<state>();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr)
        mxbase::es::call::raise(source_path, __LINE__, "cannot parse XML '%s': out of memory", name.c_str());
    state_->doc = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                                    detail::parse_options);
    detail::collected_error error;
    // Copied before the context is freed, because the error belongs to the context.
    error.take(xmlCtxtGetLastError(context));
    xmlFreeParserCtxt(context);
    // libxml2 can return a tree and still report an error, as for an undeclared namespace prefix;
    // such a document is refused too.
    if (state_->doc == nullptr || error.set)
        detail::raise_parse_error(source_path, __LINE__, name, error);
}

const node* document::root() const
{
    return state_->doc != nullptr ? as_node(xmlDocGetRootElement(state_->doc)) : nullptr;
}

// A miss is remembered as well, so that find_next_node then returns null instead of going on from
// an older hit. Although const, this changes the shared map, so threads searching the same
// document need a lock of their own.
const node* document::find_node(const std::string& name, const node* from) const
{
    const xmlNode* found = from != nullptr ? find_at_or_below(as_xml(from), name) : nullptr;
    state_->last_found[name] = found;
    return as_node(found);
}

// Moves the remembered position forward on the level of the last hit. With the siblings a, b, a,
// find_node gives the first a, this call skips b and gives the second, and the next call gives
// null, as do later ones until find_node is called again.
const node* document::find_next_node(const std::string& name) const
{
    auto last = state_->last_found.find(name);
    if (last == state_->last_found.end() || last->second == nullptr)
        return nullptr;
    // The following siblings: an option's items, the root's options.
    const xmlNode* next = last->second->next;
    while (next != nullptr && !is_element_named(next, name))
        next = next->next;
    last->second = next;
    return as_node(next);
}

std::map<std::string, std::string> document::attributes(const node* element)
{
    std::map<std::string, std::string> result;
    if (element == nullptr)
        return result;
    for (const xmlAttr* a = as_xml(element)->properties; a != nullptr; a = a->next) {
        // The 1 asks for entity references in the value to be replaced by their text, since the
        // parser leaves them unexpanded. The string is allocated by libxml2 and has to go back
        // through xmlFree; null stands for an empty value.
        xmlChar* value = xmlNodeListGetString(as_xml(element)->doc, a->children, 1);
        result[reinterpret_cast<const char*>(a->name)] = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
    }
    return result;
}

// Joins the text of the element and everything below it: x, then a child holding y, then z gives
// "xyz".
std::string document::text(const node* element)
{
    if (element == nullptr)
        return std::string();
    xmlChar* content = xmlNodeGetContent(as_xml(element));
    std::string result = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return result;
}

int document::line(const node* element)
{
    return element != nullptr ? static_cast<int>(xmlGetLineNo(as_xml(element))) : 0;
}

std::string document::name(const node* element)
{
    return element != nullptr ? reinterpret_cast<const char*>(as_xml(element)->name) : "";
}

// Skips text and comments, so the white space of an indented file is not taken for a child.
// Together with next_sibling it visits the child elements in order.
const node* document::first_child(const node* element)
{
    if (element == nullptr)
        return nullptr;
    const xmlNode* child = as_xml(element)->children;
    while (child != nullptr && child->type != XML_ELEMENT_NODE)
        child = child->next;
    return as_node(child);
}

const node* document::next_sibling(const node* element)
{
    if (element == nullptr)
        return nullptr;
    const xmlNode* next = as_xml(element)->next;
    while (next != nullptr && next->type != XML_ELEMENT_NODE)
        next = next->next;
    return as_node(next);
}

} // namespace mxcore::xml
