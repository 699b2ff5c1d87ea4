// XML reading and writing on libxml2, for the legacy component descriptions
// and the schema texts of constraints.
//
// Documents are parsed without network access and without entity expansion or
// external DTD loading, so a description can neither reach the network nor
// pull in other files. Every parse or read failure raises es::call with the
// file name and line: "cannot parse XML 'x/info.xml' (line 3): <reason>".
#pragma once

#include <map>
#include <memory>
#include <string>

namespace mxcore::xml {

// Streaming reader: steps through a document node by node.
class reader {
public:
    // Node types of node_type().
    static constexpr int node_none = 0;
    static constexpr int node_element_start = 1;
    static constexpr int node_text = 3;
    static constexpr int node_element_end = 15;

    reader();
    ~reader();
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    // Opens the file; raises es::call when it cannot be read.
    void read_document_file(const std::string& path);
    // Moves to the next node; false at the end of the document. Raises
    // es::call on a malformed document.
    bool next_node();
    int node_type() const;
    // The element name of the current node.
    std::string name() const;
    // The text content of the current element; moves past its text.
    std::string read_text();
    // The line of the current node.
    int line() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// A parsed document held in memory.
class node;
class document {
public:
    document();
    ~document();
    document(const document&) = delete;
    document& operator=(const document&) = delete;

    // Parses `text`; `name` names the document in error messages.
    void parse_document(const std::string& text, const std::string& name);
    // The root element, null for an empty document.
    const node* root() const;
    // The first element named `name` at or below `from`, in document order.
    const node* find_node(const std::string& name, const node* from) const;
    // The next element named `name` after the last one found (by find_node or
    // find_next_node) in document order, without entering that one; null when
    // there is none.
    const node* find_next_node(const std::string& name) const;

    // The attributes of an element, name to value.
    static std::map<std::string, std::string> attributes(const node* element);
    // The text content of an element, as it stands.
    static std::string text(const node* element);
    // The line of an element in the parsed text.
    static int line(const node* element);
    // The element's name.
    static std::string name(const node* element);
    // The first child element, and the next sibling element; null when there
    // is none. Text, comments and other nodes are passed over.
    static const node* first_child(const node* element);
    static const node* next_sibling(const node* element);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Writes a document into a string.
class writer {
public:
    writer();
    ~writer();
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // Starts a document with an XML declaration; without it the writer
    // writes a fragment.
    void start_document(const std::string& version, const std::string& encoding);
    void set_indent(bool on, const std::string& indent);
    void start_element(const std::string& name);
    void attribute(const std::string& name, const std::string& value);
    void text(const std::string& content);
    void end_element();
    // Closes every open element and returns the text written.
    std::string end_document();

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace mxcore::xml
