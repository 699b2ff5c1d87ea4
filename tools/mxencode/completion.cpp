// mxencode complete INDEX WORD...: what the shell's completion offers for the
// word at INDEX of the command line (the words after the program name), one
// a line: commands, options, and the codec names of the encoders. Nothing
// where a file name goes, so that the shell offers files.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "help_text.h"
#include "plugin_catalog.h"
#include "stock_plugins.h"
#include "mxcore/plugin_db.h"

namespace mxencode_tool {

namespace {

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The names an option's value may be; empty where it takes a file, a number
// or a free name.
std::vector<std::string> option_values(const std::string& option)
{
    if (option != "--audio-codec" && option != "--video-codec")
        return {};
    mxcore::plugin_db db;
    register_stock_plugins(db);
    std::vector<std::string> names = encoder_names(db, option == "--audio-codec" ? "audio" : "video");
    names.push_back("copy");
    return names;
}

} // namespace

int run_complete(const std::vector<std::string>& words, std::size_t index)
{
    std::string current = index < words.size() ? words[index] : std::string();
    const std::string before = index >= 1 && index - 1 < words.size() ? words[index - 1] : std::string();
    std::vector<std::string> candidates;
    // What is printed before each candidate: "--option=" for a word that
    // holds the option too.
    std::string lead;
    if (index == 0 || words.empty()) {
        candidates = command_names();
        candidates.insert(candidates.end(), {"--help", "--version"});
    } else if (words[0] == "help" && index == 1) {
        candidates = command_names();
    } else {
        // The shell splits "--option=value" at the '=' (COMP_WORDBREAKS):
        // the value is then the word after a "=" word.
        std::string option;
        if (current == "=") {
            option = before;
            current.clear();
        } else if (before == "=" && index >= 2) {
            option = words[index - 2];
        } else if (starts_with(current, "--") && current.find('=') != std::string::npos) {
            option = current.substr(0, current.find('='));
            lead = option + "=";
            current = current.substr(lead.size());
        } else {
            option = before;
        }
        bool takes_value = false;
        for (const option_name& o : command_options(words[0]))
            takes_value = takes_value || (option == o.name && o.takes_value);
        if (takes_value && !option.empty()) {
            candidates = option_values(option);
        } else if (starts_with(current, "-")) {
            for (const option_name& o : command_options(words[0]))
                candidates.push_back(o.name);
        }
    }
    for (const std::string& candidate : candidates)
        if (starts_with(candidate, current))
            std::printf("%s%s\n", lead.c_str(), candidate.c_str());
    return exit_done;
}

} // namespace mxencode_tool
