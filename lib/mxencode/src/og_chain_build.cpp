// og_chain::build_CCD and build_v5_xml: a job of inputs, components and an
// exporter becomes a chain description, with the queues numbered and the
// time-range, intro/outro and watermark wiring the inputs need.
#include "mxencode/og_chain.h"

#include "og_chain_common.h"

#include "kx/component_info.h"

#include "mxbase/string.h"
#include "mxbase/url.h"

#include <algorithm>
#include <set>

namespace mxencode {

using namespace og_chain_detail;

namespace {

using component_ptr = mxbase::ptr_refcount<og_component>;

// Turns a job of inputs, filters, encoders, packetizers and an exporter into a component chain
// whose members are joined by numbered queues. collect_chain_items does the wiring: it goes
// through the inputs first, which may add time-range and mixing filters to private copies of the
// filter lists, then builds filters, encoders, packetizers and exporter downstream, and last lets
// link_inputs connect each input to its reader. Queue numbers come from one counter in
// chain_items, so the order of these steps fixes the numbering. describe then writes the finished
// items into a description, which build_CCD returns and build_v5_xml turns into text.
struct internal_og_input : og_input {
    explicit internal_og_input(const og_input& input) : og_input(input) {}
    // Video comes before audio in both queue lists, which lets link_inputs take front() as video
    // and back() as audio. With one medium both give the same entry.
    std::vector<queue_ref> in_queues;
    std::vector<queue_ref> out_queues;
    KX::RPtr<KX::CM::RComponentInfo> info;
    KX::RPtr<KX::CM::RComponentConfiguration> config;
    // Stay 0 when the input has no movie info; an intro or outro then matches no main medium and
    // is refused.
    uint32_t video_tracks = 0;
    uint32_t audio_tracks = 0;
    queue_names names;
    // The media an intro or outro joins the main media on.
    bool path_video = false;
    bool path_audio = false;
    // The time-range filters made for this input, per medium.
    component_ptr own_video_ftim;
    component_ptr own_audio_ftim;
};

// A filter, encoder, packetizer or exporter of the chain under construction, with the queues it
// reads and writes. It is shared by pointer, so link_inputs can still add inputs to it after it
// was built.
struct internal_og_component : mxbase::object_refcount {
    std::vector<queue_ref> in_queues;
    std::vector<queue_ref> out_queues;
    KX::RPtr<KX::CM::RComponentInfo> info;
    KX::RPtr<KX::CM::RComponentConfiguration> config;
    std::string destination;
    queue_names names;
    // The job's component this one was made of.
    component_ptr source;
};

using internal_ptr = mxbase::ptr_refcount<internal_og_component>;

struct chain_items {
    std::vector<mxbase::ptr_refcount<internal_og_input>> inputs;
    std::vector<internal_ptr> video_filters;
    std::vector<internal_ptr> audio_filters;
    internal_ptr video_encoder;
    internal_ptr audio_encoder;
    internal_ptr video_packetizer;
    internal_ptr audio_packetizer;
    internal_ptr exporter;
    uint32_t next_queue = 0;
};

// The job's components as the builder extends them: its own copies of the
// filter lists, the time-range filters it put in front of them and the
// intro/outro mixing filters it made.
struct job_lists {
    std::vector<component_ptr> video_filters;
    std::vector<component_ptr> audio_filters;
    // Holds bare pointers for membership tests only; the filter lists hold the references that
    // keep the components alive.
    std::set<const og_component*> front;
    component_ptr video_mixer;
    component_ptr audio_mixer;
};

// Numbers count up from 0 without gaps, which describe relies on when it passes the counter as the
// number of queues.
int32_t allocate(chain_items& items)
{
    return static_cast<int32_t>(items.next_queue++);
}

std::string real_text(double value)
{
    return mxcore::property_real(value).to_string();
}

const char* media_description(bool has_video, bool has_audio)
{
    if (has_video && has_audio)
        return "Video and Audio";
    if (has_video)
        return "Video";
    if (has_audio)
        return "Audio";
    return "no media";
}

// Queues and importer outputs of a main input or of an intro/outro's path.
void add_main_queues(chain_items& items, internal_og_input& input, bool with_video, bool with_audio)
{
    // These values are the positions the media get in out_queues below, with -1 for a medium that
    // is not used: audio is 1 behind video but 0 on its own.
    input.config->setInt("video", with_video ? 0 : -1);
    input.config->setInt("audio", with_audio ? (with_video ? 1 : 0) : -1);
    // An importer reads from no other component, so its inputs carry the number -1 and use up no
    // queue.
    if (with_video)
        input.in_queues.push_back({-1, video});
    if (with_audio)
        input.in_queues.push_back({-1, audio});
    if (with_video)
        input.out_queues.push_back({allocate(items), video});
    if (with_audio)
        input.out_queues.push_back({allocate(items), audio});
}

// Puts one ftim filter at the head of the lists for the media in use and writes the same range to
// the importer's configuration. Both media share the component here, though add_filters builds a
// separate item for each. With several such inputs, the last one's filter stands first.
void add_time_range(internal_og_input& input, job_lists& lists, bool on_video, bool on_audio)
{
    // The threshold lies between the unset value of -1.0 and a point of exactly 0, which counts as
    // set.
    if (!(input.in_point > -0.1 || input.out_point > -0.1))
        return;
    // The range always has two ends: an in-point of 12.5 with no out-point gives 12.5 to 604800,
    // and an out-point of 30 alone gives 0 to 30.
    const double start = input.in_point > -0.1 ? input.in_point : 0.0;
    const double end = input.out_point > -0.1 ? input.out_point : 604800.0;
    auto ftim = mxbase::make_ref<og_component>("ftim");
    ftim->options["start-time"] = real_text(start);
    ftim->options["end-time"] = real_text(end);
    ftim->options["exclude-start"] = input.exclude_start ? "1" : "0";
    lists.front.insert(ftim.get());
    if (on_video) {
        lists.video_filters.insert(lists.video_filters.begin(), ftim);
        input.own_video_ftim = ftim;
    }
    if (on_audio) {
        lists.audio_filters.insert(lists.audio_filters.begin(), ftim);
        input.own_audio_ftim = ftim;
    }
    input.config->setString("start-time", real_text(start));
    input.config->setString("end-time", real_text(end));
}

// The builder's own mixing filter of one medium: made at the end of the list
// by the first clip that needs it, with both clips enabled once a second one
// joins it. A host's filter is never written to.
void add_mixer(component_ptr& mixer, std::vector<component_ptr>& list, const char* subtype, bool intro)
{
    // An intro alone gives the flags 1 and 0, and an outro arriving later finds the mixer and sets
    // both to 1. Being appended, the mixer runs after the host's filters.
    if (!mixer) {
        mixer = mxbase::make_ref<og_component>(subtype);
        mixer->options["intro_url_enable"] = intro ? "1" : "0";
        mixer->options["outro_url_enable"] = intro ? "0" : "1";
        list.push_back(mixer);
    } else {
        mixer->options["intro_url_enable"] = "1";
        mixer->options["outro_url_enable"] = "1";
    }
}

// Joins an intro or outro on the media it has in common with the main inputs. With video-only main
// input and a clip with both, only the video path is set; with nothing in common the job is
// refused.
void handle_clip(chain_items& items, internal_og_input& input, job_lists& lists)
{
    const bool intro = input.usage == og_input::usage_intro;
    const char* name = intro ? "intro" : "outro";
    const std::string file = mxbase::url_path_file(input.url);
    if (input.in_point > -0.1 || input.out_point > -0.1)
        raise_arg(__LINE__, mxbase::string_with_format("In/out-points are not supported for the %s %s", name, file.c_str()));
    bool mv = false, ma = false;
    // Looks at all inputs, not just those handled so far, so an intro may stand before the main
    // input in the job. This needs items.inputs to be complete before the first input is handled.
    for (const auto& other : items.inputs) {
        mv = mv || other->usage == og_input::usage_video_audio || other->usage == og_input::usage_video;
        ma = ma || other->usage == og_input::usage_video_audio || other->usage == og_input::usage_audio;
    }
    const bool cv = input.video_tracks > 0, ca = input.audio_tracks > 0;
    if (mv && ma && cv && ca) {
        input.path_video = input.path_audio = true;
    } else if (mv && cv) {
        input.path_video = true;
    } else if (ma && ca) {
        input.path_audio = true;
    } else {
        raise_arg(__LINE__, mxbase::string_with_format("Mismatching video/audio in main media and %s. Main media has %s and %s has %s.",
                                                       name, media_description(mv, ma), name, media_description(cv, ca)));
    }
    add_main_queues(items, input, input.path_video, input.path_audio);
    input.config->setString(intro ? "intrimp" : "outrimp", "1");
    if (input.path_video)
        add_mixer(lists.video_mixer, lists.video_filters, "vtro", intro);
    if (input.path_audio)
        add_mixer(lists.audio_mixer, lists.audio_filters, "atro", intro);
}

void handle_input(chain_items& items, internal_og_input& input, job_lists& lists)
{
    switch (input.usage) {
    case og_input::usage_video_audio:
        add_main_queues(items, input, true, true);
        add_time_range(input, lists, true, true);
        break;
    case og_input::usage_video:
        add_main_queues(items, input, true, false);
        add_time_range(input, lists, true, false);
        break;
    case og_input::usage_audio:
        add_main_queues(items, input, false, true);
        add_time_range(input, lists, false, true);
        break;
    case og_input::usage_intro:
    case og_input::usage_outro:
        handle_clip(items, input, lists);
        break;
    // A watermark supplies video only and needs a wate filter among the host's filters, since none
    // is made here.
    case og_input::usage_watermark: {
        add_main_queues(items, input, true, false);
        input.config->setString("staticCompW", "1");
        const bool has_filter = std::any_of(lists.video_filters.begin(), lists.video_filters.end(),
                                            [](const component_ptr& f) { return f->name == "wate"; });
        if (!has_filter)
            raise_arg(__LINE__, "URL for watermark is set but no watermark filter found");
        break;
    }
    }
}

// The job's metadata goes in first and the component's options after it, each passed as a string
// under its own key. The component's name is read as a four-character code to find its info.
internal_ptr make_component(const KX::CM::RComponentManager& manager, const og_component& component, uint32_t type,
                            const KX::CM::CMetaData& meta)
{
    auto item = mxbase::make_ref<internal_og_component>();
    item->info = find_component_info(manager, type, mxcore::property_fourcc(component.name).get_value());
    item->config = create_configuration(type);
    item->config->setMeta(meta);
    for (const auto& [key, value] : component.options)
        item->config->setString(key, value);
    return item;
}

// The filters of one medium, each reading the one before it. The time-range
// filters the builder put in front each read their own input, and the first
// filter after them reads them all.
void add_filters(chain_items& items, const KX::CM::RComponentManager& manager, const std::vector<component_ptr>& list,
                 const job_lists& lists, uint32_t media, std::vector<internal_ptr>& built, const KX::CM::CMetaData& meta)
{
    for (const auto& filter : list) {
        internal_ptr item = make_component(manager, *filter, filter_type, meta);
        item->source = filter;
        item->out_queues.push_back({allocate(items), media});
        // Take two time-range filters with outputs 2 and 3, then filters X and Y: X gets output 4
        // and reads 2 and 3, Y reads 4. The time-range filters, and a first filter with nothing
        // before it, get no input here; link_inputs adds theirs.
        if (!built.empty() && lists.front.count(filter.get()) == 0) {
            if (lists.front.count(built.back()->source.get()) != 0) {
                // All of built are time-range filters at this point, because they were inserted at
                // the head of the list.
                for (const auto& before : built)
                    item->in_queues.push_back(before->out_queues.front());
            } else {
                item->in_queues.push_back(built.back()->out_queues.front());
            }
        }
        built.push_back(item);
    }
}

// What the filters of one medium hand on: the last filter's output, or the
// outputs of the time-range filters when nothing follows them.
std::vector<queue_ref> filter_outputs(const std::vector<internal_ptr>& built, const job_lists& lists)
{
    if (built.empty())
        return {};
    if (lists.front.count(built.back()->source.get()) == 0)
        return {built.back()->out_queues.front()};
    std::vector<queue_ref> outputs;
    for (const auto& item : built)
        outputs.push_back(item->out_queues.front());
    return outputs;
}

// An absent component yields null and uses no queue number. The inputs are set here from the
// stages already built, so those must be built first.
internal_ptr add_stage(chain_items& items, const KX::CM::RComponentManager& manager, const component_ptr& component,
                       uint32_t type, uint32_t media, const std::vector<queue_ref>& inputs, const KX::CM::CMetaData& meta)
{
    if (!component)
        return nullptr;
    internal_ptr item = make_component(manager, *component, type, meta);
    item->source = component;
    item->out_queues.push_back({allocate(items), media});
    item->in_queues = inputs;
    return item;
}

// A null source, as for a mixer that was never made, finds nothing, because each built filter has
// a source.
internal_ptr find_built(const std::vector<internal_ptr>& built, const component_ptr& source)
{
    for (const auto& item : built)
        if (item->source == source)
            return item;
    return nullptr;
}

// The first component after the filters in front: the first other filter,
// else the encoder, else the exporter; null when there is none.
internal_ptr main_target(const std::vector<internal_ptr>& built, const job_lists& lists, const internal_ptr& encoder,
                         const internal_ptr& exporter)
{
    for (const auto& item : built)
        if (lists.front.count(item->source.get()) == 0)
            return item;
    return encoder ? encoder : exporter;
}

void connect(const internal_ptr& target, const queue_ref& queue)
{
    target->in_queues.push_back(queue);
}

// Runs last, as it needs the finished filters, encoders and exporter to pick a reader from. An
// input with its own time-range filter feeds that; another feeds the first ordinary filter or a
// later stage, next to whatever that already reads.
void link_inputs(chain_items& items, const job_lists& lists)
{
    for (const auto& input : items.inputs) {
        const auto link_side = [&](bool is_video, const queue_ref& queue) {
            const auto& built = is_video ? items.video_filters : items.audio_filters;
            const component_ptr& own = is_video ? input->own_video_ftim : input->own_audio_ftim;
            internal_ptr target = own ? find_built(built, own)
                                      : main_target(built, lists, is_video ? items.video_encoder : items.audio_encoder,
                                                    items.exporter);
            if (!target)
                raise_arg(__LINE__, is_video ? "Video input configured but no video filters, encoders, or exporter"
                                             : "Audio input configured but no audio filters, encoders, or exporter");
            connect(target, queue);
        };
        switch (input->usage) {
        case og_input::usage_video_audio:
            link_side(true, input->out_queues.front());
            link_side(false, input->out_queues.back());
            break;
        case og_input::usage_video:
            link_side(true, input->out_queues.front());
            break;
        case og_input::usage_audio:
            link_side(false, input->out_queues.front());
            break;
        case og_input::usage_intro:
        case og_input::usage_outro: {
            const char* name = input->usage == og_input::usage_intro ? "intro" : "outro";
            internal_ptr video_mixer = find_built(items.video_filters, lists.video_mixer);
            internal_ptr audio_mixer = find_built(items.audio_filters, lists.audio_mixer);
            // The queue is labelled at both ends, on the clip's output and on the mixer's input,
            // while the main media's queue into the mixer stays without a label. If an intro's
            // queue is 3, names[3] is intro in both places.
            const auto join = [&](const internal_ptr& mixer, const queue_ref& queue) {
                if (!mixer)
                    raise_arg(__LINE__, "Internal error");
                connect(mixer, queue);
                mixer->names[queue.number] = name;
                input->names[queue.number] = name;
            };
            if (input->path_video)
                join(video_mixer, input->out_queues.front());
            if (input->path_audio)
                join(audio_mixer, input->out_queues.back());
            if (!input->path_video && !input->path_audio)
                raise_arg(__LINE__, "Internal error");
            break;
        }
        case og_input::usage_watermark: {
            // Goes by the subtype of the built filters; the first wate filter gets each watermark,
            // if there are several.
            const auto wate = std::find_if(items.video_filters.begin(), items.video_filters.end(), [](const internal_ptr& f) {
                return f->info->getSubType() == mxcore::fourcc_code("wate");
            });
            if (wate == items.video_filters.end())
                raise_arg(__LINE__, "URL for watermark is set but no watermark filter found");
            connect(*wate, input->out_queues.front());
            break;
        }
        }
    }
}

// Copies each input before changing it, so the job's own inputs and lists stay as they were. The
// sequence is inputs, filters, encoders, packetizers, exporter, links: each stage is given output
// queues of stages built before it.
chain_items collect_chain_items(const KX::CM::RComponentManager& manager, const og_chain::metadata_map& metadata,
                                const og_chain::input_list& inputs, const og_chain::component_list& video_filters,
                                const og_chain::component_list& audio_filters, const component_ptr& video_encoder,
                                const component_ptr& audio_encoder, const component_ptr& video_packetizer,
                                const component_ptr& audio_packetizer, const mxbase::ptr_refcount<og_exporter>& exporter)
{
    chain_items items;
    for (const auto& input : inputs) {
        auto copy = mxbase::make_ref<internal_og_input>(*input);
        if (copy->movie_info) {
            copy->video_tracks = static_cast<uint32_t>(copy->movie_info->getTracksForMedia(video).size());
            copy->audio_tracks = static_cast<uint32_t>(copy->movie_info->getTracksForMedia(audio).size());
        }
        items.inputs.push_back(copy);
    }
    job_lists lists;
    lists.video_filters.assign(video_filters.begin(), video_filters.end());
    lists.audio_filters.assign(audio_filters.begin(), audio_filters.end());
    KX::CM::CMetaData meta;
    for (const auto& [key, value] : metadata)
        meta.addMeta(key, value);

    // Must finish before any filter is built, because handling an input can still insert or append
    // filters.
    for (const auto& input : items.inputs) {
        input->info = find_component_info(manager, importer_type, input->importer.get_value());
        input->config = create_configuration(importer_type);
        input->config->setMeta(meta);
        handle_input(items, *input, lists);
    }
    // The numbering follows the order of these calls: one input with video and audio takes 0 and
    // 1, a video filter 2, an audio filter 3, the video encoder 4 and the audio encoder 5.
    add_filters(items, manager, lists.video_filters, lists, video, items.video_filters, meta);
    add_filters(items, manager, lists.audio_filters, lists, audio, items.audio_filters, meta);
    const std::vector<queue_ref> video_out = filter_outputs(items.video_filters, lists);
    const std::vector<queue_ref> audio_out = filter_outputs(items.audio_filters, lists);
    items.video_encoder = add_stage(items, manager, video_encoder, encoder_type, video, video_out, meta);
    items.audio_encoder = add_stage(items, manager, audio_encoder, encoder_type, audio, audio_out, meta);
    // Without an encoder the filtered queues themselves go on, which may be several, or none when
    // there are no filters; link_inputs then connects the input to the exporter itself.
    const auto encoded = [](const internal_ptr& encoder, const std::vector<queue_ref>& filtered) {
        return encoder ? std::vector<queue_ref>{encoder->out_queues.front()} : filtered;
    };
    items.video_packetizer = add_stage(items, manager, video_packetizer, packetizer_type, video,
                                       encoded(items.video_encoder, video_out), meta);
    items.audio_packetizer = add_stage(items, manager, audio_packetizer, packetizer_type, audio,
                                       encoded(items.audio_encoder, audio_out), meta);
    if (exporter) {
        internal_ptr item = make_component(manager, *exporter, exporter_type, meta);
        item->destination = exporter->destination;
        if (items.video_packetizer)
            item->in_queues.push_back(items.video_packetizer->out_queues.front());
        // The exporter reads the encoded stream in addition to the output of a packetizer, and all
        // of video before audio.
        for (const auto& q : encoded(items.video_encoder, video_out))
            item->in_queues.push_back(q);
        if (items.audio_packetizer)
            item->in_queues.push_back(items.audio_packetizer->out_queues.front());
        for (const auto& q : encoded(items.audio_encoder, audio_out))
            item->in_queues.push_back(q);
        // Nothing in the chain reads from the exporter, so its outputs have the number -1 and take
        // none from the counter.
        item->out_queues = {{-1, any_media}, {-1, any_media}};
        items.exporter = item;
    }
    link_inputs(items, lists);
    return items;
}

// Adds the items from importers to exporter. Only importers get a URL and movie info, and only the
// exporter has a destination that isn't left at its default.
KX::RPtr<KX::CM::Sys::RComponentChainDescription> describe(const chain_items& items,
                                                           const og_chain::metadata_map& metadata)
{
    KX::RPtr<KX::CM::Sys::RComponentChainDescription> chain(new KX::CM::Sys::RComponentChainDescription);
    KX::CM::CMetaData meta;
    for (const auto& [key, value] : metadata)
        meta.addMeta(key, value);
    chain->setMetaData(meta);
    for (const auto& input : items.inputs)
        chain->add(input->info, any_media, any_media, any_media, input->config, input_in_entries(input->in_queues),
                   input_out_entries(input->out_queues, input->names), input->url, "", input->movie_info);
    // Null items are stages the job doesn't have and are left out.
    const auto add = [&](const internal_ptr& item, uint32_t media) {
        if (item)
            chain->add(item->info, media, any_media, any_media, item->config,
                       component_in_entries(item->in_queues, item->names), component_out_entries(item->out_queues), "",
                       item->destination, nullptr);
    };
    for (const auto& f : items.video_filters)
        add(f, video);
    for (const auto& f : items.audio_filters)
        add(f, audio);
    add(items.video_encoder, video);
    add(items.audio_encoder, audio);
    add(items.video_packetizer, video);
    add(items.audio_packetizer, audio);
    add(items.exporter, any_media);
    // One more than the highest number given out: with queues 0 to 5 it is 6.
    chain->setNumQueues(items.next_queue);
    return chain;
}

} // namespace

KX::RPtr<KX::CM::Sys::RComponentChainDescription>
og_chain::build_CCD(const metadata_map& metadata, input_list inputs, component_list video_filters,
                    component_list audio_filters, mxbase::ptr_refcount<og_component> video_encoder,
                    mxbase::ptr_refcount<og_component> audio_encoder, mxbase::ptr_refcount<og_component> video_packetizer,
                    mxbase::ptr_refcount<og_component> audio_packetizer, mxbase::ptr_refcount<og_exporter> exporter) const
{
    const chain_items items = collect_chain_items(*manager_, metadata, inputs, video_filters, audio_filters,
                                                  video_encoder, audio_encoder, video_packetizer, audio_packetizer,
                                                  exporter);
    return describe(items, metadata);
}

// Takes the same path as build_CCD, so both give the same wiring and numbering for the same job.
std::string og_chain::build_v5_xml(const metadata_map& metadata, input_list inputs, component_list video_filters,
                                   component_list audio_filters, mxbase::ptr_refcount<og_component> video_encoder,
                                   mxbase::ptr_refcount<og_component> audio_encoder,
                                   mxbase::ptr_refcount<og_component> video_packetizer,
                                   mxbase::ptr_refcount<og_component> audio_packetizer,
                                   mxbase::ptr_refcount<og_exporter> exporter) const
{
    const chain_items items = collect_chain_items(*manager_, metadata, inputs, video_filters, audio_filters,
                                                  video_encoder, audio_encoder, video_packetizer, audio_packetizer,
                                                  exporter);
    // The description is only read here, never loaded or run.
    return v5_xml_of_CCD(*describe(items, metadata));
}

} // namespace mxencode
