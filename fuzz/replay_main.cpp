// Runs a fuzz target over saved inputs without the fuzzing engine: every
// regular file below each folder (or each file) given, in name order. A fault
// crashes or aborts as it would under the fuzzer; a normal build with the
// sanitizers then shows it with its stack.
//
//   replay_<target> FOLDER_OR_FILE...
//
// A folder that does not exist is skipped (a target may have no regressions
// yet). Exits with 1 when no path was given, else 0 once every input ran.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& path)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        files.push_back(path);
    } else if (fs::is_directory(path, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(path, ec))
            if (entry.is_regular_file(ec))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    } else {
        std::fprintf(stderr, "replay: skipping '%s' (not there)\n", path.string().c_str());
    }
    return files;
}

std::vector<uint8_t> read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
        return 1;
    }
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : inputs_of(fs::u8path(argv[i]))) {
            const std::vector<uint8_t> bytes = read_all(file);
            std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.string().c_str(), bytes.size());
            // A heap block of exactly the input's size (never null, as the
            // fuzzer gives it), so a read past its end is found.
            const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), exact.get());
            LLVMFuzzerTestOneInput(exact.get(), bytes.size());
            ++count;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs, no fault\n", count);
    return 0;
}
