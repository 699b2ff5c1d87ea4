// The importer whose init raises (see kxtestkit.h).
#pragma once

#include "kx/component.h"

namespace kxtestkit {

// Fails by exception rather than by result code. The other overrides are inert: preconfigure and
// run return 0, and getMovieInfo gives null even after preconfigure has succeeded.
class broken_importer : public KX::CM::RImporter {
public:
    using RImporter::RImporter;
    int init(const KX::CM::CStreamP& stream, const std::vector<KX::CM::Sys::QueueEntry>& queues) override;
    int preconfigure(const KX::CM::RImporterConfiguration&) override { return 0; }
    KX::RPtr<KX::CM::RMovieInfo> getMovieInfo() const override { return nullptr; }
    int run(KX::CM::RRunContext&) override { return 0; }
};

} // namespace kxtestkit
