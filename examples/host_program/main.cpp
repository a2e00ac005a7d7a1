// Reads a whitespace table of numbers with the pelmora module and prints its size and the sum
// of each column: one call, made as the host makes it.
#include <cstdio>
#include <exception>
#include <vector>

#include "host/host.h"

int main(int argc, char** argv) {
    // The exit status tells the failures apart: 2 for wrong usage, 1 for an error the call
    // reported, 3 for an exception.
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_columns FILE\n");
        return 2;
    }
    try {
        veskar::Module module(PELMORA_MODULE);
        std::vector<veskar::Array> inputs;
        inputs.push_back(veskar::makeChar("file"));
        inputs.push_back(veskar::makeChar(argv[1]));
        // The call takes plain pointers, while the arrays stay owned by inputs, which must
        // therefore outlive it.
        std::vector<const kvArray*> view;
        for (const veskar::Array& input : inputs) {
            view.push_back(input.get());
        }
        // With no format among the inputs the automatic format applies, and the one output asked
        // for holds all the columns as one matrix.
        veskar::CallResult result = veskar::callExtension(module.entry(), 1, view);
        if (result.error) {
            std::fprintf(stderr, "%s: %s\n", result.error->id.c_str(), result.error->text.c_str());
            return 1;
        }
        const kvArray* matrix = result.outputs.at(0).get();
        std::size_t rows = veskar::rowsOf(matrix);
        std::size_t columns = veskar::columnsOf(matrix);
        std::vector<double> data = veskar::doublesOf(matrix);
        std::printf("%zu x %zu\n", rows, columns);
        for (std::size_t k = 0; k < columns; ++k) {
            double sum = 0;
            for (std::size_t r = 0; r < rows; ++r) {
                // Values lie column after column: with 3 rows, the first value of the second
                // column (k = 1, r = 0) is data[3].
                sum += data[r + k * rows];
            }
            std::printf("column %zu: sum %g\n", k + 1, sum);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
    return 0;
}
