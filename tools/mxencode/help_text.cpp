/*
 * Holds the command's help as fixed text and the tables of command and option names, and looks
 * both up by the command word. The help strings are constants private to this source; command_help
 * picks one by exact match, and usage_hint calls command_help to tell a known command from other
 * text. command_options answers from its own tables, which share nothing with the help strings but
 * the spelling. Nothing here prints or parses: callers get pointers and references to storage that
 * lasts until the program ends, or a new string. The compiler doesn't tie the name list, the
 * lookups, the tables and the texts together, so a new command or option has to be entered in each
 * by hand.
 */
#include "help_text.h"

#include "options.h"

namespace mxencode_tool {

namespace {

const char* const transcode_help =
    "usage: mxencode transcode INPUT OUTPUT [OUTPUT...] [options]\n"
    "       mxencode transcode --concat INPUT INPUT [INPUT...] OUTPUT [options]\n"
    "\n"
    "Reads INPUT (a path, a file: URL, or test:tone?... / test:bars?...) and writes each\n"
    "OUTPUT, whose extension chooses the format (.wav, .y4m), or discards the stream with\n"
    "OUTPUT null:; several outputs share what they can (one decoder, one converter).\n"
    "With --concat every name but the last is an INPUT; they are written one after the\n"
    "other as the one OUTPUT (sample-exact audio, continuous picture times), each converted\n"
    "to the first one's format; the INPUTs must have the same kinds of streams.\n"
    "INPUT - reads standard input, OUTPUT - writes standard output (give --format); the\n"
    "summary then goes to stderr. A WAV stream declares its sizes as 0xFFFFFFFF, an MP4\n"
    "one is fragmented, a Matroska one has no cues.\n"
    "\n"
    "options of an OUTPUT: each applies to the OUTPUTs after it until given again, and\n"
    "those after the last OUTPUT to that one too (a.wav --sample-rate 22050 b.wav:\n"
    "a.wav keeps the input's rate)\n"
    "  --sample-rate N, --channels N                   what the audio must get\n"
    "  --bit-depth N                                   the samples of a .wav output\n"
    "  --width N, --height N                           what the video must get\n"
    "  --pixel-format NAME                             the pictures of a .y4m output\n"
    "  --audio-codec NAME, --video-codec NAME          the codecs of a container output\n"
    "                      (.mkv .mka .webm .mp4 .m4a .mov .ogg .oga .opus .flac .mp3 .aac):\n"
    "                      a codec name encodes, copy keeps the stream as it is; without\n"
    "                      one a stream the container takes is kept, others are encoded\n"
    "                      to its usual codec (.mp4 .mov: h264 + aac, .mkv: h264 + flac,\n"
    "                      .webm: vp9 + opus, .ogg: vorbis, .m4a .aac: aac, .mp3: mp3)\n"
    "  --audio-bitrate N, --video-bitrate N            the encoders' bit rates (128k, 2M)\n"
    "  --quality N, --preset NAME  the video encoder's quality (h264, vp9: crf) and preset;\n"
    "                      of an audio-only container, the audio encoder's (vorbis, mp3)\n"
    "  --frame-rate N[/D]  the constant frame rate of a .y4m or container output: pictures\n"
    "                      are repeated or dropped to keep their times\n"
    "  --format NAME       the format in place of the extension (wav, y4m, mkv, mp4, ...),\n"
    "                      as OUTPUT - (standard output) needs\n"
    "\n"
    "options of the job:\n"
    "  --map a:0,a:1,v:0,s:0  the input's streams the outputs take, by kind and number\n"
    "  --audio-stream N    the audio stream the outputs take (from 0)\n"
    "  --no-subtitles      leave the subtitle streams out\n"
    "  --max-memory BYTES  data the buffers may hold before their writers wait (k, M, G)\n"
    "  --stall-time SECONDS  end the job when a plugin makes no progress for that long\n"
    "                      (default 300)\n"
    "  --dot FILE          write the drawing of the graph as it was run (FILE.png: render\n"
    "                      it with Graphviz's dot, when installed)\n"
    "  --progress FILE     write the progress as key=value blocks to FILE (- for standard\n"
    "                      output) while the job runs, the last one with progress=end\n"
    "  --force             overwrite OUTPUT if it exists\n"
    "  --quiet             print nothing but errors (no progress, no summary)\n"
    "  --verbose           print the graph before running it, the converter search's\n"
    "                      trace and the plugins' reports (on stderr)\n"
    "  --template          build the graph on a template importer, resolved before the run\n"
    "  --save-job FILE     write the job (the graph built and optimized, the memory limit,\n"
    "                      the stall time) to FILE instead of running it\n"
    "  --controller NAME   the run controller: push (default) or prop-change (the default\n"
    "                      with --start, --duration, --loop or --change, which need it)\n"
    "\n"
    "play window and changes (every output):\n"
    "  --start SECONDS     begin at that time of the input (the input seeks there)\n"
    "  --duration SECONDS  write that long: audio to the sample, video by picture times\n"
    "  --loop              repeat the input from --start; with --duration, the output is\n"
    "                      that long, made of repeats\n"
    "  --change T:KEY=VALUE  from T seconds of the input on, the stream after the importer\n"
    "                      changes (repeatable): volume=G (a gain), size=WxH,\n"
    "                      sample-rate=N; the outputs keep the format they started with\n"
    "\n"
    "On a terminal a line shows how far the job is: media time done and in all, percent,\n"
    "speed (times real time), time left and the size written; at the end each OUTPUT has\n"
    "a line on standard output.\n";

// Replacement goes by position, not by name. With three importers in the job, "--input A --input
// B" replaces the first and second URLs and leaves the third, so changing just the second means
// giving the first again. Outputs are counted over exporters that write a file, so one that writes
// none takes no number.
const char* const run_help =
    "usage: mxencode run JOB [--input URL]... [--output URL]... [options]\n"
    "\n"
    "Runs a job that transcode --save-job wrote, on this machine or another.\n"
    "\n"
    "  --input URL         read URL instead of the job's importer: the n-th --input\n"
    "                      replaces the n-th importer's URL, in job order\n"
    "  --output URL        write URL instead: the n-th --output replaces the URL of the\n"
    "                      n-th exporter that writes a file\n"
    "  --dot FILE          write the drawing of the graph as it was run\n"
    "  --progress FILE     write the progress as key=value blocks to FILE (- for standard\n"
    "                      output)\n"
    "  --force             overwrite an output if it exists\n"
    "  --quiet             print nothing but errors (no progress, no summary)\n";

// Here --json switches to a different listing and does not add to the short one. Its entry in
// command_options is marked as taking no value, as the usage line shows it.
const char* const plugins_help =
    "usage: mxencode plugins [--json]\n"
    "\n"
    "Lists the plugins, one line each: the id, the type and what the plugin does.\n"
    "\n"
    "  --json              the full description of each plugin instead: its values,\n"
    "                      rank, nodes, what its out nodes can be set to, give and add,\n"
    "                      and its configuration keys with their constraints\n";

// The two usage forms are two sources of the same job: the first spells the components out, the
// second reads them from a settings document such as --settings-out writes. That document holds
// placeholders for URLs, which is why the second form still asks for --main and the clips. Times,
// worked through: on a source of 60 seconds "--out -5" ends at 55 seconds, and the timecode
// 00:00:10:12@25 stands for 10 + 12/25 = 10.48 seconds.
const char* const chain_help =
    "usage: mxencode chain --main IN [--video-only|--audio-only] [--in T|TC] [--out T|TC]\n"
    "           [--intro URL] [--outro URL] [--watermark URL]\n"
    "           [--video-filter NAME[:k=v,...]]... [--audio-filter NAME[:k=v,...]]...\n"
    "           [--video-encoder NAME[:k=v,...]] [--audio-encoder NAME[:k=v,...]]\n"
    "           [--video-packetizer NAME[:k=v,...]] [--audio-packetizer NAME[:k=v,...]]\n"
    "           --exporter NAME[:k=v,...] OUT [--passes 1|2] [--meta k=v]... [--settings-out FILE]\n"
    "           [--dot NAME] [--stall-time SECONDS] [--poll-interval SECONDS] [--component-dir DIR]\n"
    "           [--force] [--quiet]\n"
    "       mxencode chain --settings FILE --main IN [--intro URL] [--outro URL] [--watermark URL]\n"
    "           [OUT] [--settings-out FILE] [--dot NAME] [--stall-time SECONDS] [--force] [--quiet]\n"
    "\n"
    "  runs a chain of the legacy components that DIR (else MXENCODE_COMPONENT_DIR, else the\n"
    "  installed descriptions) describes; NAME is a component's subtype code\n"
    "  --in, --out         where the main media starts and ends: seconds (-T counts from the\n"
    "                      end) or a timecode HH:MM:SS:FF[@rate] of the source\n"
    "  --passes 2          the video encoder analyses the media in a first pass\n"
    "  --settings-out FILE write the job as a settings document (URLs as placeholders); without\n"
    "                      an exporter (or OUT with --settings) nothing is run\n"
    "  --settings FILE     run the job of a settings document on IN (and the clips) into OUT\n"
    "  --dot NAME          write NAME_pass_N.dot for each pass into MXENCODE_DEBUG_DIR\n"
    "  --stall-time SECONDS  end the chain when its progress stays unchanged that long (300)\n"
    "  --poll-interval SECONDS  how often the chain's progress is read (1)\n"
    "\n"
    "exit status: 0 done, 1 the job failed, 2 usage error\n";

// The folder is found in a fixed order: --dir first, then the environment variable, then the
// installed descriptions. The bars in the usage line mark --rng, --xsd and --html as alternatives,
// so they share one line below.
const char* const components_help =
    "usage: mxencode components [--dir DIR] [--filter TEXT] [--rng|--xsd|--html]\n"
    "\n"
    "Lists the legacy component descriptions of DIR (else of MXENCODE_COMPONENT_DIR, else\n"
    "the installed ones) whose folder names contain TEXT.\n"
    "\n"
    "  --dir DIR           the folder of the descriptions\n"
    "  --filter TEXT       only the folders whose names contain TEXT\n"
    "  --rng, --xsd, --html  their options' schema (RELAX NG, XML Schema) or documentation\n";

// The escaped quotes print as plain ones, so the reader sees the JSON keys as they appear in the
// output. This text is the description of the layout that info_json.cpp writes: a key renamed,
// added or dropped there has to change here too. The keys after "audio:" and "video:" belong to
// streams of that kind, so a subtitle stream carries just the six that come before them, from
// index to language.
const char* const info_help =
    "usage: mxencode info FILE... [--json]\n"
    "\n"
    "Tells what the importers read in each FILE: container, duration, size, bit rate, tags\n"
    "and each stream (codec, rate, channels and layout, bits, picture size, frame rate,\n"
    "pixel format, language, bit rate). A FILE nothing reads is named on stderr (exit\n"
    "status 1); the other files are still described.\n"
    "\n"
    "  --json              one document: {\"files\": [{\"file\", \"container\", \"duration\" (s),\n"
    "                      \"size\" (bytes), \"bit_rate\" (bit/s), \"tags\" {name: text},\n"
    "                      \"streams\": [{\"index\", \"type\" (audio, video, subtitle), \"codec\",\n"
    "                      \"duration\", \"bit_rate\", \"language\"; audio: \"sample_rate\",\n"
    "                      \"channels\", \"channel_layout\", \"bit_depth\", \"sample_format\";\n"
    "                      video: \"width\", \"height\", \"frame_rate\" (\"N/D\"), \"pixel_format\",\n"
    "                      \"rotation\", \"color_range\", \"color_primaries\", \"color_transfer\",\n"
    "                      \"color_space\"}]}]}; every key present, null when unknown\n";

// Cuts fall on key frames, so N is an upper bound: "--segments 8" on a video with 6 key frames can
// give no more than 6. --retries counts the runs after the first one, so the default of 2 allows a
// segment three runs in all. The default engine is written in the text as well as wherever the
// option is handled, so the two have to agree.
const char* const farm_help =
    "usage: mxencode farm INPUT OUTPUT [transcode options] --segments N [--engine slurm|local]\n"
    "                     [-j N] [--partition NAME] [--cpus-per-task N] [--work-dir DIR]\n"
    "                     [--retries K] [--keep-segments] [--force] [--quiet] [--no-wait]\n"
    "\n"
    "Cuts INPUT's video at its key frames into N segments, encodes each as a job of its\n"
    "own and the audio whole, and joins the coded segments into OUTPUT (a container of\n"
    "video: .mkv .webm .mp4 .mov) without encoding them again. OUTPUT is written only\n"
    "when every segment is there, complete and as planned.\n"
    "\n"
    "  --segments N        how many segments (fewer when INPUT has fewer key frames)\n"
    "  --engine slurm      a Slurm job array, and the join as a job after it (the default)\n"
    "  --engine local      processes on this machine, -j N at once (default: the CPUs)\n"
    "  --partition NAME    the Slurm partition of the jobs\n"
    "  --cpus-per-task N   the CPUs of each segment's job (local: each run bound to N CPUs\n"
    "                      of its own)\n"
    "  --work-dir DIR      where the jobs and segments go, on a file system every node sees\n"
    "                      (default: OUTPUT.segments beside OUTPUT)\n"
    "  --retries K         runs again a failed or cancelled segment up to K times (default 2)\n"
    "  --keep-segments     keep the work folder once OUTPUT is written\n"
    "  --no-wait           print the Slurm jobs' ids and exit; the join writes OUTPUT\n";

// Both forms name the same text: "mxencode help run" and "mxencode run --help" lead to the usage
// of run.
const char* const help_help =
    "usage: mxencode help [COMMAND]\n"
    "       mxencode COMMAND --help\n"
    "\n"
    "Prints the usage of COMMAND, or the list of commands.\n";

} // namespace

// The list is a function-local static: it is built on the first call, which C++ makes thread-safe,
// and later calls return the same object. Callers may keep the reference but can't change the
// list.
const std::vector<std::string>& command_names()
{
    // Each name here also has a branch in command_help, so a caller that walks this list gets a
    // text for every entry. Keep that true when adding a name, or command_help returns null for a
    // listed command.
    static const std::vector<std::string> names = {"transcode", "run", "plugins", "info", "components", "chain", "farm", "help"};
    return names;
}

// Looks the name up by a plain chain of comparisons. The match is exact and case-sensitive: "run"
// finds its text, while "Run", "--help" and the empty string do not. The pointer returned is to a
// string literal, so it stays valid and must not be freed.
const char* command_help(const std::string& command)
{
    // std::string's operator== compares the characters, not the addresses, so the literal on the
    // right is safe to use as a key.
    if (command == "transcode")
        return transcode_help;
    if (command == "run")
        return run_help;
    if (command == "plugins")
        return plugins_help;
    if (command == "components")
        return components_help;
    if (command == "info")
        return info_help;
    if (command == "chain")
        return chain_help;
    if (command == "farm")
        return farm_help;
    if (command == "help")
        return help_help;
    // Null is an ordinary answer, meaning that the word is no command. usage_hint uses it as that
    // test; code that prints the result has to check it first, since the C output functions don't
    // accept a null string.
    return nullptr;
}

// Gives the table for a command by reference. In each entry takes_value tells whether the option
// needs an argument, which lets completion know that the next word is a value and not another
// option. The tables are all built on the first call, whichever command is asked for.
const std::vector<option_name>& command_options(const std::string& command)
{
    // The flags follow transcode_help: "--width N" has an argument and is true, "--loop" stands
    // alone and is false. --concat is false as well, because the names after it are ordinary INPUT
    // and OUTPUT words and not its value.
    static const std::vector<option_name> transcode = {
        {"--sample-rate", true},   {"--channels", true},      {"--bit-depth", true},    {"--width", true},
        {"--height", true},        {"--pixel-format", true},  {"--audio-codec", true},  {"--video-codec", true},
        {"--audio-bitrate", true}, {"--video-bitrate", true}, {"--quality", true},      {"--preset", true},
        {"--frame-rate", true},    {"--map", true},           {"--audio-stream", true}, {"--no-subtitles", false},
        {"--max-memory", true},    {"--stall-time", true},    {"--dot", true},          {"--progress", true},
        {"--force", false},        {"--quiet", false},        {"--verbose", false},     {"--template", false},
        {"--save-job", true},      {"--concat", false},       {"--controller", true},   {"--start", true},
        {"--duration", true},      {"--loop", false},         {"--change", true},       {"--format", true},       {"--help", false}};
    // --input and --output may be repeated on the command line but have one entry each: the table
    // says which options exist, not how often they may be given.
    static const std::vector<option_name> run = {{"--input", true},    {"--output", true}, {"--dot", true},
                                                 {"--progress", true}, {"--force", false}, {"--quiet", false},
                                                 {"--help", false}};
    static const std::vector<option_name> plugins = {{"--json", false}, {"--help", false}};
    // --rng, --xsd and --html are separate switches here; that they exclude one another is stated
    // in the usage text and can't be read from the table.
    static const std::vector<option_name> components = {{"--dir", true},  {"--filter", true}, {"--rng", false},
                                                        {"--xsd", false}, {"--html", false},  {"--help", false}};
    static const std::vector<option_name> info = {{"--json", false}, {"--help", false}};
    // -j is the one short option in these tables. Its dash is part of the stored name, as with the
    // long ones, so names are compared or printed whole.
    static const std::vector<option_name> farm = {
        {"--segments", true},      {"--engine", true},   {"--partition", true},     {"--cpus-per-task", true},
        {"--work-dir", true},      {"--retries", true},  {"--keep-segments", false}, {"--no-wait", false},
        {"-j", true},              {"--force", false},   {"--quiet", false},        {"--help", false}};
    static const std::vector<option_name> help = {{"--help", false}};
    // An empty table that lives as long as the others, so that the fallback can be returned by
    // reference too.
    static const std::vector<option_name> none;
    // Every branch names a static vector of the same const type, so the whole expression refers to
    // that object and copies nothing. A branch that made a temporary, such as an empty vector
    // written in place, would turn the result into a copy that dies at the return and leave the
    // caller with a dangling reference.
    return command == "transcode" ? transcode
           : command == "run"     ? run
           : command == "plugins" ? plugins
           : command == "components" ? components
           : command == "info"    ? info
           : command == "farm"    ? farm
           : command == "help"    ? help
                                  : none;
}

// Builds the hint without a line end, so the caller adds its own. The command word is repeated
// only when command_help knows it, so a mistyped word is not sent back as advice.
std::string usage_hint(const std::string& command)
{
    // "run" gives "try 'mxencode run --help'", while "" and an unknown "rnu" both give "try
    // 'mxencode --help'". The space is added together with the command, so the short form has no
    // double space.
    return "try 'mxencode " + (command_help(command) ? command + " " : std::string()) + "--help'";
}

// The general usage, for when no single command is meant. It repeats the usage lines in shortened
// form, so a change to a command's syntax above may need a matching change here. Like the other
// texts it is one literal with static lifetime.
const char* usage_text()
{
    // The summaries start at column 13. "components" has ten letters and already leaves just one
    // space before its summary, so a longer command name would need the whole column moved.
    return "usage: mxencode transcode INPUT OUTPUT [OUTPUT...] [options]\n"
           "       mxencode transcode --concat INPUT INPUT [INPUT...] OUTPUT [options]\n"
           "       mxencode run JOB [--input URL]... [--output URL]... [options]\n"
           "       mxencode plugins [--json]\n"
           "       mxencode info FILE... [--json]\n"
           "       mxencode chain --main IN [options] --exporter NAME[:k=v,...] OUT\n"
           "       mxencode components [--dir DIR] [--filter TEXT] [--rng|--xsd|--html]\n"
           "       mxencode farm INPUT OUTPUT [options] --segments N [farm options]\n"
           "       mxencode help [COMMAND]\n"
           "       mxencode --version\n"
           "\n"
           "  transcode  reads INPUT and writes each OUTPUT, converting what they need\n"
           "  run        runs a job that transcode --save-job wrote, on this machine or another\n"
           "  plugins    lists the plugins with their type and what each does\n"
           "  info       tells what the importers read in each FILE (--json: as JSON)\n"
           "  chain      runs a legacy component chain (mxencode chain --help)\n"
           "  components lists the legacy component descriptions, or their options' schema\n"
           "  farm       encodes INPUT in segments as a Slurm job array and joins them into OUTPUT\n"
           "  help       prints the usage of a command (also: mxencode COMMAND --help)\n"
           "\n"
           "exit status: 0 done, 1 the job failed, 2 usage error\n";
}

} // namespace mxencode_tool
