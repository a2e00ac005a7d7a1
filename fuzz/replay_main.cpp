// Runs the fuzz target over stored inputs without libFuzzer: every file of the given
// directories (the seed corpus when none is given) and every file given by path.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds stored inputs one by one to the fuzz entry point in this same process, so an input that
// crashes ends the whole run. main turns each argument into a list of files, replayFile runs one
// of them, and the two counts decide the exit status.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replayFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    // Printed before the run, so that after a crash the last path on stderr names the input.
    std::fprintf(stderr, "%s\n", path.string().c_str());
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // An empty file is replayed too, with size 0 and a data pointer that may be null.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        paths.emplace_back(argv[i]);
    }
    if (paths.empty()) {
        paths.emplace_back(PELMORA_FUZZ_CORPUS);
    }
    int replayed = 0;
    int unreadable = 0;
    for (const std::filesystem::path& path : paths) {
        std::vector<std::filesystem::path> files;
        // Subdirectories are not entered. A path that does not exist is no directory, so it lands
        // in the else branch and counts as unreadable.
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            // Directory iteration has no specified order; sorting makes runs repeatable.
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const std::filesystem::path& file : files) {
            if (replayFile(file)) {
                ++replayed;
            } else {
                ++unreadable;
            }
        }
    }
    std::printf("replayed %d inputs, %d unreadable\n", replayed, unreadable);
    // An empty corpus fails as well: 0 replayed and 0 unreadable gives 1.
    return unreadable == 0 && replayed > 0 ? 0 : 1;
}
