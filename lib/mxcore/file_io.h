// The built-in I/O objects for plain paths and "file:" URLs.
#pragma once

#include "mxcore/ioutil.h"

namespace mxcore::file_io {

mxbase::ptr_refcount<reader> make_reader();
mxbase::ptr_refcount<writer> make_writer();
mxbase::ptr_refcount<modifier> make_modifier();
mxbase::ptr_refcount<browser> make_browser();

} // namespace mxcore::file_io
