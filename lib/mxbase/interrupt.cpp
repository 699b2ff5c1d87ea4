/*
 * Ties a signal watch to an object's lifetime: the constructor starts it with the callback, the
 * destructor stops it.
 */
#include "mxbase/interrupt.h"

#include "system.h"

namespace mxbase::env {

interrupt_watch::interrupt_watch(std::function<void(int)> on_signal)
    : state_(detail::start_interrupt_watch(std::move(on_signal)))
{
}

interrupt_watch::~interrupt_watch() { detail::stop_interrupt_watch(state_); }

} // namespace mxbase::env
