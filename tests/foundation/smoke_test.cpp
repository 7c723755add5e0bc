/*
 * Builds against the exception, log-line and ptr headers and checks exception messages, what() and
 * a shared ptr copy.
 */
#include <gtest/gtest.h>
#include "foundation/logline.h"
#include "foundation/ptr.h"
#include "foundation/exception.h"
TEST(Smoke, Builds) { zan::ProtocolException e("x"); EXPECT_EQ(e.Message(), "x"); zan::ConnectionResetException r; EXPECT_STREQ(r.what(), "ConnectionResetException"); ptr<int> p(new int(3)); ptr<int> q(p); EXPECT_FALSE(q.unique()); }
