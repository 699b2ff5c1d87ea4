/*
 * Restricts a property to a list of permitted values, on top of whatever the base constraint B
 * already demands. Values are kept in the order they were added, and that order carries through to
 * the text, schema and documentation output, the suggested value and equality. Validation tries
 * the flags first, then B, then the list, and the failure text follows the same split between B
 * and the list.
 */
#include "mxencode/constraint_enum.h"

#include "mxcore/xml.h"

namespace mxcore {

enum_value_comments::~enum_value_comments() = default;

template <class B, class P>
void constraint_enum<B, P>::add_value(mxbase::ptr_refcount<const P> value, const std::string& comment)
{
    // Comments are keyed by the value's index, taken before the push: a comment on the third value
    // gets key 2. The map is created at the first non-empty comment, so readers must allow for a
    // null comments_.
    if (!comment.empty()) {
        if (!comments_)
            comments_ = mxbase::make_ref<enum_value_comments>();
        comments_->comments[static_cast<int32_t>(values_.size())] = comment;
    }
    values_.push_back(std::move(value));
}

template <class B, class P>
mxbase::ptr_refcount<constraint> constraint_enum<B, P>::clone() const
{
    return mxbase::ptr_refcount<constraint>(new constraint_enum(*this));
}

template <class B, class P>
void constraint_enum<B, P>::to_string(std::string& out) const
{
    // Without this return the final pop_back would cut a character the caller had already put in
    // out, as no separator was added.
    if (values_.empty())
        return;
    for (const auto& value : values_) {
        property::encode(value.get(), out, false);
        out += "|";
    }
    out.pop_back();
}

template <class B, class P>
void constraint_enum<B, P>::to_rng(xml::writer& writer) const
{
    writer.start_element("choice");
    for (const auto& value : values_) {
        writer.start_element("value");
        writer.text(value->to_string());
        writer.end_element();
    }
    writer.end_element();
}

template <class B, class P>
void constraint_enum<B, P>::to_xsd(xml::writer& writer) const
{
    writer.start_element("xs:simpleType");
    writer.start_element("xs:restriction");
    writer.attribute("base", "xs:string");
    for (const auto& value : values_) {
        writer.start_element("xs:enumeration");
        writer.attribute("value", value->to_string());
        writer.end_element();
    }
    writer.end_element();
    writer.end_element();
}

template <class B, class P>
void constraint_enum<B, P>::to_documentation_html_xmlrpc(xml::writer& writer, std::set<std::string>&) const
{
    writer.text("Any of these values");
    writer.start_element("table");
    writer.attribute("class", "enum_table");
    for (std::size_t i = 0; i < values_.size(); ++i) {
        writer.start_element("tr");
        writer.start_element("td");
        writer.attribute("class", "enum_value");
        writer.text("!S!" + values_[i]->to_string() + "!SE!");
        writer.end_element();
        writer.start_element("td");
        writer.attribute("class", "enum_comment");
        if (comments_) {
            // A value added without a comment has no entry, so its cell stays empty.
            auto comment = comments_->comments.find(static_cast<int32_t>(i));
            if (comment != comments_->comments.end())
                writer.text(comment->second);
        }
        writer.end_element();
        writer.end_element();
    }
    writer.end_element();
}

template <class B, class P>
mxbase::ptr_refcount<const property> constraint_enum<B, P>::suggest_value() const
{
    // The first value added is the suggestion; an empty enum has none to offer.
    if (values_.empty())
        return nullptr;
    return values_.front()->clone();
}

template <class B, class P>
bool constraint_enum<B, P>::exact_match(const property* value) const
{
    // With two or more permitted values no single one is the exact match, so the answer is false
    // even for a listed value.
    return values_.size() == 1 && value != nullptr && *values_.front() == *value;
}

template <class B, class P>
bool constraint_enum<B, P>::is_valid(const property* value, unsigned flags) const
{
    if (constraint::is_flagged_valid(value, flags))
        return true;
    if (!B::is_valid(value, 0))
        return false;
    const P* typed = dynamic_cast<const P*>(value);
    // The argument is a const P*, so this picks the typed overload, not this function again. Flags
    // are passed as 0 because they were weighed above.
    return typed != nullptr && is_valid(typed, 0);
}

template <class B, class P>
bool constraint_enum<B, P>::is_valid(const P* value, unsigned flags) const
{
    if (constraint::is_flagged_valid(value, flags))
        return true;
    if (value == nullptr)
        return false;
    // An empty list rejects every value the flags did not let through. B is not consulted in this
    // overload.
    for (const auto& permitted : values_)
        if (*permitted == *value)
            return true;
    return false;
}

template <class B, class P>
void constraint_enum<B, P>::invalid_reason(const property* value, std::string& out, unsigned) const
{
    // Expects a value that failed validation: if B accepts it, the list must be what refused it.
    if (!B::is_valid(value, 0)) {
        B::invalid_reason(value, out, 0);
        return;
    }
    out += "must be ";
    describe(out);
}

template <class B, class P>
void constraint_enum<B, P>::describe(std::string& out) const
{
    if (values_.empty()) {
        out += " [empty enum, always invalid]";
        return;
    }
    B::describe(out);
    if (values_.size() == 1) {
        out += " equal to ";
        values_.front()->describe(out);
        return;
    }
    out += " equal to one of ";
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i > 0)
            out += ", ";
        values_[i]->describe(out);
    }
}

template <class B, class P>
bool constraint_enum<B, P>::operator==(const constraint& other) const
{
    // Lists holding the same values in a different order are unequal, and comments take no part.
    if (other.kind() != kind() || other.property_kind() != property_kind())
        return false;
    const auto* same = dynamic_cast<const constraint_enum*>(&other);
    if (same == nullptr || same->values_.size() != values_.size())
        return false;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (same->values_[i] != values_[i])
            return false;
    return true;
}

// The member templates are defined in this source file, so a further pairing of B and P needs its
// own instantiation here or it will not link.
template class constraint_enum<constraint_int, property_int>;
template class constraint_enum<constraint_string, property_string>;

} // namespace mxcore
