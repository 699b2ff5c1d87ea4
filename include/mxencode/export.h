// Marks the classes the library exports to its hosts. Everything else in the
// library stays hidden inside it.
#pragma once

#if defined(_WIN32)
#if defined(MXENCODE_BUILDING)
#define MXENCODE_API __declspec(dllexport)
#else
#define MXENCODE_API __declspec(dllimport)
#endif
#else
#define MXENCODE_API __attribute__((visibility("default")))
#endif
