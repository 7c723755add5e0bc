// The footer filter with rand() seeded by the caller, so that two processes
// draw the same submission names:
//   quillmate_seeded_tool SEED [filter arguments...]
// Linked into a program directory as the filter itself would be (its
// footers are looked up beside the link).
#include <cstdlib>

#include "app/quillmate.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    // The filter sees its own path, then its own arguments.
    argv[1] = argv[0];
    Quillmate filter;
    // After the filter's own seeding, which this replaces.
    std::srand(seed);
    return filter.Run(argc - 1, argv + 1);
}
