// The converter search keeps the dsp plugins of the first database it sees
// for the whole process. This executable's tests use two databases (the test
// kit's converters, the stock converters), so the list is filled first from
// one that holds both; each search then skips the ids its database lacks.
#include "serialize_fixture.h"

#include "graph/evaluators.h"

#ifdef MXENCODE_TEST_STOCK_CONVERTERS
#include "convert/convert_plugins.h"
#endif

namespace serialize_test {
namespace {

class converter_list_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        register_serialize_plugins(db_);
#ifdef MXENCODE_TEST_STOCK_CONVERTERS
        mxconvert::register_convert_plugins(db_);
#endif
        mxencode::dsp_plugin_cache(db_);
    }

private:
    mxcore::plugin_db db_;
};

[[maybe_unused]] auto* const converter_list = ::testing::AddGlobalTestEnvironment(new converter_list_environment);

} // namespace
} // namespace serialize_test
