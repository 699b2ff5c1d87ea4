/*
 * Keeps constraints by property name and tests single values or whole property sets against them.
 * A name without a constraint accepts whatever it is given.
 */
#include "mxcore/constraint_db.h"

namespace mxcore {

using mxbase::ptr_refcount;

// A null constraint removes the entry, so stored pointers are non-null and the other methods
// dereference them untested. Setting a name again replaces its constraint.
void constraint_db::set_constraint(const std::string& name, ptr_refcount<const constraint> c)
{
    if (!c) {
        constraints_.erase(name);
        return;
    }
    constraints_.insert_or_assign(name, std::move(c));
}

ptr_refcount<const constraint> constraint_db::get_constraint(const std::string& name) const
{
    const auto it = constraints_.find(name);
    return it == constraints_.end() ? nullptr : it->second;
}

bool constraint_db::is_valid(const std::string& name, const property* value, unsigned flags) const
{
    const auto it = constraints_.find(name);
    return it == constraints_.end() || it->second->is_valid(value, flags);
}

bool constraint_db::is_valid(const properties& props, unsigned flags) const
{
    for (const auto& [name, value] : props) {
        const auto it = constraints_.find(name);
        if (it != constraints_.end() && !it->second->is_valid(value.get(), flags))
            return false;
    }
    return true;
}

// Walks the constraints, not the properties, so a constrained name that props lacks is tested too.
// is_valid looks just at what props holds.
bool constraint_db::constraints_satisfied(const properties& props, unsigned flags) const
{
    for (const auto& [name, c] : constraints_)
        if (!c->is_valid(props[name].get(), flags))
            return false;
    return true;
}

std::string constraint_db::describe() const
{
    std::string text;
    for (const auto& [name, c] : constraints_) {
        if (!text.empty())
            text += '\n';
        text += name;
        text += ": ";
        c->describe(text);
    }
    return text;
}

} // namespace mxcore
