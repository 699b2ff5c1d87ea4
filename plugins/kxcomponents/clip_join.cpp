/*
 * Up to three inputs are played one after the other on a single timeline. run picks one input for
 * each role, reads the main media's first frame to learn the target format, then forwards intro,
 * main and outro in that order. Each input's frames are moved by the end time reached so far, and
 * the clips are also converted to the main format. A retimer does the converting and moving for
 * one input, and the offset advances once that input is finished.
 */
#include "kxcomponents/clip_join.h"

#include "kxcomponents/media_convert.h"
#include "kxcomponents/turn_reader.h"

#include "kx/result_codes.h"

#include <optional>

namespace kxcomponents {

namespace {

enum class role { main, intro, outro };

// Goes by the prefix alone: rfind with position 0 matches at the start of the name or not at all.
// So "intro_0" is an intro, while "my_intro_0" counts as main.
role role_of(const std::string& queue_name)
{
    if (queue_name.rfind("intro_", 0) == 0)
        return role::intro;
    if (queue_name.rfind("outro_", 0) == 0)
        return role::outro;
    return role::main;
}

// A clip's or the main media's frames in the main media's format, moved by `offset` seconds.
class retimer {
public:
    // Media other than video and audio pass with their payload unconverted, even when convert is
    // set. Null means a conversion failed, with the reason in `why`.
    KX::RPtr<KX::CM::RMediaFrame> place(const KX::RPtr<KX::CM::RMediaFrame>& frame, double offset, bool convert,
                                        const video_format& picture, const audio_format& sound, std::string& why)
    {
        KX::RPtr<KX::CM::RMediaFrame> shaped = frame;
        if (convert && frame->getMedia() == video_code)
            shaped = pictures_.convert(*frame, picture, why);
        else if (convert && frame->getMedia() == audio_code)
            shaped = sounds_.convert(*frame, sound, why);
        if (!shaped)
            return nullptr;
        // A new frame is built because the time is given at construction; the properties, and with
        // them the format, are carried over one by one.
        KX::RPtr<KX::CM::RMediaFrame> moved(
            new KX::CM::RMediaFrame(shaped->getMedia(), shaped->getTime() + offset, shaped->getDuration()));
        for (const auto& [key, value] : shaped->getProperties())
            moved->setProperty(key, value);
        // An unconverted frame is the caller's own, so its payload is copied. A converted one was
        // made here and can give its payload away.
        moved->payload() = shaped == frame ? frame->payload() : std::move(shaped->payload());
        return moved;
    }
    // Gives the samples the resampler held back, moved like the frames before them. Null for
    // pictures and for input that was not converted, as the sound converter was then never set up.
    KX::RPtr<KX::CM::RMediaFrame> rest(double offset)
    {
        KX::RPtr<KX::CM::RMediaFrame> left = sounds_.flush();
        if (!left)
            return nullptr;
        KX::RPtr<KX::CM::RMediaFrame> moved(
            new KX::CM::RMediaFrame(left->getMedia(), left->getTime() + offset, left->getDuration()));
        for (const auto& [key, value] : left->getProperties())
            moved->setProperty(key, value);
        moved->payload() = std::move(left->payload());
        return moved;
    }

private:
    picture_converter pictures_;
    sound_converter sounds_;
};

} // namespace

int clip_join::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    // Exactly "1" enables a clip; a missing configuration or another value, such as "true", leaves
    // it out.
    intro_enabled_ = config && config->getString("intro_url_enable") == "1";
    outro_enabled_ = config && config->getString("outro_url_enable") == "1";
    return 0;
}

int clip_join::run(KX::CM::RRunContext& context)
{
    // The context's inputs are the item's numbered in queues, in order.
    std::vector<role> roles;
    // Queues with a negative number are skipped so that roles[i] describes inputs()[i].
    for (const auto& queue : setup().in_queues)
        if (queue.number >= 0)
            roles.push_back(role_of(queue.name));
    std::optional<std::size_t> main, intro, outro;
    for (std::size_t i = 0; i < roles.size() && i < context.inputs().size(); ++i) {
        std::optional<std::size_t>& slot = roles[i] == role::main ? main : roles[i] == role::intro ? intro : outro;
        const bool enabled = roles[i] == role::main || (roles[i] == role::intro ? intro_enabled_ : outro_enabled_);
        // The first enabled input of a role gets the slot. Duplicates and clips that are not
        // enabled are closed, as nothing here will read them.
        if (slot || !enabled)
            context.inputs()[i]->closeReader();
        else
            slot = i;
    }
    if (!main) {
        setError("no main media input");
        return KX::CM::result_bad_configuration;
    }
    std::vector<std::size_t> used;
    for (const auto& input : {intro, main, outro})
        if (input)
            used.push_back(*input);
    turn_reader reader(context.inputs(), used);
    std::string why;
    KX::RPtr<KX::CM::RMediaFrame> first;
    video_format picture;
    audio_format sound;
    // The main media's first frame gives the format the clips take.
    if (reader.next(*main, first)) {
        if (first->getMedia() == video_code && !get_video_format(*first, picture, why)) {
            setError("main media: " + why);
            return KX::CM::result_failed;
        }
        if (first->getMedia() == audio_code && !get_audio_format(*first, sound, why)) {
            setError("main media: " + why);
            return KX::CM::result_failed;
        }
    }
    // `offset` is where the current input starts on the joined timeline, `reached` the latest end
    // so far. With a 5 s intro and a 60 s main, both starting at 0, the main is moved by 5 and the
    // outro by 65.
    double offset = 0.0;
    double reached = 0.0;
    // Sends one input from the given frame to its end. Gives 0 when it is used up, 1 when the run
    // should end quietly (stop requested or no taker), and -1 on an error already set.
    auto forward = [&](std::size_t input, KX::RPtr<KX::CM::RMediaFrame> frame, bool convert, retimer& shape) -> int {
        for (; frame; frame = reader.next(input, frame) ? frame : nullptr) {
            if (context.stopRequested())
                return 1;
            if (!first && convert) {
                // No main media to shape the clip after: it keeps its own format.
                convert = false;
            }
            KX::RPtr<KX::CM::RMediaFrame> placed = shape.place(frame, offset, convert, picture, sound, why);
            if (!placed) {
                setError(why);
                return -1;
            }
            // The maximum keeps a frame that ends earlier than its predecessor from pulling the
            // timeline back.
            reached = std::max(reached, placed->getTime() + placed->getDuration());
            // A resampler may take samples in and give none out yet. Such an empty frame is not
            // sent, and must not be mistaken for an output that refused.
            if (!placed->payload().empty() && !send(context, placed))
                return 1;
            context.reportTime(reached);
        }
        if (KX::RPtr<KX::CM::RMediaFrame> rest = shape.rest(offset)) {
            reached = std::max(reached, rest->getTime() + rest->getDuration());
            send(context, rest);
        }
        return 0;
    };
    const std::optional<std::size_t> order[3] = {intro, main, outro};
    for (const auto& input : order) {
        if (!input)
            continue;
        // Each input needs its own retimer: the sound converter times its output from the first
        // frame it saw, so sharing one would time the outro as a continuation of the intro.
        retimer shape;
        KX::RPtr<KX::CM::RMediaFrame> start = input == main ? first : nullptr;
        // A clip without frames is skipped and leaves the offset as it was.
        if (input != main && !reader.next(*input, start))
            continue;
        // The main media is never converted, as it sets the format.
        const int done = forward(*input, start, input != main, shape);
        if (done < 0)
            return KX::CM::result_failed;
        if (done > 0)
            return 0;
        offset = reached;
    }
    return 0;
}

} // namespace kxcomponents
