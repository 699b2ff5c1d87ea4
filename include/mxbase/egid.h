// Entity-instance ids ("egid") and URI schemes.
//
// An egid names one object of one kind: "egid:<entity>#<instance>", e.g. the
// plugin "egid:media/dsp/scale#dec" is the instance "dec" of the database id
// "media/dsp/scale". In both parts '%', '#' and '>' are written "%25", "%23"
// and "%3E" and every other character is kept, so a database id appears
// verbatim inside the id and an id never holds a raw '>' (port paths split at
// the first '>'). A text that does not start with "egid:" is a plain id.
#pragma once

#include <string>

namespace mxbase {

// The text before the first ':' when it is a valid scheme (an ASCII letter
// followed by letters, digits, '+', '.' or '-'); otherwise "". A single letter
// is a drive ("C:\\media\\clip.wav" is a plain path), never a scheme.
std::string uri_scheme(const std::string& text);

const std::string& egid_scheme();  // "egid"
const std::string& graph_scheme(); // "graph": references to sub graphs

// A fresh id with empty entity and instance: "egid:#".
std::string egid_new();

// Replace one part of id in place. A plain id first becomes "egid:#<id>": a
// plain text is its own instance.
void egid_set_entity(std::string& id, const std::string& entity);
void egid_set_instance(std::string& id, const std::string& instance);

// Copies of id with one part replaced.
std::string egid_new_entity(const std::string& id, const std::string& entity);
std::string egid_new_instance(const std::string& id, const std::string& instance);

// The unescaped entity; "" for a plain id.
std::string egid_entity(const std::string& id);
// The unescaped instance; a plain id is its own instance.
std::string egid_instance(const std::string& id);

} // namespace mxbase
