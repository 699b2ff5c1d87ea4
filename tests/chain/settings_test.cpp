// Jobs written as settings documents and read back into chains.
#include "chain/chain_fixture.h"

#include "kx/component_info.h"

#include "mxcore/report.h"

namespace {

using chain_test::error_of;
using mxencode::og_chain;
using mxencode::og_component;
using mxencode::og_exporter;
using mxencode::og_input;
using mxencode::og_settings_urls;

using component_ptr = mxbase::ptr_refcount<og_component>;

// Writes a job as a settings document with build_v5_xml, compares the text, and reads such
// documents back into chains with build_CCD_from_v5_xml. The text holds placeholders such as
// !SRCFILE! and !DSTPATH! in place of locations, so the URLs travel apart from it in
// og_settings_urls and have to be supplied again on reading. document() makes the text and urls()
// makes the matching URLs, both naming av.kxm and out.txt in the fixture's folder. The reading
// tests use the two together, once for a full round trip and once for documents or URLs with a
// single thing wrong.
class Settings : public chain_test::chain_fixture {
protected:
    std::string document(const og_chain::metadata_map& metadata, og_chain::input_list inputs,
                         og_chain::component_list video_filters, component_ptr video_encoder = nullptr,
                         bool with_exporter = true)
    {
        return chain().build_v5_xml(metadata, inputs, video_filters, {}, video_encoder, nullptr, nullptr, nullptr,
                                    with_exporter ? mxbase::make_ref<og_exporter>("kxex", url("out.txt")) : nullptr);
    }

    // Returns a fresh object on each call, so a test can clear one field of its copy to stand for
    // a URL that was not given, and the other cases keep theirs.
    og_settings_urls urls() const
    {
        og_settings_urls given;
        given.source = url("av.kxm");
        given.intro = url("av.kxm");
        given.destination = url("out.txt");
        return given;
    }

    mxcore::report_capture quiet_;
};

TEST_F(Settings, TheDocumentOfAJob)
{
    auto pass = mxbase::make_ref<og_component>("kxps");
    pass->options = {{"Pass_Mode", "copy"}};
    const std::string text = document({{"title", "T"}}, {input("av.kxm", og_input::usage_video_audio)}, {pass},
                                      mxbase::make_ref<og_component>("kxve"));
    // Queue numbers run through the whole document, not per medium. The importer takes video_0 and
    // audio_1, the filter turns video_0 into video_2, and the encoder turns that into video_3. No
    // step touches the audio, so the exporter reads audio_1 straight from the importer. The
    // importer's options name the queue number of each medium, hence audio 1 and video 0.
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<job version=\"1.0\">\n"
                    "    <description></description>\n"
                    "    <meta-data meta-file=\"no\">\n"
                    "        <meta-group type=\"movie\">\n"
                    "            <meta name=\"title\" value=\"T\"/>\n"
                    "        </meta-group>\n"
                    "    </meta-data>\n"
                    "    <importer in=\"!SRCFILE!\" media=\"movie\">\n"
                    "        <video-out id=\"video_0\"/>\n"
                    "        <audio-out id=\"audio_1\"/>\n"
                    "        <option name=\"audio\" value=\"1\"/>\n"
                    "        <option name=\"video\" value=\"0\"/>\n"
                    "    </importer>\n"
                    "    <filter media=\"video\" type=\"kxps\">\n"
                    "        <in id=\"video_0\"/>\n"
                    "        <out id=\"video_2\"/>\n"
                    "        <option name=\"Pass_Mode\" value=\"copy\"/>\n"
                    "    </filter>\n"
                    "    <encoder media=\"video\" type=\"kxve\">\n"
                    "        <in id=\"video_2\"/>\n"
                    "        <out id=\"video_3\"/>\n"
                    "    </encoder>\n"
                    "    <exporter media=\"movie\" out=\"!DSTPATH!\" type=\"kxex\">\n"
                    "        <in id=\"video_3\"/>\n"
                    "        <in id=\"audio_1\"/>\n"
                    "    </exporter>\n"
                    "</job>\n");
    // The input and the exporter were built from real URLs, so a hit here would mean that a
    // location had got into the text beside the placeholders.
    EXPECT_EQ(text.find(path("")), std::string::npos);
}

TEST_F(Settings, ElementsEachJobGets)
{
    // The in-point is not written on the importer. It becomes a filter of type ftim placed ahead
    // of the job's own filters, so it reads video_0 and writes video_1, with 0.5 as its
    // start-time.
    auto trimmed = input("video.kxm", og_input::usage_video);
    trimmed->in_point = 0.5;
    // Each case lists fragments that must occur and fragments that must not. Without metadata the
    // movie group is still written, but closed at once. A job with video only has media "video" on
    // its importer instead of "movie". The intro is a second importer with its own placeholder,
    // and its queue gets number 2 because the main input has used 0 and 1.
    struct {
        const char* name;
        std::string text;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"no metadata", document({}, {input("av.kxm", og_input::usage_video_audio)}, {}),
         {"<meta-group type=\"movie\"/>"}, {"<meta "}},
        {"an in-point", document({}, {trimmed}, {mxbase::make_ref<og_component>("kxps")}),
         {"<filter media=\"video\" type=\"ftim\">\n        <in id=\"video_0\"/>\n        <out id=\"video_1\"/>",
          "<option name=\"start-time\" value=\"0.5\"/>", "<importer in=\"!SRCFILE!\" media=\"video\">"},
         {}},
        {"no exporter, no encoders", document({}, {input("video.kxm", og_input::usage_video)},
                                              {mxbase::make_ref<og_component>("kxps")}, nullptr, false),
         {"<filter "}, {"<exporter", "<encoder"}},
        {"an intro", document({}, {input("av.kxm", og_input::usage_video_audio), input("av.kxm", og_input::usage_intro)}, {}),
         {"<importer in=\"!INTRO!\" media=\"movie\">\n        <video-out id=\"video_intro_2\"/>",
          "<in id=\"intro_2\"/>", "<option name=\"intrimp\" value=\"1\"/>"},
         {}},
    };
    for (const auto& c : cases) {
        for (const auto& text : c.present)
            EXPECT_NE(c.text.find(text), std::string::npos) << c.name << ": " << text << "\n" << c.text;
        for (const auto& text : c.absent)
            EXPECT_EQ(c.text.find(text), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(c.text.find(path("")), std::string::npos) << c.name;
    }
}

TEST_F(Settings, ADocumentReadBackIsTheSameChain)
{
    // The same trimmed input goes into the document and into the chain built directly further
    // down, so both describe one job.
    auto trimmed = input("av.kxm", og_input::usage_video_audio);
    trimmed->out_point = 1.5;
    const std::string text = document({{"title", "T"}}, {trimmed, input("av.kxm", og_input::usage_intro)},
                                      {mxbase::make_ref<og_component>("kxps")}, mxbase::make_ref<og_component>("kxve"));
    // The document is parsed from the string. "job.xml" names it in messages, as the error cases
    // below show, and need not exist as a file.
    auto read = chain().build_CCD_from_v5_xml(text, "job.xml", urls());
    // Writing the chain out again must give the same text, placeholders included, although its
    // items now carry the real URLs checked next.
    EXPECT_EQ(og_chain::v5_xml_of_CCD(*read), text);
    // The chain runs from source to destination, so the main source URL is looked for on the first
    // item and the output URL on the last.
    EXPECT_EQ(read->getAllItems().front()->getSourceURL(), url("av.kxm"));
    EXPECT_EQ(read->getAllItems().back()->getDestinationURL(), url("out.txt"));
    EXPECT_EQ(read->getMetaData().getMeta("title"), "T");

    // Builds the same job without a document in between. Equal toText() output then shows that
    // reading adds, drops and reorders nothing that this text shows.
    const std::string built = chain().build_CCD({{"title", "T"}}, {trimmed, input("av.kxm", og_input::usage_intro)},
                                                {mxbase::make_ref<og_component>("kxps")}, {},
                                                mxbase::make_ref<og_component>("kxve"), nullptr, nullptr, nullptr,
                                                mxbase::make_ref<og_exporter>("kxex", url("out.txt")))
                                  ->toText();
    EXPECT_EQ(read->toText(), built);
    // Running the chain proves more than equal texts do: the URLs put in for the placeholders have
    // to work for out.txt to appear.
    chain().run_CCD(read, 0, 0, nullptr, "");
    EXPECT_TRUE(std::filesystem::exists(path("out.txt")));
}

TEST_F(Settings, DocumentsThatCannotBeRead)
{
    const std::string good = document({}, {input("av.kxm", og_input::usage_video_audio)}, {});
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // An empty URL counts as not given. The error arises only because the document uses that
    // placeholder.
    og_settings_urls no_destination = urls();
    no_destination.destination.clear();
    og_settings_urls no_source = urls();
    no_source.source.clear();
    // Faults in the document itself are reported with its name and line. The unknown component is
    // different: its element is well formed, and the failure comes from looking up 'nope' among
    // the exporters, so that message names neither.
    struct {
        const char* name;
        std::string text;
        og_settings_urls given;
        std::string message;
    } cases[] = {
        {"unknown element", replaced("<description></description>", "<descriptio></descriptio>"), urls(),
         "Unknown element 'descriptio' in settings document job.xml (line 3)"},
        {"unknown child", replaced("<video-out ", "<video-in "), urls(),
         "Unknown element 'video-in' in settings document job.xml (line 8)"},
        {"no source", good, no_source, "Placeholder !SRCFILE! of settings document job.xml (line 7) has no URL"},
        {"no destination", good, no_destination,
         "Placeholder !DSTPATH! of settings document job.xml (line 13) has no URL"},
        {"unknown placeholder", replaced("!SRCFILE!", "!OTHER!"), urls(),
         "Unknown importer '!OTHER!' with media 'movie' in settings document job.xml (line 7)"},
        {"bad queue", replaced("id=\"video_0\"", "id=\"video\""), urls(),
         "Bad queue id 'video' in settings document job.xml (line 8)"},
        {"unknown component", replaced("type=\"kxex\"", "type=\"nope\""), urls(), "Failed to find info for 'expt':'nope'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { chain().build_CCD_from_v5_xml(c.text, "job.xml", c.given); }), c.message) << c.name;
    // Only the start of this message is compared, since the rest is left open. rfind with position
    // 0 can match nowhere but at the start, so 0 means that the message begins with this text.
    const std::string malformed = error_of([&] { chain().build_CCD_from_v5_xml("<job><importer></job>", "job.xml", urls()); });
    EXPECT_EQ(malformed.rfind("cannot parse XML 'job.xml' (line 1)", 0), 0u) << malformed;
}

} // namespace
