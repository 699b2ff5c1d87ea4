// A settings document read back into a chain description: its placeholders
// filled with the given URLs, each source preflighted anew.
#include "mxencode/og_chain.h"

#include "og_chain_common.h"

#include "kx/component_info.h"

#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/xml.h"

#include <algorithm>
#include <cstdlib>

namespace mxencode {

using namespace og_chain_detail;
using mxcore::xml::document;
using mxcore::xml::node;

namespace {

// Holds references only, so the document and its name must outlive it; both belong to the call of
// build_CCD_from_v5_xml that creates it.
struct reading {
    const document& doc;
    const std::string& name;
};

// Does not return, so callers need no else branch after it. The line in the message is the
// element's in the document, while __LINE__ is the one in this source.
[[noreturn]] void unknown_element(const reading& r, const node* element)
{
    raise_arg(__LINE__, mxbase::string_with_format("Unknown element '%s' in settings document %s (line %d)",
                                                   document::name(element).c_str(), r.name.c_str(),
                                                   document::line(element)));
}

// Only a missing attribute raises; one that is present but empty comes back as an empty string,
// and the caller has to judge it.
std::string required(const reading& r, const node* element, const std::string& attribute)
{
    const auto attributes = document::attributes(element);
    const auto found = attributes.find(attribute);
    if (found == attributes.end())
        raise_arg(__LINE__, mxbase::string_with_format("Element '%s' in settings document %s (line %d) has no '%s'",
                                                       document::name(element).c_str(), r.name.c_str(),
                                                       document::line(element), attribute.c_str()));
    return found->second;
}

// The queue number at the end of an id ("video_3", "intro_5").
int32_t queue_number(const reading& r, const node* element)
{
    const std::string id = required(r, element, "id");
    // The last underscore counts, so a name may contain others: "video_intro_5" gives 5.
    const auto at = id.rfind('_');
    const std::string digits = at == std::string::npos ? std::string() : id.substr(at + 1);
    // Nine digits at most, since 999999999 fits in an int32_t and ten digits might not. An id
    // without an underscore fails as empty, and "video_-1" fails on its minus sign, so the result
    // is never negative.
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        raise_arg(__LINE__, mxbase::string_with_format("Bad queue id '%s' in settings document %s (line %d)", id.c_str(),
                                                       r.name.c_str(), document::line(element)));
    return static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
}

// Accepts just these two words; an importer's "movie" is handled by usage_of instead.
uint32_t media_code(const reading& r, const node* element, const std::string& text)
{
    if (text == "video")
        return video;
    if (text == "audio")
        return audio;
    raise_arg(__LINE__, mxbase::string_with_format("Unknown media '%s' in settings document %s (line %d)", text.c_str(),
                                                   r.name.c_str(), document::line(element)));
}

// Values are handed over as text whatever they stand for; this reader does not check or convert
// them.
void read_option(const reading& r, const node* element, KX::CM::RComponentConfiguration& config)
{
    config.setString(required(r, element, "name"), required(r, element, "value"));
}

// Finds the table row that matches both the placeholder and the medium, puts its URL in url and
// returns its usage. url is written only on success, as both failures raise.
og_input::e_usage usage_of(const reading& r, const node* element, const std::string& in, const std::string& media,
                           const og_settings_urls& urls, std::string& url)
{
    struct role {
        const char* in;
        const char* media;
        og_input::e_usage usage;
        // Points into the caller's urls, so the table copies no strings.
        const std::string* url;
    };
    // Only the source can be split into video and audio. "!INTRO!" with "video" matches no row and
    // ends as an unknown importer, although the placeholder itself is known.
    const role roles[] = {
        {"!SRCFILE!", "movie", og_input::usage_video_audio, &urls.source},
        {"!SRCFILE!", "video", og_input::usage_video, &urls.source},
        {"!SRCFILE!", "audio", og_input::usage_audio, &urls.source},
        {"!INTRO!", "movie", og_input::usage_intro, &urls.intro},
        {"!OUTRO!", "movie", og_input::usage_outro, &urls.outro},
        {"!WATERMARK!", "movie", og_input::usage_watermark, &urls.watermark},
    };
    for (const auto& candidate : roles) {
        if (in != candidate.in || media != candidate.media)
            continue;
        // Checked only for a placeholder the document uses, so an intro URL may stay empty when no
        // importer asks for it.
        if (candidate.url->empty())
            raise_arg(__LINE__, mxbase::string_with_format("Placeholder %s of settings document %s (line %d) has no URL",
                                                           in.c_str(), r.name.c_str(), document::line(element)));
        url = *candidate.url;
        return candidate.usage;
    }
    raise_arg(__LINE__, mxbase::string_with_format("Unknown importer '%s' with media '%s' in settings document %s (line %d)",
                                                   in.c_str(), media.c_str(), r.name.c_str(), document::line(element)));
}

} // namespace

// Walks the job's children twice. The first walk rejects unknown elements, gathers the metadata
// and notes the medium of each output queue; the second creates the chain items in document order.
// This lets an item use metadata or a queue that is declared further down, and a misspelt element
// raises before any source is opened.
KX::RPtr<KX::CM::Sys::RComponentChainDescription>
og_chain::build_CCD_from_v5_xml(const std::string& text, const std::string& name, const og_settings_urls& urls) const
{
    using KX::CM::Sys::QueueEntry;
    document doc;
    doc.parse_document(text, name);
    const reading r{doc, name};
    const node* job = doc.root();
    if (job == nullptr || document::name(job) != "job")
        unknown_element(r, job);

    // The metadata and which medium each queue carries come first.
    KX::CM::CMetaData meta;
    std::map<int32_t, uint32_t> queue_media;
    // Starts at -1 so that a document without outputs ends up with highest + 1 = 0 queues.
    int32_t highest = -1;
    const auto note_out = [&](const node* element, uint32_t media) {
        const int32_t number = queue_number(r, element);
        // A number that occurs twice keeps the medium noted last.
        queue_media[number] = media;
        highest = std::max(highest, number);
    };
    for (const node* child = document::first_child(job); child != nullptr; child = document::next_sibling(child)) {
        const std::string element = document::name(child);
        if (element == "description") {
            continue;
        } else if (element == "meta-data") {
            for (const node* group = document::first_child(child); group; group = document::next_sibling(group)) {
                if (document::name(group) != "meta-group")
                    unknown_element(r, group);
                for (const node* m = document::first_child(group); m; m = document::next_sibling(m)) {
                    if (document::name(m) != "meta")
                        unknown_element(r, m);
                    meta.addMeta(required(r, m, "name"), required(r, m, "value"));
                }
            }
        } else if (element == "importer") {
            for (const node* q = document::first_child(child); q; q = document::next_sibling(q)) {
                const std::string kind = document::name(q);
                // An importer's outputs name their medium themselves, since one source may deliver
                // both; the other components take it from their media attribute.
                if (kind == "video-out" || kind == "audio-out")
                    note_out(q, kind == "video-out" ? video : audio);
                else if (kind != "option")
                    unknown_element(r, q);
            }
        } else if (element == "filter" || element == "encoder" || element == "packetizer") {
            const uint32_t media = media_code(r, child, required(r, child, "media"));
            for (const node* q = document::first_child(child); q; q = document::next_sibling(q)) {
                const std::string kind = document::name(q);
                if (kind == "out")
                    note_out(q, media);
                else if (kind != "in" && kind != "option")
                    unknown_element(r, q);
            }
        } else if (element == "exporter") {
            // An exporter may have inputs and options but no "out": its output entries are made up
            // in the second walk.
            for (const node* q = document::first_child(child); q; q = document::next_sibling(q))
                if (document::name(q) != "in" && document::name(q) != "option")
                    unknown_element(r, q);
        } else {
            unknown_element(r, child);
        }
    }

    KX::RPtr<KX::CM::Sys::RComponentChainDescription> chain(new KX::CM::Sys::RComponentChainDescription);
    chain->setMetaData(meta);
    // An input element states only its id, so its medium comes from the output with the same
    // number. For example "intro_5" becomes (5, video, "intro_5") if output 5 was noted as video.
    // Without such an output the fallback applies: the component's own medium, or any_media for an
    // exporter.
    const auto in_entry = [&](const node* q, uint32_t fallback) {
        const int32_t number = queue_number(r, q);
        const auto media = queue_media.find(number);
        return QueueEntry(number, media != queue_media.end() ? media->second : fallback, required(r, q, "id"));
    };
    // Descriptions and metadata match neither branch below and are passed over; other names were
    // already rejected in the first walk.
    for (const node* child = document::first_child(job); child != nullptr; child = document::next_sibling(child)) {
        const std::string element = document::name(child);
        if (element == "importer") {
            std::string url;
            const og_input::e_usage usage =
                usage_of(r, child, required(r, child, "in"), required(r, child, "media"), urls, url);
            // The source is examined now, so importer, URL and movie information come from the
            // file given today and not from the document.
            const mxbase::ptr_refcount<og_input> input = create_input(url, usage);
            // The password is taken out of the URL before it goes into the message, which is also
            // reported.
            if (!input)
                raise_arg(__LINE__, mxbase::string_with_format("No importer accepts the source %s",
                                                               mxbase::url_without_password(url).c_str()));
            auto config = create_configuration(importer_type);
            config->setMeta(meta);
            std::vector<QueueEntry> in_queues, out_queues;
            for (const node* q = document::first_child(child); q; q = document::next_sibling(q)) {
                if (document::name(q) == "option") {
                    read_option(r, q, *config);
                    continue;
                }
                // After the first walk a child that is not an option can only be "video-out" or
                // "audio-out", so one comparison is enough.
                const uint32_t media = document::name(q) == "video-out" ? video : audio;
                // An importer reads from a source, not a queue. Each output gets a matching input
                // entry numbered -1, so the two lists have equal length: "video-out" with id
                // "video_0" yields "video_-1" in and "video_0" out.
                in_queues.emplace_back(-1, media, mxbase::string_with_format("%s_%d", media_name(media).c_str(), -1));
                out_queues.emplace_back(queue_number(r, q), media, required(r, q, "id"));
            }
            // The subtype is the importer that create_input chose for this source. The destination
            // stays empty, the reverse of an exporter below.
            chain->add(find_component_info(*manager_, importer_type, input->importer.get_value()), any_media,
                       any_media, any_media, config, in_queues, out_queues, input->url, "", input->movie_info);
        } else if (element == "filter" || element == "encoder" || element == "packetizer" || element == "exporter") {
            const uint32_t type = element == "filter"    ? filter_type
                                  : element == "encoder" ? encoder_type
                                  : element == "packetizer" ? packetizer_type
                                                            : exporter_type;
            // An exporter takes all media, so it needs no media attribute, while a missing one
            // raises for the others.
            const uint32_t media = type == exporter_type ? any_media : media_code(r, child, required(r, child, "media"));
            const std::string subtype = required(r, child, "type");
            uint32_t code = 0;
            // The type attribute is the component's subtype as text; code is used only after the
            // parse succeeded.
            if (!mxcore::property_fourcc::parse(subtype, code))
                raise_arg(__LINE__, mxbase::string_with_format("Bad component type '%s' in settings document %s (line %d)",
                                                               subtype.c_str(), name.c_str(), document::line(child)));
            auto config = create_configuration(type);
            config->setMeta(meta);
            std::vector<QueueEntry> in_queues, out_queues;
            for (const node* q = document::first_child(child); q; q = document::next_sibling(q)) {
                const std::string kind = document::name(q);
                if (kind == "option")
                    read_option(r, q, *config);
                else if (kind == "in")
                    in_queues.push_back(in_entry(q, media));
                else
                    out_queues.emplace_back(queue_number(r, q), media, required(r, q, "id"));
            }
            std::string destination;
            if (type == exporter_type) {
                // The destination is needed only when the document has an exporter.
                if (urls.destination.empty())
                    raise_arg(__LINE__, mxbase::string_with_format("Placeholder !DSTPATH! of settings document %s (line %d) has no URL",
                                                                   name.c_str(), document::line(child)));
                destination = urls.destination;
                // An exporter writes to a destination instead of a queue, so it gets two fixed
                // entries, both numbered -1 and open to any medium.
                out_queues = component_out_entries({{-1, any_media}, {-1, any_media}});
            }
            chain->add(find_component_info(*manager_, type, code), media, any_media, any_media, config, in_queues,
                       out_queues, "", destination, nullptr);
        }
    }
    // Queue numbers start at 0, so the count is one more than the highest: outputs 0 to 7 give 8.
    // Gaps are counted too, and the nine-digit limit on numbers keeps the addition from
    // overflowing.
    chain->setNumQueues(static_cast<uint32_t>(highest + 1));
    return chain;
}

} // namespace mxencode
