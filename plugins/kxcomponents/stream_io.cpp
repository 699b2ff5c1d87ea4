/*
 * Lets libavformat read from an RStream through two callbacks, one for reads and one for seeks.
 * open_stream_input() rewinds the stream, builds the custom I/O, opens the container and probes
 * its streams. The context it returns is freed, together with that I/O, by format_context_closer.
 */
#include "kxcomponents/stream_io.h"

#include "av/av_support.h"

namespace kxcomponents {

namespace {

constexpr int io_buffer_size = 1 << 16;

// libavformat expects AVERROR_EOF at the end of the data, so a count of 0 is translated and not
// passed on.
int read_stream(void* opaque, uint8_t* buffer, int size)
{
    const int64_t count = static_cast<KX::CM::RStream*>(opaque)->read(buffer, static_cast<std::size_t>(size));
    if (count < 0)
        return AVERROR(EIO);
    return count == 0 ? AVERROR_EOF : static_cast<int>(count);
}

int64_t seek_stream(void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<KX::CM::RStream*>(opaque);
    // AVSEEK_SIZE asks for the stream's size and must not move the position.
    if (whence == AVSEEK_SIZE)
        return stream->size();
    int origin = KX::CM::RStream::seek_set;
    // AVSEEK_FORCE is a flag that may be combined with the origin, so it is masked off before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_CUR: origin = KX::CM::RStream::seek_current; break;
    case SEEK_END: origin = KX::CM::RStream::seek_end; break;
    default: break;
    }
    if (stream->seek(offset, origin) != 0)
        return AVERROR(EIO);
    if (origin == KX::CM::RStream::seek_set)
        return offset;
    return origin == KX::CM::RStream::seek_end && stream->size() >= 0 ? stream->size() + offset : 0;
}

} // namespace

// avformat_close_input() leaves custom I/O alone, so the pointer is saved before the context goes.
// The buffer is freed through io->buffer because libavformat may have replaced the one first
// allocated.
void format_context_closer::operator()(AVFormatContext* context) const
{
    AVIOContext* io = context->pb;
    avformat_close_input(&context);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

// The I/O context keeps a bare pointer to the stream, so the caller must hold the stream for as
// long as the returned context is in use.
format_context_ptr open_stream_input(const KX::CM::CStreamP& stream, std::string& why)
{
    mxav::quiet_libav_log();
    if (!stream || stream->seek(0, KX::CM::RStream::seek_set) != 0) {
        why = "the stream cannot be read from its start";
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, io_buffer_size, 0, stream.get(), read_stream, nullptr, seek_stream)
               : nullptr;
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    // The buffer belongs to the I/O context once that exists; until then it has to be freed on its
    // own.
    if (!context) {
        if (io)
            av_freep(&io->buffer);
        else
            av_free(buffer);
        avio_context_free(&io);
        why = "out of memory";
        return nullptr;
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int opened = avformat_open_input(&context, nullptr, nullptr, nullptr);
    if (opened < 0) {
        // avformat_open_input freed the context but not the custom I/O.
        av_freep(&io->buffer);
        avio_context_free(&io);
        why = mxav::error_text(opened);
        return nullptr;
    }
    // From here the closer frees context and I/O, also when probing the streams fails.
    format_context_ptr owned(context);
    const int found = avformat_find_stream_info(context, nullptr);
    if (found < 0) {
        why = mxav::error_text(found);
        return nullptr;
    }
    return owned;
}

} // namespace kxcomponents
