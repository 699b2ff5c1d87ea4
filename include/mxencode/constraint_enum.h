// The enumeration constraint: a value is valid when it equals one of a list
// of permitted values. Built for the options of legacy components whose
// values are listed one by one; instantiated for ints and strings.
#pragma once

#include "mxencode/export.h"

#include "mxbase/refcount.h"
#include "mxcore/constraint.h"
#include "mxcore/property.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mxcore {

namespace xml {
class writer;
}

// Comments of an enumeration's values, by the value's index.
struct MXENCODE_API enum_value_comments : public mxbase::object_refcount {
    ~enum_value_comments() override;
    std::map<int32_t, std::string> comments;
};

template <class B, class P>
class MXENCODE_API constraint_enum : public B {
public:
    constraint_enum() = default;

    // Appends a value; a non-empty comment is kept under the value's index.
    void add_value(mxbase::ptr_refcount<const P> value, const std::string& comment);
    const std::vector<mxbase::ptr_refcount<const P>>& get_values() const { return values_; }
    // Null until a comment was added.
    const mxbase::ptr_refcount<enum_value_comments>& get_comments() const { return comments_; }

    int kind() const override { return constraint::kind_enumeration; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return P::class_kind; }
    // The values' plain forms joined by "|".
    void to_string(std::string& out) const override;
    // RELAX NG: a choice of values.
    void to_rng(xml::writer& writer) const;
    // XML Schema: a simple type restricting xs:string to the values.
    void to_xsd(xml::writer& writer) const;
    // An HTML table of the values and their comments; `names` is left as it is.
    void to_documentation_html_xmlrpc(xml::writer& writer, std::set<std::string>& names) const;
    // A copy of the first value; null for an empty enumeration.
    mxbase::ptr_refcount<const property> suggest_value() const override;
    bool exact_match(const property* value) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    void invalid_reason(const property* value, std::string& out, unsigned flags) const override;
    void describe(std::string& out) const override;
    // The same kinds and the very same value objects in the same order.
    bool operator==(const constraint& other) const override;
    // The typed check: equal to one of the values.
    virtual bool is_valid(const P* value, unsigned flags) const;

private:
    std::vector<mxbase::ptr_refcount<const P>> values_;
    mxbase::ptr_refcount<enum_value_comments> comments_;
};

extern template class MXENCODE_API constraint_enum<constraint_int, property_int>;
extern template class MXENCODE_API constraint_enum<constraint_string, property_string>;

using constraint_enum_int = constraint_enum<constraint_int, property_int>;
using constraint_enum_string = constraint_enum<constraint_string, property_string>;

} // namespace mxcore
