// Runs one legacy chain of the stock components over a source: the first
// importer (by priority) that accepts it, the H.264 and AAC encoders and the
// MP4 exporter, as many passes as the encoders ask for. For the benchmark
// scripts; prints the passes and the wall time.
//
//   bench_kx_chain COMPONENT_DIR SOURCE DESTINATION VIDEO_KBITS PRESET AUDIO_KBITS PASSES
#include "kxcomponents/kxcomponents.h"

#include "kx/chain.h"
#include "kx/component_manager.h"
#include "kx/exception.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace KX::CM;
using KX::RPtr;
using Sys::QueueEntry;

// Each code packs four ASCII characters with the first in the highest byte: the bytes 69 6D 70 74
// spell impt, the name of the constant. The literals given to find() in main are packed the same
// way.
constexpr uint32_t impt = 0x696D7074u, cmpr = 0x636D7072u, expt = 0x65787074u;
constexpr uint32_t vide = 0x76696465u, audi = 0x61756469u;

// Takes the first match in whatever order the manager lists them; priority plays no part here,
// unlike in importer_for(). Without a match the result is a null pointer.
RPtr<RComponentInfo> find(uint32_t type, uint32_t sub_type)
{
    std::vector<RPtr<RComponentInfo>> found;
    RComponentManager::getDefault()->findComponents(RComponentInfoMatch(type, sub_type), found);
    return found.empty() ? RPtr<RComponentInfo>() : found.front();
}

// The first importer, smallest priority first, that accepts the source.
RPtr<RComponentInfo> importer_for(const std::string& url)
{
    std::vector<RPtr<RComponentInfo>> importers;
    RComponentManager::getDefault()->findComponents(RComponentInfoMatch(impt, any_code), importers);
    // A stable sort keeps the manager's order among equal priorities: with priorities 5, 1, 5 the
    // second is tried first, then the first, then the third.
    std::stable_sort(importers.begin(), importers.end(),
                     [](const auto& a, const auto& b) { return a->getPriority() < b->getPriority(); });
    for (const auto& info : importers) {
        // Each candidate gets a stream of its own, freshly opened, so none starts where an earlier
        // one stopped reading. A source that does not open ends the whole search with null, and
        // main reports it like a source no importer accepts.
        CStreamP stream = RStream::getStream(RURI(url), 0, 0);
        if (!stream || stream->open(RStream::mode_read, 1000) != 0)
            return nullptr;
        RPtr<RComponent> component = RComponentManager::getDefault()->loadComponent(info, any_code, any_code);
        bool accepted = false;
        // A component that is not an RImporter counts as not accepting, but still goes through the
        // clean-up below.
        if (auto importer = KX::rptr_cast<RImporter>(component)) {
            importer->init(stream, {});
            accepted = importer->preconfigure(RImporterConfiguration::NullConfiguration()) == 0;
        }
        // The instance served only for the trial. It is destroyed and then unloaded whatever the
        // answer was, which is why the answer waits in a flag instead of returning at once. The
        // caller gets the description, from which the chain loads its own instance.
        component->destroy();
        RComponentManager::getDefault()->unloadComponent(component);
        if (accepted)
            return info;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s COMPONENT_DIR SOURCE DESTINATION VIDEO_KBITS PRESET AUDIO_KBITS PASSES\n",
                     argv[0]);
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    // Registration and loading must come before importer_for() and find(), which search the same
    // default manager. The clock already runs, so the wall time includes this and the trial of the
    // importers.
    kxcomponents::register_components();
    RComponentManager::getDefault()->loadComponentInformation(argv[1]);
    const std::string source = std::string("file://") + argv[2];
    const RPtr<RComponentInfo> importer = importer_for(source);
    if (!importer) {
        std::fprintf(stderr, "no importer accepts %s\n", argv[2]);
        return 1;
    }
    RPtr<RCompressorConfiguration> video(new RCompressorConfiguration);
    video->setString("bit-rate", argv[4]);
    video->setString("preset", argv[5]);
    video->setString("passes", argv[7]);
    RPtr<RCompressorConfiguration> audio(new RCompressorConfiguration);
    audio->setString("bit-rate", argv[6]);
    Sys::RComponentChainDescription chain;
    // The stages are joined by queue number: the importer fills 0 (video) and 1 (audio), the
    // encoders read these and fill 2 and 3, and the exporter reads 2 and 3. Number, type and name
    // agree at both ends of a queue. The entries with -1 stand at the outer ends of the chain,
    // where no queue is attached.
    chain.add(importer, any_code, any_code, any_code, RPtr<RImporterConfiguration>(new RImporterConfiguration),
              {QueueEntry(-1, any_code, "")}, {QueueEntry(0, vide, "video_0"), QueueEntry(1, audi, "audio_1")}, source,
              "", nullptr);
    chain.add(find(cmpr, 0x68323634u), vide, any_code, any_code, video, {QueueEntry(0, vide, "video_0")},
              {QueueEntry(2, vide, "video_2")}, "", "", nullptr);
    chain.add(find(cmpr, 0x6D703461u), audi, any_code, any_code, audio, {QueueEntry(1, audi, "audio_1")},
              {QueueEntry(3, audi, "audio_3")}, "", "", nullptr);
    chain.add(
        find(expt, 0x6D703466u), any_code, any_code, any_code, RPtr<RExporterConfiguration>(new RExporterConfiguration),
        {QueueEntry(2, vide, "video_2"), QueueEntry(3, audi, "audio_3")},
        {QueueEntry(-1, any_code, ""), QueueEntry(-1, any_code, "")}, "", std::string("file://") + argv[3], nullptr);
    // Covers the queues 0 to 3 used above; a stage with a further queue needs a larger number
    // here.
    chain.setNumQueues(4);
    try {
        if (chain.optimize() != 0)
            throw KX::CException(chain.getLastError(), __FILE__, __LINE__);
        // Made once, outside the loop, so what the encoders leave in it in one pass is there for
        // the next.
        RPtr<RMultipass> multipass(new RMultipass);
        for (int pass = 1;; ++pass) {
            // Each pass loads and runs a copy, so the description in chain stays as optimize()
            // left it and can be copied again.
            Sys::RComponentChainDescription copy(chain);
            copy.load();
            copy.init(0, 0);
            copy.preflight();
            copy.config(multipass.get());
            // One object with its analysis still to do makes this an analysis pass. The objects
            // are looked at after config(), which is handed the multipass, and before start(),
            // because the exporter has to be switched to null before the chain runs.
            bool analysis = false;
            for (const auto& [name, object] : multipass->get_object_map())
                analysis = analysis || !object->get_analysis_done();
            if (analysis)
                copy.switchExporterToNull(multipass.get());
            copy.start();
            copy.join(false);
            // The loop ends after a pass with no analysis to do, or after the second pass, so the
            // number printed is 1 or 2.
            if (!analysis || pass == 2) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::printf("passes %d wall %.2f s\n", pass, seconds);
                return 0;
            }
        }
    } catch (const KX::CException& e) {
        std::fprintf(stderr, "%s\n", e.getReason().c_str());
        return 1;
    }
}
