// Jobs become chain descriptions: queue numbers and names, the time-range,
// intro/outro and watermark wiring, and the errors of a job that cannot be built.
#include "chain/chain_fixture.h"

#include "kx/component_info.h"

#include <sstream>

namespace {

using chain_test::error_of;
using mxencode::og_chain;
using mxencode::og_component;
using mxencode::og_exporter;
using mxencode::og_input;
using KX::CM::Sys::RComponentChainItem;

using component_ptr = mxbase::ptr_refcount<og_component>;

// Builds a component from its four-letter name. The options are optional and end up in the
// configuration of the chain item made from it.
component_ptr make(const std::string& name, std::map<std::string, std::string> options = {})
{
    auto c = mxbase::make_ref<og_component>(name);
    c->options = std::move(options);
    return c;
}

// "number name" of each queue entry, joined by ", ".
std::string queues(const std::vector<KX::CM::Sys::QueueEntry>& entries)
{
    std::ostringstream text;
    // For example, entries 0 and 1 named video_0 and audio_1 give "0 video_0, 1 audio_1". No
    // entries give an empty text, which layout shows as "[]".
    for (std::size_t i = 0; i < entries.size(); ++i)
        text << (i ? ", " : "") << entries[i].number << " " << entries[i].name;
    return text.str();
}

// The arguments of build_CCD under names, so that a test sets just the parts it is about. Lists
// left out are empty and components left out are null, which stands for a stage the job does not
// have.
struct job {
    og_chain::metadata_map metadata;
    og_chain::input_list inputs;
    og_chain::component_list video_filters, audio_filters;
    component_ptr video_encoder, audio_encoder, video_packetizer, audio_packetizer;
    mxbase::ptr_refcount<og_exporter> exporter;
};

// Turns a job into a chain description and renders that as text, so that a test can compare items,
// order and wiring in one go.
class Build : public chain_test::chain_fixture {
protected:
    KX::RPtr<KX::CM::Sys::RComponentChainDescription> build(const job& j)
    {
        return chain().build_CCD(j.metadata, j.inputs, j.video_filters, j.audio_filters, j.video_encoder,
                                 j.audio_encoder, j.video_packetizer, j.audio_packetizer, j.exporter);
    }

    // For jobs that must fail: gives the error's text, which the tests compare whole.
    std::string build_error(const job& j)
    {
        return error_of([&] { build(j); });
    }

    mxbase::ptr_refcount<og_exporter> exporter() { return mxbase::make_ref<og_exporter>("kxex", url("out.txt")); }

    // Each item as "subtype in [queues] out [queues]", one per line.
    static std::string layout(const KX::CM::Sys::RComponentChainDescription& chain)
    {
        std::string text;
        for (const auto& item : chain.getAllItems())
            text += KX::CM::fourccText(item->getInfo()->getSubType()) + " in [" + queues(item->getInQueues()) +
                    "] out [" + queues(item->getOutQueues()) + "]\n";
        return text;
    }

    // Finds the items of one subtype in chain order. The same filter can occur several times, so
    // callers check the size before they index.
    static std::vector<KX::RPtr<RComponentChainItem>> items_of(const KX::CM::Sys::RComponentChainDescription& chain,
                                                               const char* sub_type)
    {
        std::vector<KX::RPtr<RComponentChainItem>> found;
        for (const auto& item : chain.getAllItems())
            if (KX::CM::fourccText(item->getInfo()->getSubType()) == sub_type)
                found.push_back(item);
        return found;
    }
};

// Queues are numbered in the order in which the items producing them are added: the importer's
// outputs get 0 and 1, the video encoder 2 and the audio encoder 3. Ends without a connection,
// such as the importer's inputs, have number -1.
TEST_F(Build, QueuesOfOneInputWithEncodersAndAnExporter)
{
    job j;
    j.inputs = {input("av.kxm", og_input::usage_video_audio)};
    j.video_encoder = make("kxve");
    j.audio_encoder = make("kxae");
    j.exporter = exporter();
    j.metadata = {{"title", "A title"}};
    auto chain = build(j);
    EXPECT_EQ(layout(*chain), "kxim in [-1 video_-1, -1 audio_-1] out [0 video_0, 1 audio_1]\n"
                              "kxve in [0 video_0] out [2 video_2]\n"
                              "kxae in [1 audio_1] out [3 audio_3]\n"
                              "kxex in [2 video_2, 3 audio_3] out [-1 any_-1, -1 any_-1]\n");
    // The four numbered queues count. The entries with -1 do not.
    EXPECT_EQ(chain->getNumQueues(), 4u);
    EXPECT_EQ(chain->getMetaData().getMeta("title"), "A title");
    const auto importer = chain->getAllItems().front();
    EXPECT_EQ(importer->getSourceURL(), url("av.kxm"));
    EXPECT_EQ(importer->getConfiguration()->getString("video"), "0");
    EXPECT_EQ(importer->getConfiguration()->getString("audio"), "1");
    // The job's metadata is found in two places: on the chain itself and in the importer's
    // configuration.
    EXPECT_EQ(importer->getConfiguration()->getMeta().getMeta("title"), "A title");
    EXPECT_EQ(chain->getAllItems().back()->getDestinationURL(), url("out.txt"));
}

// Video runs through its two filters, the encoder and the packetizer, from queue 0 to 5. With a
// packetizer in the job, the exporter is wired to its output and also to the queue before it: 5
// and 4 for video, 6 and 1 for audio. Here the job has no audio encoder, so the audio packetizer
// has no input queue and the exporter takes audio 1 straight from the importer.
TEST_F(Build, FiltersPacketizersAndTheExporterInOrder)
{
    job j;
    j.inputs = {input("av.kxm", og_input::usage_video_audio)};
    j.video_filters = {make("kxps", {{"Pass_Mode", "copy"}}), make("kxps")};
    j.video_encoder = make("kxve");
    j.video_packetizer = make("kxvp");
    j.audio_packetizer = make("kxap");
    j.exporter = exporter();
    auto chain = build(j);
    EXPECT_EQ(layout(*chain), "kxim in [-1 video_-1, -1 audio_-1] out [0 video_0, 1 audio_1]\n"
                              "kxps in [0 video_0] out [2 video_2]\n"
                              "kxps in [2 video_2] out [3 video_3]\n"
                              "kxve in [3 video_3] out [4 video_4]\n"
                              "kxvp in [4 video_4] out [5 video_5]\n"
                              "kxap in [] out [6 audio_6]\n"
                              "kxex in [5 video_5, 4 video_4, 6 audio_6, 1 audio_1] out [-1 any_-1, -1 any_-1]\n");
    // The options belong to the first of the two filters with the same name, which shows that the
    // host's order is kept.
    EXPECT_EQ(chain->getAllItems()[1]->getConfiguration()->getString("Pass_Mode"), "copy");
}

// An input with an in or out point gets an ftim filter for each kind of media it carries, ahead of
// the host's filters, and the importer is given the same range.
TEST_F(Build, TimeRanges)
{
    // A negative point means that it is not set. The filter lists and the three texts at the end
    // are what the chain must contain.
    struct {
        const char* source;
        og_input::e_usage usage;
        double in, out;
        bool exclude_start;
        std::vector<std::string> video_filters, audio_filters;
        std::string start, end, exclude;
    } cases[] = {
        {"av.kxm", og_input::usage_video_audio, 0.5, -1, false, {"ftim", "kxps"}, {"ftim"}, "0.5", "604800", "0"},
        {"audio.kxm", og_input::usage_audio, 0.5, 1.5, true, {"kxps"}, {"ftim"}, "0.5", "1.5", "1"},
        {"video.kxm", og_input::usage_video, -1, 1, false, {"ftim", "kxps"}, {}, "0", "1", "0"},
        {"av.kxm", og_input::usage_video_audio, -1, -1, false, {"kxps"}, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        auto in = input(c.source, c.usage);
        in->in_point = c.in;
        in->out_point = c.out;
        in->exclude_start = c.exclude_start;
        job j;
        j.inputs = {in};
        j.video_filters = {make("kxps")};
        j.exporter = exporter();
        auto chain = build(j);
        std::vector<std::string> video_filters, audio_filters;
        // Sorts the filters by the media they handle, keeping chain order, so that the place of
        // ftim relative to the host's filter is checked too. Importers, encoders and exporters
        // have other types and are passed over.
        for (const auto& item : chain->getAllItems())
            if (item->getInfo()->getType() == mxcore::fourcc_code("conv"))
                (item->getMedia() == mxcore::fourcc_code("vide") ? video_filters : audio_filters)
                    .push_back(KX::CM::fourccText(item->getInfo()->getSubType()));
        EXPECT_EQ(video_filters, c.video_filters) << c.source;
        EXPECT_EQ(audio_filters, c.audio_filters) << c.source;
        // The range is on the importer's configuration as well as on the filters.
        const auto importer = chain->getAllItems().front()->getConfiguration();
        EXPECT_EQ(importer->getString("start-time"), c.start) << c.source;
        EXPECT_EQ(importer->getString("end-time"), c.end) << c.source;
        // Does nothing for the row without points, which has no ftim items.
        for (const auto& ftim : items_of(*chain, "ftim")) {
            EXPECT_EQ(ftim->getConfiguration()->getString("start-time"), c.start);
            EXPECT_EQ(ftim->getConfiguration()->getString("end-time"), c.end);
            EXPECT_EQ(ftim->getConfiguration()->getString("exclude-start"), c.exclude);
        }
    }
}

// Two main inputs with different points must not share one filter. The separate filters' outputs
// meet again at the host's filter, which reads both.
TEST_F(Build, EachMainInputWithPointsHasItsOwnTimeRange)
{
    auto first = input("video.kxm", og_input::usage_video);
    first->in_point = 0.5;
    auto second = input("video.kxm", og_input::usage_video);
    second->out_point = 1.0;
    job j;
    j.inputs = {first, second};
    j.video_filters = {make("kxps")};
    j.exporter = exporter();
    auto chain = build(j);
    // The ftim filters come in reverse order of the inputs: the second input's queue 1 leads to
    // queue 2, and the first input's queue 0 leads to queue 3. The host's filter then reads 2 and
    // 3.
    EXPECT_EQ(layout(*chain), "kxim in [-1 video_-1] out [0 video_0]\n"
                              "kxim in [-1 video_-1] out [1 video_1]\n"
                              "ftim in [1 video_1] out [2 video_2]\n"
                              "ftim in [0 video_0] out [3 video_3]\n"
                              "kxps in [2 video_2, 3 video_3] out [4 video_4]\n"
                              "kxex in [4 video_4] out [-1 any_-1, -1 any_-1]\n");
    const auto ftims = items_of(*chain, "ftim");
    // An ASSERT, since the lines below index into the list.
    ASSERT_EQ(ftims.size(), 2u);
    // The first ftim belongs to the second input, which has the out point. The other belongs to
    // the first input, with the in point.
    EXPECT_EQ(ftims[0]->getConfiguration()->getString("end-time"), "1");
    EXPECT_EQ(ftims[1]->getConfiguration()->getString("start-time"), "0.5");
}

// Clips are mixed into the main media by one item per kind of media, vtro for video and atro for
// audio. Each reads the main queue first, then the intro's, then the outro's.
TEST_F(Build, IntroAndOutroMixers)
{
    // The last field maps a subtype to its expected intro and outro flags, in that order. The
    // importer's output is named with the media and the role, as in audio_intro_1, while the
    // mixer's input for the same queue is named intro_1.
    struct {
        const char* main;
        og_input::e_usage main_usage;
        std::vector<std::pair<const char*, og_input::e_usage>> clips;
        std::string layout;
        std::map<std::string, std::pair<std::string, std::string>> enables;
    } cases[] = {
        {"audio.kxm",
         og_input::usage_audio,
         {{"audio.kxm", og_input::usage_intro}},
         "kxim in [-1 audio_-1] out [0 audio_0]\n"
         "kxim in [-1 audio_-1] out [1 audio_intro_1]\n"
         "atro in [0 audio_0, 1 intro_1] out [2 audio_2]\n"
         "kxex in [2 audio_2] out [-1 any_-1, -1 any_-1]\n",
         {{"atro", {"1", "0"}}}},
        {"av.kxm",
         og_input::usage_video_audio,
         {{"av.kxm", og_input::usage_intro}, {"av.kxm", og_input::usage_outro}},
         "kxim in [-1 video_-1, -1 audio_-1] out [0 video_0, 1 audio_1]\n"
         "kxim in [-1 video_-1, -1 audio_-1] out [2 video_intro_2, 3 audio_intro_3]\n"
         "kxim in [-1 video_-1, -1 audio_-1] out [4 video_outro_4, 5 audio_outro_5]\n"
         "vtro in [0 video_0, 2 intro_2, 4 outro_4] out [6 video_6]\n"
         "atro in [1 audio_1, 3 intro_3, 5 outro_5] out [7 audio_7]\n"
         "kxex in [6 video_6, 7 audio_7] out [-1 any_-1, -1 any_-1]\n",
         {{"vtro", {"1", "1"}}, {"atro", {"1", "1"}}}},
        // The outro has audio the intro lacked: its mixer is the builder's own,
        // and the host's filter keeps its options.
        {"av.kxm",
         og_input::usage_video_audio,
         {{"video.kxm", og_input::usage_intro}, {"av.kxm", og_input::usage_outro}},
         "kxim in [-1 video_-1, -1 audio_-1] out [0 video_0, 1 audio_1]\n"
         "kxim in [-1 video_-1] out [2 video_intro_2]\n"
         "kxim in [-1 video_-1, -1 audio_-1] out [3 video_outro_3, 4 audio_outro_4]\n"
         "vtro in [0 video_0, 2 intro_2, 3 outro_3] out [5 video_5]\n"
         "kxps in [1 audio_1] out [6 audio_6]\n"
         "atro in [6 audio_6, 4 outro_4] out [7 audio_7]\n"
         "kxex in [5 video_5, 7 audio_7] out [-1 any_-1, -1 any_-1]\n",
         {{"vtro", {"1", "1"}}, {"atro", {"0", "1"}}, {"kxps", {"", ""}}}},
    };
    for (const auto& c : cases) {
        job j;
        j.inputs = {input(c.main, c.main_usage)};
        for (const auto& [source, usage] : c.clips)
            j.inputs.push_back(input(source, usage));
        // Made for each row but put into the job for the third alone, the one with a full main
        // input and a video-only intro. There the audio goes through the host's filter first, from
        // queue 1 to 6, and then through the mixer, from 6 to 7.
        auto host_audio = make("kxps");
        if (std::string(c.main) == "av.kxm" && std::string(c.clips.front().first) == "video.kxm")
            j.audio_filters = {host_audio};
        j.exporter = exporter();
        auto chain = build(j);
        EXPECT_EQ(layout(*chain), c.layout) << c.main;
        for (const auto& [sub_type, enables] : c.enables) {
            // Exactly one item per listed subtype. A second mixer for the outro beside the intro's
            // would fail here.
            const auto found = items_of(*chain, sub_type.c_str());
            ASSERT_EQ(found.size(), 1u) << sub_type;
            // In the third row the intro has no audio, so atro has "0" and "1". The host's filter
            // is expected to give two empty texts, meaning the builder did not set the mixer flags
            // on it.
            EXPECT_EQ(found[0]->getConfiguration()->getString("intro_url_enable"), enables.first) << sub_type;
            EXPECT_EQ(found[0]->getConfiguration()->getString("outro_url_enable"), enables.second) << sub_type;
        }
        // The job's own component must come out of the build as it went in, because the builder
        // writes its flags to the chain's configurations and not to the host's objects.
        EXPECT_TRUE(host_audio->options.empty());
    }
}

// The watermark's picture bypasses the ordinary filters. Main video goes from queue 0 through kxps
// to 2, and wate then reads 2 as its first input and the watermark's queue 1 as its second. Unlike
// an intro's, the watermark's queue name carries no role.
TEST_F(Build, Watermark)
{
    job j;
    j.inputs = {input("video.kxm", og_input::usage_video), input("video.kxm", og_input::usage_watermark)};
    j.video_filters = {make("kxps"), make("wate")};
    j.exporter = exporter();
    auto chain = build(j);
    EXPECT_EQ(layout(*chain), "kxim in [-1 video_-1] out [0 video_0]\n"
                              "kxim in [-1 video_-1] out [1 video_1]\n"
                              "kxps in [0 video_0] out [2 video_2]\n"
                              "wate in [2 video_2, 1 video_1] out [3 video_3]\n"
                              "kxex in [3 video_3] out [-1 any_-1, -1 any_-1]\n");
    // Item 1 is the second importer, the one that reads the watermark. The builder adds this
    // setting to its configuration.
    EXPECT_EQ(chain->getAllItems()[1]->getConfiguration()->getString("staticCompW"), "1");
}

// Each row breaks one rule and fills in enough of the rest of the job for that rule to be the one
// reported.
TEST_F(Build, JobsThatCannotBeBuilt)
{
    // Setting the in point alone is enough for an input to count as having points.
    const auto with_points = [&](const char* source, og_input::e_usage usage) {
        auto in = input(source, usage);
        in->in_point = 0.5;
        return in;
    };
    // A row holds a function instead of a finished job, so the inputs are created when the loop
    // reaches the row.
    struct {
        const char* name;
        std::function<job()> make_job;
        std::string message;
    } cases[] = {
        {"unknown filter",
         [&] {
             job j;
             j.inputs = {input("video.kxm", og_input::usage_video)};
             // The name is looked up among the components of type 'conv', which is why the message
             // shows both codes.
             j.video_filters = {make("nope")};
             return j;
         },
         "Failed to find info for 'conv':'nope'"},
        {"watermark without its filter",
         [&] {
             job j;
             // The watermark input needs a wate filter supplied by the host. The builder does not
             // add one by itself, as it does with the intro and outro mixers.
             j.inputs = {input("video.kxm", og_input::usage_video), input("video.kxm", og_input::usage_watermark)};
             j.exporter = exporter();
             return j;
         },
         "URL for watermark is set but no watermark filter found"},
        {"mismatching intro",
         [&] {
             job j;
             // Clip and main media must have a kind of media in common. Video against audio leaves
             // the clip nothing to be mixed into.
             j.inputs = {input("video.kxm", og_input::usage_video), input("audio.kxm", og_input::usage_intro)};
             j.exporter = exporter();
             return j;
         },
         "Mismatching video/audio in main media and intro. Main media has Video and intro has Audio."},
        {"intro without media",
         [&] {
             job j;
             // Uses an outro, so the same check is covered for both roles. A clip without any
             // media has its own wording, "has no media".
             j.inputs = {input("av.kxm", og_input::usage_video_audio), input("none.kxm", og_input::usage_outro)};
             j.exporter = exporter();
             return j;
         },
         "Mismatching video/audio in main media and outro. Main media has Video and Audio and outro has no media."},
        {"intro with points",
         [&] {
             job j;
             // A main input with the same in point is accepted and gets an ftim filter. The limit
             // applies to the clip.
             j.inputs = {input("video.kxm", og_input::usage_video), with_points("video.kxm", og_input::usage_intro)};
             j.exporter = exporter();
             return j;
         },
         "In/out-points are not supported for the intro video.kxm"},
        {"video with nowhere to go",
         [&] {
             job j;
             // Without filters, encoder or exporter nothing would read the video queue, so the
             // build fails instead of leaving it unconnected.
             j.inputs = {input("video.kxm", og_input::usage_video)};
             return j;
         },
         "Video input configured but no video filters, encoders, or exporter"},
        {"audio with nowhere to go",
         [&] {
             job j;
             j.inputs = {input("av.kxm", og_input::usage_video_audio)};
             // The encoder gives the video somewhere to go, so the error that remains is the
             // audio's.
             j.video_encoder = make("kxve");
             return j;
         },
         "Audio input configured but no audio filters, encoders, or exporter"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_error(c.make_job()), c.message) << c.name;
}

} // namespace
