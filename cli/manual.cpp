// Writes the manual page pelmora(1) from the command's reference, at build time.
#include <cstdio>
#include <string>

#include "cli/help.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelmora_manual OUTPUT\n");
        return 2;
    }
    std::string page = cli::manualPage(PELMORA_VERSION);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
