#include "tests/cgp/cli/slow_receive.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace zan_test {

std::atomic<long>& ReceiveDelayMicroseconds()
{
    static std::atomic<long> delay = [] {
        const char* text = std::getenv("ZAN_TEST_RECEIVE_DELAY_US");
        return text != nullptr ? std::atol(text) : 0L;
    }();
    return delay;
}

} // namespace zan_test

// Takes the place of the C library's recv in the whole process; the
// receive itself goes straight to the kernel.
extern "C" ssize_t recv(int descriptor, void* buffer, size_t length, int flags)
{
    if (const long delay = zan_test::ReceiveDelayMicroseconds().load(); delay > 0) {
        const timespec pause = {delay / 1000000, (delay % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return ::syscall(SYS_recvfrom, descriptor, buffer, length, flags, nullptr, nullptr);
}
