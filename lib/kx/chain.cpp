/*
 * Carries a list of media components, connected by numbered queues, from a description to a
 * finished run. The steps go in one order: add, load, init, preflight, start, join; a step called
 * in the wrong phase returns result_bad_state, or does nothing in the case of join. All methods
 * work on one state object, and start turns the queue numbers into bounded frame queues with a
 * runner for each item. Failures in load, init, preflight and join are kept as the last error and
 * thrown as CException, while optimize reports them by return code. Runners are stopped and joined
 * before the components they drive are released.
 */
#include "kx/chain.h"

#include "component_runner.h"
#include "null_exporter.h"

#include "kx/component_manager.h"
#include "kx/exception.h"
#include "kx/result_codes.h"

#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/report.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace {
const char* const source_path = "lib/kx/chain";
constexpr uint32_t importer_type = 0x696D7074u; // "impt"
constexpr uint32_t exporter_type = 0x65787074u; // "expt"
// Frames a queue holds before its writer waits.
constexpr std::size_t queue_capacity = 8;
} // namespace

namespace KX::CM::Sys {

// The phase moves forward only at the end of a step that succeeded, so a step that throws leaves
// the chain in the phase it had before.
struct RComponentChainDescription::state {
    enum class phase { described, loaded, initialized, preflighted, started, joined };

    // In chain order. The same index picks an item's entry in from_manager and, after start, its
    // runner, so items and flags must grow together.
    std::vector<RPtr<RComponentChainItem>> items;
    // Whether each item's component came from the component manager (and goes back to it).
    std::vector<bool> from_manager;
    // Valid queue numbers run from 0 to num_queues - 1; a negative number marks an entry that is
    // not connected and is skipped.
    uint32_t num_queues = 0;
    CMetaData meta;
    phase at = phase::described;
    std::vector<std::unique_ptr<component_runner>> runners;
    // The progress reached when the run was joined.
    CMProgressStruct final_progress;
    // Guards last_error only; the other members are used without a lock.
    mutable std::mutex error_mutex;
    CString last_error;

    void set_error(const CString& text)
    {
        std::lock_guard lock(error_mutex);
        last_error = text;
    }

    // Records the text before throwing, so that getLastError still gives it after the exception
    // was caught. The caller passes its own __LINE__, as the line of this function would say
    // nothing about the place.
    [[noreturn]] void fail(int line, const CString& reason)
    {
        set_error(reason);
        throw CException(reason, source_path, line);
    }

    // Works in three passes over all runners. A runner may be waiting on a queue that another one
    // fills or drains, so each must have been told to stop and had its waits aborted before the
    // first join; joining one by one could block on a thread whose peer still runs. Does nothing
    // when there are no runners.
    void stop_and_join()
    {
        for (auto& runner : runners)
            runner->request_stop();
        for (auto& runner : runners)
            runner->abort_all();
        for (auto& runner : runners)
            runner->join();
    }

    // Destroys the component of each item and hands back those that the manager supplied. Needs
    // the runners to be gone, since their threads use these components. Items without a component,
    // as before load, are passed over.
    void release_components()
    {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const RPtr<RComponent> component = items[i]->getComponent();
            if (!component)
                continue;
            component->destroy();
            if (from_manager[i])
                RComponentManager::getDefault()->unloadComponent(component);
            // Cleared so that a second pass does not give the same component back to the manager
            // again.
            from_manager[i] = false;
        }
    }
};

namespace {

// The item's configuration with the description's defaults for unset options,
// as the configuration class of its type.
RPtr<RComponentConfiguration> effective_configuration(const RComponentChainItem& item)
{
    // A type without a configuration class of its own falls back to the converter configuration,
    // so the result is not null.
    RPtr<RComponentConfiguration> config = createConfiguration(item.getInfo()->getType());
    if (!config)
        config = RPtr<RComponentConfiguration>(new RConverterConfiguration);
    // Defaults go in first and the given options after them, so the later setString wins: a
    // default quality of 5 with a given quality of 8 ends as 8, and an option that was not given
    // keeps its default.
    for (const auto& [key, value] : item.getInfo()->getOptionDefaults())
        config->setString(key, value);
    if (const auto& given = item.getConfiguration()) {
        for (const auto& [key, value] : given->getOptions())
            config->setString(key, value);
        config->setMeta(given->getMeta());
    }
    return config;
}

// Two entries come out as "[0 video, 1 audio]", an empty list as "[]".
CString queue_list(const std::vector<QueueEntry>& queues)
{
    CString text;
    for (const auto& q : queues) {
        if (!text.empty())
            text += ", ";
        text += mxbase::string_with_format("%d %s", q.number, q.name.c_str());
    }
    return "[" + text + "]";
}

} // namespace

RComponentChainDescription::RComponentChainDescription() : state_(std::make_unique<state>()) {}

// Starts from an empty state and leaves the work to the assignment, which then finds nothing to
// stop or release.
RComponentChainDescription::RComponentChainDescription(const RComponentChainDescription& other)
    : RObject(other), state_(std::make_unique<state>())
{
    *this = other;
}

// Takes over the description, not the run: items are copied one by one, the phase returns to
// described, and the new chain must be loaded again. What this object ran before is stopped and
// released first, while its old items and flags still match.
RComponentChainDescription& RComponentChainDescription::operator=(const RComponentChainDescription& other)
{
    if (this == &other)
        return *this;
    state_->stop_and_join();
    state_->runners.clear();
    state_->release_components();
    state_->items.clear();
    for (const auto& item : other.state_->items)
        state_->items.push_back(item->copy());
    state_->from_manager.assign(state_->items.size(), false);
    state_->num_queues = other.state_->num_queues;
    state_->meta = other.state_->meta;
    state_->at = state::phase::described;
    return *this;
}

RComponentChainDescription::~RComponentChainDescription()
{
    state_->stop_and_join();
    state_->runners.clear();
    state_->release_components();
}

// Accepts items only before load, because the later steps go through the list as it was at that
// time. The unnamed parameters are ignored.
int RComponentChainDescription::add(const RPtr<RComponentInfo>& info, uint32_t media, uint32_t, uint32_t,
                                    const RPtr<RComponentConfiguration>& configuration,
                                    const std::vector<QueueEntry>& in_queues, const std::vector<QueueEntry>& out_queues,
                                    const CString& source_url, const CString& destination_url,
                                    const RPtr<RMovieInfo>& movie_info)
{
    if (!info)
        return result_bad_configuration;
    if (state_->at != state::phase::described)
        return result_bad_state;
    state_->items.push_back(RPtr<RComponentChainItem>(new RComponentChainItem(
        info, media, configuration, in_queues, out_queues, source_url, destination_url, movie_info)));
    state_->from_manager.push_back(false);
    return result_ok;
}

void RComponentChainDescription::setNumQueues(uint32_t count)
{
    state_->num_queues = count;
}

uint32_t RComponentChainDescription::getNumQueues() const
{
    return state_->num_queues;
}

void RComponentChainDescription::setMetaData(const CMetaData& meta)
{
    state_->meta = meta;
}

const CMetaData& RComponentChainDescription::getMetaData() const
{
    return state_->meta;
}

// Checks the wiring without changing it: each queue number must be below the queue count and have
// a single writer, and each queue that is read must have a writer. With a count of 2, a writer of
// queue 2 is refused, as only 0 and 1 exist. The first problem found sets the last error and is
// returned as result_bad_configuration.
int RComponentChainDescription::optimize()
{
    std::map<int32_t, CString> writers;
    std::set<int32_t> read;
    for (const auto& item : state_->items) {
        for (const auto& q : item->getOutQueues()) {
            if (q.number < 0)
                continue;
            if (static_cast<uint32_t>(q.number) >= state_->num_queues) {
                state_->set_error(mxbase::string_with_format("queue %d of %s is beyond the %u queues of the chain",
                                                             q.number, item->describe().c_str(), state_->num_queues));
                return result_bad_configuration;
            }
            // emplace leaves an existing entry alone, so on a duplicate `at` points to the first
            // writer and the message can name both.
            auto [at, inserted] = writers.emplace(q.number, item->describe());
            if (!inserted) {
                state_->set_error(mxbase::string_with_format("queue %d is written by both %s and %s", q.number,
                                                             at->second.c_str(), item->describe().c_str()));
                return result_bad_configuration;
            }
        }
        for (const auto& q : item->getInQueues())
            if (q.number >= 0)
                read.insert(q.number);
    }
    // A second pass, because an item may read a queue whose writer stands later in the list.
    for (const auto& item : state_->items)
        for (const auto& q : item->getInQueues())
            if (q.number >= 0 && writers.count(q.number) == 0) {
                state_->set_error(mxbase::string_with_format("queue %d read by %s has no writer", q.number,
                                                             item->describe().c_str()));
                return result_bad_configuration;
            }
    return result_ok;
}

// Fetches a component for each item from the manager. When one is missing this throws, and those
// loaded so far stay with their items until the chain is destroyed or assigned to.
int RComponentChainDescription::load()
{
    if (state_->at != state::phase::described)
        return result_bad_state;
    RComponentManager* manager = RComponentManager::getDefault();
    for (std::size_t i = 0; i < state_->items.size(); ++i) {
        const auto& item = state_->items[i];
        RPtr<RComponent> component = manager->loadComponent(item->getInfo(), any_code, any_code);
        if (!component)
            state_->fail(__LINE__, "component " + item->describe() + ": the implementation '" +
                                       item->getInfo()->getImplementation() + "' is not compiled in");
        item->setComponent(component);
        // Set only once the item holds the component, so release_components gives back exactly
        // what was loaded.
        state_->from_manager[i] = true;
    }
    state_->at = state::phase::loaded;
    return result_ok;
}

// Sets up each component with its merged configuration, queues and URLs. Importers get extra steps
// before the common initialize: their source is opened, handed over with init, and then tried by
// preconfigure.
int RComponentChainDescription::init(uint32_t, uint32_t)
{
    if (state_->at != state::phase::loaded)
        return result_bad_state;
    for (const auto& item : state_->items) {
        const RPtr<RComponent>& component = item->getComponent();
        RComponentSetup setup{effective_configuration(*item), item->getInQueues(), item->getOutQueues(),
                              item->getSourceURL(), item->getDestinationURL(), item->getMovieInformation()};
        if (auto importer = rptr_cast<RImporter>(component)) {
            CStreamP stream = RStream::getStream(RURI(item->getSourceURL()), 0, 0);
            // Source URLs pass through url_without_password in these messages, since the text is
            // both thrown and kept as the last error.
            if (!stream)
                state_->fail(__LINE__, "component " + item->describe() + ": no stream for '" +
                                           mxbase::url_without_password(item->getSourceURL()) + "'");
            const int opened = stream->open(RStream::mode_read, 1000);
            if (opened != 0)
                state_->fail(__LINE__, "component " + item->describe() + ": " + stringWithResultCode(opened) +
                                           ": '" + mxbase::url_without_password(item->getSourceURL()) + "'");
            importer->init(stream, item->getOutQueues());
            // The merged options are copied into an importer configuration, the type preconfigure
            // is given here.
            RImporterConfiguration config;
            for (const auto& [key, value] : setup.configuration->getOptions())
                config.setString(key, value);
            config.setMeta(setup.configuration->getMeta());
            if (importer->preconfigure(config) != 0)
                state_->fail(__LINE__, "component " + item->describe() + " does not accept '" +
                                           mxbase::url_without_password(item->getSourceURL()) + "': " +
                                           importer->getError());
        }
        if (component->initialize(setup) != 0)
            state_->fail(__LINE__, "component " + item->describe() + " failed to initialise: " + component->getError());
    }
    state_->at = state::phase::initialized;
    return result_ok;
}

// Asks each component in chain order and throws at the first that refuses; start is possible only
// after all have passed.
int RComponentChainDescription::preflight()
{
    if (state_->at != state::phase::initialized)
        return result_bad_state;
    for (const auto& item : state_->items)
        if (item->getComponent()->preflight() != 0)
            state_->fail(__LINE__, "component " + item->describe() + " failed its preflight: " +
                                       item->getComponent()->getError());
    state_->at = state::phase::preflighted;
    return result_ok;
}

// Leaves the phase at preflighted, so it may be called more than once before start.
int RComponentChainDescription::config(RMultipass* multipass)
{
    if (state_->at != state::phase::preflighted)
        return result_bad_state;
    for (const auto& item : state_->items)
        item->getComponent()->config(multipass);
    return result_ok;
}

// Replaces each exporter by a null_exporter that reads the same queues but is given no output
// queues or URLs. Allowed between init and start; the phase stays as it is, so a chain switched
// after init still needs its preflight.
int RComponentChainDescription::switchExporterToNull(RMultipass*)
{
    if (state_->at != state::phase::initialized && state_->at != state::phase::preflighted)
        return result_bad_state;
    for (std::size_t i = 0; i < state_->items.size(); ++i) {
        const auto& item = state_->items[i];
        if (item->getInfo()->getType() != exporter_type)
            continue;
        if (const RPtr<RComponent> old = item->getComponent()) {
            old->destroy();
            if (state_->from_manager[i])
                RComponentManager::getDefault()->unloadComponent(old);
        }
        RPtr<RComponent> null(new null_exporter(item->getInfo()));
        RComponentSetup setup{effective_configuration(*item), item->getInQueues(), {}, {}, {}, nullptr};
        null->initialize(setup);
        item->setComponent(null);
        // The replacement was created here, not by the manager, and so must not be handed to
        // unloadComponent later.
        state_->from_manager[i] = false;
    }
    return result_ok;
}

// Builds the queues, then the runners, and starts the threads last, when all connections are in
// place.
int RComponentChainDescription::start()
{
    if (state_->at != state::phase::preflighted)
        return result_bad_state;
    // One lock object is shared by all queues of the chain.
    RPtr<RQueueLock> lock(new RQueueLock);
    // Every reader of a queue number has a queue of its own.
    std::map<int32_t, std::vector<RPtr<RFrameQueue>>> readers;
    // Input queues per item, in the order of its connected in queues.
    std::vector<std::vector<RPtr<RFrameQueue>>> inputs(state_->items.size());
    for (std::size_t i = 0; i < state_->items.size(); ++i)
        for (const auto& q : state_->items[i]->getInQueues())
            if (q.number >= 0) {
                // If two items read queue 3, two queues are created under that number, and the
                // writer's output gets both. Each reader so has its own room of queue_capacity
                // frames.
                RPtr<RFrameQueue> queue(new RFrameQueue(queue_capacity, lock));
                readers[q.number].push_back(queue);
                inputs[i].push_back(queue);
            }
    std::vector<RPtr<RFrameQueue>> all;
    for (const auto& [number, queues] : readers)
        all.insert(all.end(), queues.begin(), queues.end());

    for (std::size_t i = 0; i < state_->items.size(); ++i) {
        std::vector<RFrameOutput> outputs;
        // A number that nobody reads gives an output with an empty list of queues, as the map
        // lookup creates the missing entry.
        for (const auto& q : state_->items[i]->getOutQueues())
            if (q.number >= 0)
                outputs.emplace_back(q.number, q.media, readers[q.number]);
        state_->runners.push_back(std::make_unique<component_runner>(state_->items[i], inputs[i], std::move(outputs), all));
    }
    // Each runner asks all others to stop when its component fails.
    std::vector<component_runner*> peers;
    for (auto& runner : state_->runners)
        peers.push_back(runner.get());
    for (auto& runner : state_->runners)
        runner->set_peers(peers);
    // Begins only after every runner has its peers, because a component may fail as soon as its
    // thread runs.
    for (auto& runner : state_->runners)
        runner->start();
    state_->at = state::phase::started;
    return result_ok;
}

// Returns 1 while a runner is still running and 0 otherwise. The time is that of the slowest
// terminal runner, or the furthest time of any runner when none is terminal. With a duration of 60
// and terminal runners at 30 and 45, the time is 30 and the percentage 50.
int RComponentChainDescription::poll_progress(CMProgressStruct& progress)
{
    // The runners are gone after join, so the progress saved there is given.
    if (state_->at == state::phase::joined) {
        progress = state_->final_progress;
        return 0;
    }
    // The longest importer counts as the length of the whole chain; without movie information it
    // stays 0.
    double duration = 0.0;
    for (const auto& item : state_->items)
        if (item->getInfo()->getType() == importer_type && item->getMovieInformation())
            duration = std::max(duration, item->getMovieInformation()->getDuration());
    bool running = false;
    bool any_terminal = false;
    double terminal_time = 0.0;
    double any_time = 0.0;
    for (const auto& runner : state_->runners) {
        running = running || runner->is_running();
        any_time = std::max(any_time, runner->reached_time());
        if (runner->is_terminal()) {
            // The first terminal runner sets the value outright; taking the minimum with the
            // initial 0.0 would keep it at 0.
            terminal_time = any_terminal ? std::min(terminal_time, runner->reached_time()) : runner->reached_time();
            any_terminal = true;
        }
    }
    progress.constant_time_stamp = duration;
    progress.time_stamp = any_terminal ? terminal_time : any_time;
    // Limited to 100, as a runner may pass the stated duration; an unknown duration gives 0 rather
    // than a division by zero.
    progress.percentage = duration > 0.0 ? std::min(100.0, progress.time_stamp / duration * 100.0) : 0.0;
    return running ? 1 : 0;
}

// Waits for the run to end by itself or, with abandon, makes it stop first in the same order as
// stop_and_join. Throws when a component failed while running. A second call does nothing, since
// the phase is then joined.
void RComponentChainDescription::join(bool abandon)
{
    if (state_->at != state::phase::started)
        return;
    if (abandon) {
        for (auto& runner : state_->runners)
            runner->request_stop();
        for (auto& runner : state_->runners)
            runner->abort_all();
    }
    for (auto& runner : state_->runners)
        runner->join();
    // Must come before the phase changes and the runners are cleared: poll_progress would
    // otherwise return the stored value instead of computing it.
    poll_progress(state_->final_progress);
    state_->at = state::phase::joined;
    // Copied out as text because the runners are cleared before the throw. When several failed,
    // the first in chain order is named.
    CString failure;
    for (const auto& runner : state_->runners)
        if (runner->failed()) {
            failure = "component " + runner->item()->describe() + " failed while running: " + runner->failure();
            break;
        }
    state_->runners.clear();
    if (!failure.empty())
        state_->fail(__LINE__, failure);
}

std::vector<RPtr<RComponentChainItem>> RComponentChainDescription::getItems(uint32_t type) const
{
    std::vector<RPtr<RComponentChainItem>> found;
    for (const auto& item : state_->items)
        if (item->getInfo()->getType() == type)
            found.push_back(item);
    return found;
}

const std::vector<RPtr<RComponentChainItem>>& RComponentChainDescription::getAllItems() const
{
    return state_->items;
}

// Lists the options as they were given, without the defaults that effective_configuration adds for
// the components.
CString RComponentChainDescription::toText() const
{
    CString text = mxbase::string_with_format("chain: %zu items, %u queues\n", state_->items.size(), state_->num_queues);
    for (const auto& [key, value] : state_->meta.getEntries())
        text += "  meta " + key + " = " + value + "\n";
    for (std::size_t i = 0; i < state_->items.size(); ++i) {
        const auto& item = state_->items[i];
        text += mxbase::string_with_format("  %zu %s media %s in %s out %s", i, item->describe().c_str(),
                                           fourccText(item->getMedia()).c_str(),
                                           queue_list(item->getInQueues()).c_str(),
                                           queue_list(item->getOutQueues()).c_str());
        if (!item->getSourceURL().empty())
            text += " from '" + mxbase::url_without_password(item->getSourceURL()) + "'";
        if (!item->getDestinationURL().empty())
            text += " to '" + mxbase::url_without_password(item->getDestinationURL()) + "'";
        text += "\n";
        if (const auto& config = item->getConfiguration())
            for (const auto& [key, value] : config->getOptions())
                text += "      " + key + " = " + value + "\n";
    }
    return text;
}

void RComponentChainDescription::print() const
{
    mxcore::trace("%s", toText().c_str());
}

// Gives a copy taken under the lock. The text is that of the latest failure; a later step that
// succeeds does not clear it.
CString RComponentChainDescription::getLastError() const
{
    std::lock_guard lock(state_->error_mutex);
    return state_->last_error;
}

} // namespace KX::CM::Sys
