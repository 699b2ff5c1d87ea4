// Marks the legacy component framework's classes as part of its shared
// library's interface (the mark keeps them visible to libraries built with
// hidden visibility; on Windows the DLL exports all its symbols).
#pragma once

#if defined(_WIN32)
#define KX_API
#else
#define KX_API __attribute__((visibility("default")))
#endif
