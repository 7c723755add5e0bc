#include <exception>
#include <iostream>

#include "app/quillmate.h"

int main(int argc, char** argv)
{
    try {
        Quillmate filter;
        return filter.Run(argc, argv);
    } catch (const std::exception& e) {
        // An exception out of the request loop ends the filter with no reply
        // to its request; the server restarts the helper.
        std::cerr << "quillmate: " << e.what() << std::endl;
        return 1;
    }
}
