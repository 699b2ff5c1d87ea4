// The text forms of the platform layer: entity-instance ids, port texts and
// separated paths, URLs with every part and their %-escapes, numbers, and the
// plain and typed text forms of property values. The input is a text and,
// after its first NUL byte, a second text used as a new part (entity,
// instance, port id or type, path, fragment, password, path element).
#include "fuzz_support.h"

#include "mxbase/egid.h"
#include "mxbase/es.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"

#include <string>

namespace {

using mxfuzz::check;

// Reads both halves of the raw text first, then replaces one half at a time. The new half must
// read back as given and the other must equal what was read before, even when the text is no
// well-formed id.
void fuzz_egid(const std::string& id, const std::string& part)
{
    // The result is dropped, so this call has to cope with arbitrary text and nothing more.
    mxbase::uri_scheme(id);
    const std::string entity = mxbase::egid_entity(id);
    const std::string instance = mxbase::egid_instance(id);

    const std::string with_entity = mxbase::egid_new_entity(id, part);
    check(mxbase::egid_entity(with_entity) == part, "egid entity does not read back");
    check(mxbase::egid_instance(with_entity) == instance, "setting the egid entity changed the instance");
    const std::string with_instance = mxbase::egid_new_instance(id, part);
    check(mxbase::egid_instance(with_instance) == part, "egid instance does not read back");
    check(mxbase::egid_entity(with_instance) == entity, "setting the egid instance changed the entity");

    // Built from parts, an id holds no raw '>' (port paths split there) and
    // one '#' only, between the parts.
    std::string fresh = mxbase::egid_new();
    // The whole first text becomes the entity, separators included. With "a#b>c" as the text and
    // "d" as the part, the setters must escape the inner '#' and '>', or the checks below fail.
    mxbase::egid_set_entity(fresh, id);
    mxbase::egid_set_instance(fresh, part);
    check(fresh.find('>') == std::string::npos, "an egid built from parts holds a raw '>'");
    // Equal positions mean at most one '#'. An id without one passes as well, since both searches
    // then give npos.
    check(fresh.find('#') == fresh.rfind('#'), "an egid built from parts holds more than one '#'");
    check(mxbase::egid_entity(fresh) == id && mxbase::egid_instance(fresh) == part, "egid parts do not read back");
    // This split relies on the check for a raw '>' above: one left inside the id would offer an
    // earlier place to cut.
    check(mxbase::path_front(fresh + ">node", '>') == fresh, "a port path does not split after its egid");
}

// Each setter works on its own fresh copy of the text, so the id and type read at the start are
// the reference for both. The path functions then run on the same text once for each separator.
void fuzz_port_and_path(const std::string& text, const std::string& part)
{
    const std::string id = mxbase::port_id(text);
    const std::string type = mxbase::port_type(text);

    std::string port = text;
    mxbase::port_set_id(port, part);
    check(mxbase::port_id(port) == part, "port id does not read back");
    check(mxbase::port_type(port) == type, "setting the port id changed the type");
    // Without this reset the type would be set on a port whose id was already replaced, and the id
    // check below would compare against the wrong text.
    port = text;
    mxbase::port_set_type(port, part);
    check(mxbase::port_type(port) == part, "port type does not read back");
    check(mxbase::port_id(port) == id, "setting the port type changed the id");

    for (const char sep : {'>', '/', '\\'}) {
        const std::string front = mxbase::path_front(text, sep);
        const std::string rest = mxbase::path_popped_front(text, sep);
        mxbase::path_back(text, sep);
        // Equal sizes mean no separator was found and the front is the whole text, so there is
        // nothing to add up. Otherwise the 1 stands for the separator taken out: "a/b" split at
        // '/' gives 1 + 1 + 1 = 3.
        if (text.size() != front.size())
            check(front.size() + 1 + rest.size() == text.size(), "path front and rest do not make the path");
        mxbase::path_appended(text, part, sep);
    }
    // This overload takes the separator as a string, so it can be longer than one character.
    mxbase::path_appended(text, part, std::string(">>"));
}

// Takes all the parts of the untouched URL first, as the reference for every change below. Each
// change starts from the original URL, so one setter's result never feeds another.
void fuzz_url(const std::string& url, const std::string& part)
{
    const std::string scheme = mxbase::url_scheme(url);
    const std::string user = mxbase::url_user(url);
    const std::string host = mxbase::url_host(url);
    const std::string path = mxbase::url_path(url);
    const std::string query = mxbase::url_query(url);
    const std::string fragment = mxbase::url_fragment(url);
    mxbase::url_path_suffix(url, 0);
    mxbase::url_path_suffix(url, 1);
    mxbase::url_path_file(url);

    // The password: every other part stays as it was.
    for (const std::string& password : {part, std::string()}) {
        // The empty password is tried besides the part, so clearing a password must leave the
        // other parts alone too. Whether the password itself reads back is not checked here.
        const std::string changed = mxbase::url_new_password(url, password);
        check(mxbase::url_scheme(changed) == scheme && mxbase::url_user(changed) == user &&
                  mxbase::url_host(changed) == host && mxbase::url_path(changed) == path &&
                  mxbase::url_query(changed) == query && mxbase::url_fragment(changed) == fragment,
              "a new password changed another part of the URL");
    }
    const std::string shown = mxbase::url_without_password(url);
    // Applying the function to its own result must change nothing, which shows the removal is
    // complete without having to know the password.
    check(mxbase::url_without_password(shown) == shown, "a URL without password still has one");

    // A new path reads back (with a leading '/' after an authority) in a URL
    // with a scheme, and leaves the other parts.
    if (!scheme.empty()) {
        std::string changed = url;
        mxbase::url_set_path(changed, part);
        const bool slash_added = !host.empty() || url.compare(scheme.size() + 1, 2, "//") == 0;
        const std::string expected = slash_added && !part.empty() && part[0] != '/' ? "/" + part : part;
        check(mxbase::url_path(changed) == expected, "a new URL path does not read back");
        check(mxbase::url_scheme(changed) == scheme && mxbase::url_user(changed) == user &&
                  mxbase::url_host(changed) == host && mxbase::url_query(changed) == query &&
                  mxbase::url_fragment(changed) == fragment,
              "a new path changed another part of the URL");
    }
    std::string changed = url;
    // Runs for text without a scheme as well, unlike the path change above.
    mxbase::url_set_fragment(changed, part);
    check(mxbase::url_fragment(changed) == part, "a new URL fragment does not read back");
}

// Refusing the text with es::arg is a valid answer. Any other exception leaves this function and
// ends the run as a fault.
void fuzz_numbers(const std::string& text)
{
    for (const int base : {0, 10, 16, 36}) {
        try {
            const long long value = mxbase::conv::string_to_longlong(text, base);
            // std::to_string writes decimal, so the round trip makes sense in these two bases
            // alone. In base 16, "1f" gives 31, and "31" read again would give 49.
            if (base == 0 || base == 10)
                check(mxbase::conv::string_to_longlong(std::to_string(value), base) == value,
                      "an integer does not read back");
        } catch (const mxbase::es::arg&) {
        }
    }
    try {
        mxbase::conv::string_to_double(text);
    } catch (const mxbase::es::arg&) {
    }
    mxbase::string_encode_hex(text.data(), text.size());
    mxbase::to_lowercase(text);
    mxbase::strutil::replace(text, {{'%', "%25"}, {'#', "%23"}, {'\0', ""}});
}

// Tries the text as each kind of value in turn, and puts those that decode into one set, whose
// typed form is written at the end.
void fuzz_property_text(const std::string& text, const std::string& part)
{
    using mxcore::property;
    mxcore::properties set;
    for (const int kind : {property::kind_string, property::kind_url, property::kind_bool, property::kind_int,
                           property::kind_real, property::kind_fourcc, property::kind_binary}) {
        const mxbase::ptr_refcount<property> value = property::decode(kind, text);
        // Null means the text is no value of this kind, which is an accepted answer.
        if (!value)
            continue;
        // A URL decodes to a string value, so the kind asked for and the kind received differ in
        // that one case.
        check(value->kind() == (kind == property::kind_url ? property::kind_string : kind), "decoded the wrong kind");
        std::string plain;
        property::encode(value.get(), plain, false);
        check(plain == value->to_string(), "the plain form differs from to_string()");
        // Decodes with the value's own kind, so the plain form of a URL is read back as a string.
        const mxbase::ptr_refcount<property> again = property::decode(value->kind(), plain);
        check(again && *again == static_cast<const property&>(*value),
              std::string("the plain form of a ") + property::kind_name(kind) + " does not read back: " + plain);
        std::string typed;
        value->describe(typed);
        // The key starts with the fuzzed part, so the typed writer below also meets odd property
        // names.
        set.set(part + property::kind_name(kind), value);
    }
    std::string typed;
    property::encode(&set, typed, true);
    property::kind(text);
    try {
        mxcore::property_fourcc code(text);
        // Reached when the constructor took the text; the catch below accepts a refusal.
        check(bool(property::decode(property::kind_fourcc, code.to_string())), "a fourcc's text does not read back");
    } catch (const mxbase::es::arg&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();
    // The bytes "ab", NUL, "cd" give the text "ab" and the part "cd". Taking parts[0] unchecked
    // needs split_input to return at least one element, even for empty input.
    const std::vector<std::string> parts = mxfuzz::split_input(data, size, '\0', 2);
    const std::string& text = parts[0];
    // Without a NUL the part is empty, so every setter is then tried with an empty value.
    const std::string part = parts.size() > 1 ? parts[1] : std::string();

    fuzz_egid(text, part);
    fuzz_port_and_path(text, part);
    fuzz_url(text, part);
    fuzz_numbers(text);
    fuzz_property_text(text, part);
    return 0;
}
