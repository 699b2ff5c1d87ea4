#include "kxtestkit/test_pass.h"

#include "kx/result_codes.h"

namespace kxtestkit {

namespace {

bool option_set(const KX::RPtr<KX::CM::RComponentConfiguration>& config, const char* key)
{
    return config && config->getString(key) == "1";
}

} // namespace

int test_pass::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    if (option_set(setup.configuration, "fail-init")) {
        setError("initialisation refused");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int test_pass::preflight()
{
    if (option_set(setup().configuration, "fail-preflight")) {
        setError("preflight refused");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

void test_pass::config(KX::CM::RMultipass* multipass)
{
    if (multipass != nullptr && option_set(setup().configuration, "analysis"))
        analysis_ = multipass->get_object(getInfo()->getName());
}

int test_pass::run(KX::CM::RRunContext& context)
{
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        for (const auto& output : context.outputs())
            output.push(frame);
        context.reportTime(frame->getTime() + frame->getDuration());
    }
    if (analysis_ && !context.stopRequested())
        analysis_->set_analysis_done(true);
    return 0;
}

} // namespace kxtestkit
