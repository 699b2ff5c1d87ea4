// Marks the base library's classes as part of its shared library's interface.
//
// The platform layer is the framework plugins and hosts are written against:
// everything its headers declare is public. On ELF systems the mark keeps the
// classes visible to libraries built with hidden visibility (the library's
// own); on Windows the layer's DLLs export all their symbols.
#pragma once

#if defined(_WIN32)
#define MXBASE_API
#else
#define MXBASE_API __attribute__((visibility("default")))
#endif
