// og_chain's set-up and its inputs: the framework's paths, preflighting a
// source against the installed importers, in and out points.
#include "mxencode/og_chain.h"

#include "og_chain_common.h"

#include "kx/component_info.h"
#include "kx/configuration.h"
#include "kx/result_codes.h"
#include "kx/stream.h"
#include "kx/sys_conf.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxbase/timecode.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace mxencode {

using og_chain_detail::category;
using og_chain_detail::raise_arg;
using og_chain_detail::source_path;

// Points the component framework at its directories, turns a source URL into an og_input by
// letting installed importers try it, and settles in and out points in seconds. The longer
// create_input overloads build on the shortest one, which normalises and preflights the URL; they
// then set the points and run check_points. A source that no importer accepts gives null, while
// bad points and streams that fail to open are raised as errors. In the points, -1.0 means not
// set. The manager fetched by og_chain's constructor serves the component lookups.
og_input::og_input(e_usage usage_, const std::string& url_, KX::RPtr<KX::CM::RMovieInfo> movie_info_,
                   const mxcore::property_fourcc& importer_, double in_point_, double out_point_)
    : usage(usage_), url(url_), movie_info(std::move(movie_info_)), importer(importer_), in_point(in_point_),
      out_point(out_point_), exclude_start(false)
{
}

// The refcount base is default-constructed rather than copied, so the copy starts a count of its
// own. The movie info stays shared through its pointer.
og_input::og_input(const og_input& other)
    : mxbase::object_refcount(), usage(other.usage), url(other.url), movie_info(other.movie_info),
      importer(other.importer), in_point(other.in_point), out_point(other.out_point),
      exclude_start(other.exclude_start)
{
}

og_input::~og_input() = default;

og_component::og_component(const std::string& name_) : name(name_) {}

og_component::og_component(const og_component& other)
    : mxbase::object_refcount(), name(other.name), options(other.options)
{
}

og_component::~og_component() = default;

og_exporter::og_exporter(const std::string& name_, const std::string& destination_)
    : og_component(name_), destination(destination_)
{
}

og_exporter::og_exporter(const og_exporter& other) : og_component(other), destination(other.destination) {}

og_exporter::~og_exporter() = default;

og_chain::og_chain()
{
    KX::CM::sys_conf& conf = KX::CM::sys_conf::instance();
    // A host that has configured a component path keeps its settings; otherwise all four paths are
    // placed under one base directory.
    if (conf.get_value("common.component-path", "").empty()) {
        conf.set_loaded();
        const std::string base = mxbase::path_appended(mxbase::env::get_executable_path(), "..", "\\");
        conf.set_value("common.app-path", mxbase::path_appended(base, "bin", "\\"));
        conf.set_value("common.component-path", mxbase::path_appended(base, "component", "\\"));
        conf.set_value("common.plugin-path", mxbase::path_appended(base, "ogplugins", "\\"));
        conf.set_value("common.dtd-path", mxbase::path_appended(base, "rng", "\\"));
    }
    // The paths are set before this, so whatever the manager reads from the configuration while
    // loading is already there.
    manager_ = KX::CM::RComponentManager::getDefault();
    manager_->loadComponentInformation();
}

og_chain::og_chain(const og_chain& other) : metadata_(other.metadata_), manager_(other.manager_), limits_(other.limits_)
{
}

og_chain& og_chain::operator=(const og_chain& other)
{
    metadata_ = other.metadata_;
    manager_ = other.manager_;
    limits_ = other.limits_;
    return *this;
}

og_chain::~og_chain() = default;

namespace {

constexpr uint32_t qtim = mxcore::fourcc_code("qtim");

// The fragment goes for every scheme; only a file URL also has its path resolved, and one whose
// path comes out empty keeps it unchanged.
std::string normalised_url(const std::string& given)
{
    std::string url = given;
    mxbase::url_set_fragment(url, "");
    if (mxbase::url_scheme(url) == "file") {
        std::string path = mxcore::ioutil::file_path_of_url(url);
        if (!path.empty()) {
            path = mxbase::file::resolve_alias(path);
            // A URL's path separates its segments with '/' on every system.
            if (std::filesystem::path::preferred_separator == '\\')
                std::replace(path.begin(), path.end(), '\\', '/');
            mxbase::url_set_path(url, path);
        }
    }
    return url;
}

// Gives a loaded component back to the manager whatever the trial did.
class loaded_component {
public:
    // The component may be null, in which case the destructor does nothing. The manager is not
    // owned and has to outlive this object.
    loaded_component(KX::CM::RComponentManager* manager, KX::RPtr<KX::CM::RComponent> component)
        : manager_(manager), component_(std::move(component))
    {
    }
    ~loaded_component()
    {
        if (!component_)
            return;
        component_->destroy();
        manager_->unloadComponent(component_);
    }
    // A copy would destroy and unload the same component a second time.
    loaded_component(const loaded_component&) = delete;
    loaded_component& operator=(const loaded_component&) = delete;
    const KX::RPtr<KX::CM::RComponent>& get() const { return component_; }

private:
    KX::CM::RComponentManager* manager_;
    KX::RPtr<KX::CM::RComponent> component_;
};

// The seconds from the source's start to `text`, a timecode at the source's
// rate not before `start`.
double timecode_point(const std::string& text, const mxbase::timecode& start, const std::string& file,
                      const char* which)
{
    mxbase::timecode point(text);
    // A text without a rate is reread at the source's rate with the same hour, minute, second and
    // frame. One that carries a rate must match the source's, because frame counts are subtracted
    // below.
    if (point.mode() == mxbase::timecode::mode_none) {
        point = mxbase::timecode(start.mode(), point.hour(), point.minute(), point.second(), point.frame(), 1);
    } else if (point.mode() != start.mode()) {
        // The out-point's mismatch is worded as the in-point's.
        raise_arg(__LINE__, mxbase::string_with_format("Source %s has timecode rate at %s and in-point is specified at rate %s",
                                                       file.c_str(), mxbase::timecode::mode_c_str(start.mode()),
                                                       mxbase::timecode::mode_c_str(point.mode())));
    }
    if (start.total_frames() > point.total_frames())
        raise_arg(__LINE__,
                  mxbase::string_with_format("Start timecode for source %s (%s) is larger than specified %s (%s)",
                                             file.c_str(), mxbase::string_with_timecode(start, true).c_str(), which,
                                             mxbase::string_with_timecode(point, true).c_str()));
    // At 25 frames per second, a start of 01:00:00:00 is frame 90000 and a point of 01:00:10:00 is
    // frame 90250, so 250 frames give 10 seconds. A point equal to the start gives 0.0, which
    // counts as set.
    const mxbase::timecode offset(start.mode(), point.total_frames() - start.total_frames());
    const float seconds = static_cast<float>(offset.time_value) / static_cast<float>(offset.time_scale);
    return static_cast<double>(seconds);
}

// Refuses points that lie before the source's start, past its end or out of order.
void check_points(const og_input& input)
{
    const std::string file = mxbase::url_path_file(input.url);
    // Without movie info the duration is 0.0, which turns off the past-the-end check below.
    const double duration = input.movie_info ? input.movie_info->getDuration() : 0.0;
    for (const auto& [point, which] : {std::pair{input.in_point, "in-point"}, std::pair{input.out_point, "out-point"}}) {
        if (point == -1.0)
            continue;
        if (point < 0.0)
            raise_arg(__LINE__, mxbase::string_with_format("The %s of source %s lies before its start (%g seconds long)",
                                                           which, file.c_str(), duration));
        if (duration > 0.0 && point > duration)
            raise_arg(__LINE__, mxbase::string_with_format("The %s (%g seconds) of source %s lies past its end (%g seconds)",
                                                           which, point, file.c_str(), duration));
    }
    // Equal points are refused as well, since they leave an empty range; with one point unset
    // there is no order to check.
    if (input.in_point >= 0.0 && input.out_point >= 0.0 && input.out_point <= input.in_point)
        raise_arg(__LINE__, mxbase::string_with_format("The out-point (%g seconds) of source %s is not after its in-point (%g seconds)",
                                                       input.out_point, file.c_str(), input.in_point));
}

} // namespace

KX::RPtr<KX::CM::RMovieInfo> og_chain::preflight_url(const std::string& url, mxcore::property_fourcc& importer) const
{
    return preflight_url(url, importer, false);
}

// Tries the importers in turn on one stream and returns the first movie info obtained, or null
// when none delivers. The importer argument is overwritten before each trial, so it holds the last
// one tried and means something only with a non-null result.
KX::RPtr<KX::CM::RMovieInfo> og_chain::preflight_url(const std::string& url, mxcore::property_fourcc& importer,
                                                     bool skip_qtim) const
{
    std::vector<KX::RPtr<KX::CM::RComponentInfo>> found;
    manager_->findComponents(KX::CM::RComponentInfoMatch(mxcore::fourcc_code("impt"), KX::CM::any_code), found);
    std::vector<KX::RPtr<KX::CM::RComponentInfo>> importers;
    const std::string suffix = mxbase::url_path_suffix(url, 0);
    // Importers that claim the suffix are put at the head, later finds before earlier ones;
    // without a suffix nobody is promoted.
    for (const auto& info : found) {
        const auto as_importer = KX::rptr_cast<KX::CM::RImporterInfo>(info);
        if (!suffix.empty() && as_importer && as_importer->supportsFileExtension(suffix))
            importers.insert(importers.begin(), info);
    }
    for (const auto& info : found)
        if (std::find(importers.begin(), importers.end(), info) == importers.end())
            importers.push_back(info);
    // Lower priority values come first, and the suffix only decides among equals, which needs a
    // stable sort. With A and B at 10, C at 5 and only B claiming the suffix, B, A, C becomes C,
    // B, A.
    std::stable_sort(importers.begin(), importers.end(),
                     [](const auto& a, const auto& b) { return a->getPriority() < b->getPriority(); });

    KX::CM::CStreamP stream = KX::CM::RStream::getStream(KX::CM::RURI(url), 0, 0);
    if (!stream)
        raise_arg(__LINE__, mxbase::string_with_format("Failed to create stream for URL '%s'",
                                                       mxbase::url_new_password(url, "").c_str()));
    const int opened = stream->open(KX::CM::RStream::mode_read, 1000);
    if (opened != 0) {
        std::string message = KX::CM::stringWithResultCode(opened);
        if ((opened >= 167 && opened <= 175) || opened == 203)
            message += ": '" + mxbase::url_new_password(stream->getURL(), "") + "'";
        mxcore::report(source_path, __LINE__, category, 2, mxcore::severity_error, "%s", message.c_str());
        mxbase::es::uspec::raise(source_path, __LINE__, "%s", message.c_str());
    }

    for (const auto& info : importers) {
        // The wrapper lives for one pass of the loop, so the component is given back before the
        // next is loaded, also on continue, return or an exception.
        loaded_component component(manager_, manager_->loadComponent(info, KX::CM::any_code, KX::CM::any_code));
        if (!component.get())
            continue;
        if (skip_qtim && component.get()->getInfo()->getSubType() == qtim)
            continue;
        importer = mxcore::property_fourcc(component.get()->getInfo()->getSubType());
        // The trials share the stream and an earlier one may have moved its position.
        stream->seek(0, KX::CM::RStream::seek_set);
        KX::RPtr<KX::CM::RMovieInfo> movie;
        if (auto trial = KX::rptr_cast<KX::CM::RImporter>(component.get())) {
            // An exception from init ends the preflight, after the component went back.
            trial->init(stream, {});
            // A nonzero result or an exception here only rules out this importer, and the loop
            // goes on.
            try {
                if (trial->preconfigure(KX::CM::RImporterConfiguration::NullConfiguration()) == 0)
                    movie = trial->getMovieInfo();
            } catch (...) {
                movie = nullptr;
            }
        }
        if (movie)
            return movie;
    }
    return nullptr;
}

// The normalised URL is the one tested and the one stored, so later steps work with what the
// importer accepted.
mxbase::ptr_refcount<og_input> og_chain::create_input(const std::string& url, og_input::e_usage usage) const
{
    const std::string normalised = normalised_url(url);
    mxcore::property_fourcc importer(0u);
    KX::RPtr<KX::CM::RMovieInfo> movie = preflight_url(normalised, importer);
    if (!movie)
        return nullptr;
    return mxbase::make_ref<og_input>(usage, normalised, movie, importer, -1.0, -1.0);
}

// A value of 0 or less leaves the point unset. With a duration of 60, an out of 5 from the end
// becomes 55, while an in of 70 from the end becomes -10 and check_points refuses it.
mxbase::ptr_refcount<og_input> og_chain::create_input(const std::string& url, og_input::e_usage usage, double in,
                                                      double out, og_input::e_whence in_whence,
                                                      og_input::e_whence out_whence) const
{
    mxbase::ptr_refcount<og_input> input = create_input(url, usage);
    if (!input)
        return input;
    const double duration = input->movie_info->getDuration();
    if (in > 0.0)
        input->in_point = in_whence == og_input::whence_start ? in : duration - in;
    if (out > 0.0)
        input->out_point = out_whence == og_input::whence_start ? out : duration - out;
    check_points(*input);
    return input;
}

mxbase::ptr_refcount<og_input> og_chain::create_input(const std::string& url, og_input::e_usage usage,
                                                      const std::string& in_timecode,
                                                      const std::string& out_timecode) const
{
    mxbase::ptr_refcount<og_input> input = create_input(url, usage);
    // With both texts empty the demands for video below don't apply, so audio input passes through
    // here too.
    if (!input || (in_timecode.empty() && out_timecode.empty()))
        return input;
    // Relies on the order of e_usage: values after usage_video are refused.
    if (usage > og_input::usage_video)
        raise_arg(__LINE__, "Timecode in/out-points are only supported for video input");
    const std::string file = mxbase::url_path_file(input->url);
    const auto tracks = input->movie_info->getTracksForMedia(mxcore::fourcc_code("vide"));
    if (tracks.empty())
        raise_arg(__LINE__, mxbase::string_with_format("Source %s contains no video", file.c_str()));
    // Points are counted from the first video track's start timecode, whose rate is also used for
    // texts that have none, so it must have a valid one.
    const mxbase::timecode start = tracks.front()->getTimecode();
    if (start.mode() == mxbase::timecode::mode_none)
        raise_arg(__LINE__, mxbase::string_with_format("Timecode in source %s is invalid", file.c_str()));
    if (!in_timecode.empty())
        input->in_point = timecode_point(in_timecode, start, file, "in-point");
    if (!out_timecode.empty())
        input->out_point = timecode_point(out_timecode, start, file, "out-point");
    check_points(*input);
    return input;
}

// Exactly one match is demanded, so the name can't depend on the order in which components are
// found.
std::string og_chain::get_name(uint32_t type, uint32_t sub_type) const
{
    std::vector<KX::RPtr<KX::CM::RComponentInfo>> found;
    manager_->findComponents(KX::CM::RComponentInfoMatch(type, sub_type), found);
    const std::string type_text = mxcore::property_fourcc(type).to_string();
    const std::string sub_type_text = mxcore::property_fourcc(sub_type).to_string();
    if (found.empty())
        raise_arg(__LINE__, mxbase::string_with_format("Failed to find component info for %s:%s", type_text.c_str(),
                                                       sub_type_text.c_str()));
    if (found.size() > 1)
        raise_arg(__LINE__, mxbase::string_with_format("Multiple components for %s:%s", type_text.c_str(),
                                                       sub_type_text.c_str()));
    return found.front()->getName();
}

} // namespace mxencode
