// A reader slower than its peer, for tests: every recv of the process that
// holds tests/cgp/cli/slow_receive.cpp first sleeps for the delay, so a peer
// that sends fast keeps the socket full. Linked into a test, or loaded into
// a child with LD_PRELOAD (the delay then from ZAN_TEST_RECEIVE_DELAY_US).
#pragma once

#include <atomic>

namespace zan_test {

// Microseconds each receive waits first; 0 (the default) for none.
std::atomic<long>& ReceiveDelayMicroseconds();

} // namespace zan_test
