// A named set of constraints: the requirements of a node (one requirement
// group) or the options of a plugin's configuration.
//
// A database is shared through ptr_refcount and compared by identity: a
// plugin keeps the same object for a group whose requirements did not change,
// and a new object means "changed". Build it before sharing it; its const
// operations may then run on several threads.
#pragma once

#include "mxcore/export.h"

#include "mxcore/constraint.h"
#include "mxcore/properties.h"

#include <map>
#include <string>

namespace mxcore {

class MXCORE_API constraint_db : public mxbase::object_refcount {
public:
    using map_type = std::map<std::string, mxbase::ptr_refcount<const constraint>>;

    constraint_db() = default;

    // Inserts or replaces the constraint of `name`; null removes it.
    void set_constraint(const std::string& name, mxbase::ptr_refcount<const constraint> c);
    // Null when `name` has no constraint.
    mxbase::ptr_refcount<const constraint> get_constraint(const std::string& name) const;
    // Name to constraint, in name order.
    const map_type& get_constraints() const { return constraints_; }
    bool empty() const { return constraints_.empty(); }
    std::size_t size() const { return constraints_.size(); }

    // Whether `value` is valid for the constraint of `name`. A name without a
    // constraint is not restricted: true.
    bool is_valid(const std::string& name, const property* value, unsigned flags) const;
    // Whether every entry of `props` that has a constraint is valid. Constraints
    // whose name is absent from `props` are not checked.
    bool is_valid(const properties& props, unsigned flags) const;
    // Whether every constraint has a valid entry in `props`. An absent entry is
    // checked as a null value, so it passes only with constraint::flag_null_valid
    // (or flag_any_valid). An empty database is satisfied by anything.
    bool constraints_satisfied(const properties& props, unsigned flags) const;

    // One line per constraint, "name: description", joined with "\n".
    std::string describe() const;

private:
    map_type constraints_;
};

} // namespace mxcore
