// The mxencode command-line host. It uses the library as any host would:
// through its exported classes, the platform layer and the stock plugins.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "help_text.h"
#include "mxbase/es.h"
#include "mxbase/file.h"

namespace mxencode_tool {

namespace {

// `status`, unless what the command wrote to standard output (a summary, a
// list) did not all get there: then a failure naming the reason.
int with_output_written(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const int code = errno;
    print_error(std::string("cannot write to standard output") + (code ? ": " + std::string(std::strerror(code)) : ""));
    return status == exit_done ? exit_failed : status;
}

int run(const command_line& command)
{
    switch (command.what) {
    case command_line::action::help:
        std::fputs(command.command.empty() ? usage_text() : command_help(command.command), stdout);
        return exit_done;
    case command_line::action::version:
        return run_version();
    case command_line::action::complete:
        return run_complete(command.complete_words, command.complete_index);
    case command_line::action::plugins:
        return run_plugins(command.plugins_json);
    case command_line::action::components:
        return run_components(command.arguments);
    case command_line::action::chain:
        return run_chain(command.arguments);
    case command_line::action::transcode:
        return run_transcode(command.transcode);
    case command_line::action::run:
        return run_job(command.run);
    case command_line::action::info:
        return run_info(command.info);
    case command_line::action::farm:
        return run_farm(command.arguments);
    }
    return exit_failed;
}

} // namespace

} // namespace mxencode_tool

int main(int argc, char** argv)
{
    using namespace mxencode_tool;
    // The arguments as UTF-8, whatever the system's own encoding of argv.
    std::vector<std::string> args = mxbase::env::get_arguments(argc, argv);
    if (!args.empty())
        args.erase(args.begin());
    command_line command;
    std::string error;
    if (!parse_command_line(args, command, error)) {
        // One line: what is wrong, and where the usage is.
        print_error(error + " (" + usage_hint(command.command) + ")");
        return exit_usage;
    }
    try {
        return with_output_written(run(command));
    } catch (const mxbase::es::error& e) {
        print_error(e.message());
    } catch (const std::exception& e) {
        print_error(e.what());
    }
    return exit_failed;
}
