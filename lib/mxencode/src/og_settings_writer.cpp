// The settings document of a chain description: its items as elements, the
// URLs replaced by placeholders.
#include "mxencode/og_chain.h"

#include "og_chain_common.h"

#include "kx/component_info.h"

#include "mxcore/xml.h"

namespace mxencode {

using namespace og_chain_detail;

namespace {

using KX::CM::Sys::RComponentChainItem;

// Both members point at string literals, so a role owns nothing and can be returned and copied by
// value.
struct importer_role {
    const char* in;
    const char* media;
};

// An importer's role, as its configuration records it.
importer_role role_of(const KX::CM::RComponentConfiguration& config)
{
    // The three flags are tried in this order and come before the streams: with both "intrimp" and
    // "staticCompW" at "1" the importer is an intro. Only the exact text "1" sets a flag.
    if (config.getString("intrimp") == "1")
        return {"!INTRO!", "movie"};
    if (config.getString("outrimp") == "1")
        return {"!OUTRO!", "movie"};
    if (config.getString("staticCompW") == "1")
        return {"!WATERMARK!", "movie"};
    // The fallback of -1 stands for a stream that is not set, so index 0 still counts as present.
    const bool with_video = config.getInt("video", -1) >= 0;
    const bool with_audio = config.getInt("audio", -1) >= 0;
    if (with_video && with_audio)
        return {"!SRCFILE!", "movie"};
    // With one stream the media names it; "video" at 0 without "audio" gives "video". With
    // neither, the result is "audio".
    return {"!SRCFILE!", with_video ? "video" : "audio"};
}

// The options become children of whatever element is open, so the caller must have started one and
// must end it afterwards.
void write_options(mxcore::xml::writer& w, const KX::RPtr<KX::CM::RComponentConfiguration>& config)
{
    if (!config)
        return;
    for (const auto& [name, value] : config->getOptions()) {
        w.start_element("option");
        w.attribute("name", name);
        w.attribute("value", value);
        w.end_element();
    }
}

// Entries with a negative number are left out; the others become empty elements that carry just
// the queue's name.
void write_queues(mxcore::xml::writer& w, const char* element, const std::vector<KX::CM::Sys::QueueEntry>& queues)
{
    for (const auto& q : queues) {
        if (q.number < 0)
            continue;
        w.start_element(element);
        w.attribute("id", q.name);
        w.end_element();
    }
}

// The attributes have to be written before the first child element. The item must have an info,
// since its subtype is read without a test.
void write_component(mxcore::xml::writer& w, const char* element, const RComponentChainItem& item)
{
    w.start_element(element);
    w.attribute("media", media_name(item.getMedia()));
    w.attribute("type", mxcore::property_fourcc(item.getInfo()->getSubType()).to_string());
    write_queues(w, "in", item.getInQueues());
    write_queues(w, "out", item.getOutQueues());
    write_options(w, item.getConfiguration());
    w.end_element();
}

} // namespace

// Elements are closed by count and not by name, so each start_element needs its end_element on the
// same path. Items are written grouped by type, not in chain order, and an item whose type is none
// of the five handled below is left out.
std::string og_chain::v5_xml_of_CCD(const KX::CM::Sys::RComponentChainDescription& chain)
{
    mxcore::xml::writer w;
    w.start_document("1.0", "UTF-8");
    w.set_indent(true, "    ");
    w.start_element("job");
    w.attribute("version", "1.0");
    w.start_element("description");
    w.text("");
    w.end_element();
    w.start_element("meta-data");
    w.attribute("meta-file", "no");
    w.start_element("meta-group");
    w.attribute("type", "movie");
    for (const auto& [key, value] : chain.getMetaData().getEntries()) {
        w.start_element("meta");
        w.attribute("name", key);
        w.attribute("value", value);
        w.end_element();
    }
    // These two calls close "meta-group" and "meta-data"; "job" stays open as the parent of the
    // component elements.
    w.end_element();
    w.end_element();

    const auto items = chain.getAllItems();
    for (const auto& item : items) {
        if (item->getInfo()->getType() != importer_type)
            continue;
        // The configuration is dereferenced here, so an importer must have one, although
        // write_options accepts null.
        const importer_role role = role_of(*item->getConfiguration());
        w.start_element("importer");
        w.attribute("in", role.in);
        w.attribute("media", role.media);
        // write_queues does not fit here: the element name depends on each queue's media, and
        // queues with a negative number are written too.
        for (const auto& q : item->getOutQueues()) {
            w.start_element(media_name(q.media) + "-out");
            w.attribute("id", q.name);
            w.end_element();
        }
        write_options(w, item->getConfiguration());
        w.end_element();
    }
    // Filters, then encoders and packetizers, each video before audio.
    for (uint32_t type : {filter_type, encoder_type, packetizer_type}) {
        const char* element = type == filter_type ? "filter" : type == encoder_type ? "encoder" : "packetizer";
        // Walking the items once per type and media gives the grouping and keeps the chain's order
        // inside each group. A filter, encoder or packetizer of any other media is not written.
        for (uint32_t media : {video, audio})
            for (const auto& item : items)
                if (item->getInfo()->getType() == type && item->getMedia() == media)
                    write_component(w, element, *item);
    }
    for (const auto& item : items) {
        if (item->getInfo()->getType() != exporter_type)
            continue;
        w.start_element("exporter");
        w.attribute("media", "movie");
        w.attribute("out", "!DSTPATH!");
        w.attribute("type", mxcore::property_fourcc(item->getInfo()->getSubType()).to_string());
        write_queues(w, "in", item->getInQueues());
        write_options(w, item->getConfiguration());
        w.end_element();
    }
    w.end_element();
    return w.end_document();
}

} // namespace mxencode
