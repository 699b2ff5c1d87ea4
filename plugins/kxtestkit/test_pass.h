// The test pass filter (see kxtestkit.h).
#pragma once

#include "kx/component.h"

#include <string>

namespace kxtestkit {

// What config stores is what run later acts on. When config finds nothing to analyse, analysis_
// stays null and run takes part in no analysis.
class test_pass : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int preflight() override;
    void config(KX::CM::RMultipass* multipass) override;
    int run(KX::CM::RRunContext& context) override;

private:
    KX::RPtr<KX::CM::RMultipassObject> analysis_;
    bool never_done_ = false;
    std::string work_directory_;
};

} // namespace kxtestkit
