// The mxencode command-line host. It uses the library as any host would:
// through its exported classes, the platform layer and the stock plugins.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "mxbase/es.h"
#include "mxbase/file.h"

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
        print_error(error);
        std::fputs(usage_text(), stderr);
        return exit_usage;
    }
    try {
        switch (command.what) {
        case command_line::action::help:
            std::fputs(usage_text(), stdout);
            return exit_done;
        case command_line::action::plugins:
            return run_plugins();
        case command_line::action::transcode:
            return run_transcode(command.transcode);
        }
    } catch (const mxbase::es::error& e) {
        print_error(e.message());
    } catch (const std::exception& e) {
        print_error(e.what());
    }
    return exit_failed;
}
