// One end of a queue between two chain components: the queue number (-1 for
// none), the media code carried and a name for people.
#pragma once

#include "kx/export.h"
#include "kx/string.h"

#include <cstdint>

namespace KX::CM::Sys {

struct KX_API QueueEntry {
    QueueEntry() = default;
    QueueEntry(int32_t queue_number, uint32_t media_code, const CString& queue_name)
        : number(queue_number), media(media_code), name(queue_name)
    {
    }
    int32_t number = -1;
    uint32_t media = 0xFFFFFFFFu;
    CString name;
};

} // namespace KX::CM::Sys
