/*
 * Makes init raise an exception naming the component, whatever stream it is given.
 */
#include "kxtestkit/broken_importer.h"

#include "kx/exception.h"

namespace kxtestkit {

int broken_importer::init(const KX::CM::CStreamP&, const std::vector<KX::CM::Sys::QueueEntry>&)
{
    KX_THROW("component '" + getInfo()->getName() + "' cannot take a stream");
}

} // namespace kxtestkit
