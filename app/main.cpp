#include <signal.h>

#include <exception>
#include <iostream>

#include "app/quillmate.h"

int main(int argc, char** argv)
{
    // A reader of standard output that has gone away is a failed write the
    // filter handles (no more requests, no half-made message left, status
    // 1), not a signal that kills it mid-message: whatever disposition the
    // parent passed on.
    signal(SIGPIPE, SIG_IGN);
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
