/*
 * Holds the process-wide hook that resolves properties, and makes random UUID text. The hook is
 * guarded by a mutex; UUIDs need no lock, as each thread has its own generator.
 */
#include "mxcore/context.h"

#include <cstdint>
#include <random>

namespace mxcore {

process_context& process_context::instance()
{
    static process_context context;
    return context;
}

void process_context::resolve_properties(properties& props, const plugin_db& db, int sub_type)
{
    resolver r;
    {
        // The hook is copied under the lock and called after its release. A hook that calls
        // set_resolver would otherwise deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        r = resolver_;
    }
    if (r)
        r(props, db, sub_type);
}

// Returns the previous hook, so a caller can restore it later.
process_context::resolver process_context::set_resolver(resolver r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(r, resolver_);
    return r;
}

std::string string_uuid(bool braces)
{
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ uint64_t(device());
    }()};
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t value = generator();
        for (int j = 0; j < 8; ++j)
            bytes[i + j] = uint8_t(value >> (8 * j));
    }
    bytes[6] = uint8_t((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static const char digits[] = "0123456789abcdef";
    std::string text;
    if (braces)
        text += '{';
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    if (braces)
        text += '}';
    return text;
}

} // namespace mxcore
