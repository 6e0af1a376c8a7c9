// One holder of a name at a time, within one process too, and free again once the holder goes.
#include "app/platform/InstanceLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "support/TempDir.h"

namespace {

TEST(InstanceLock, OneHolderAtATimeAndFreeAfterIt)
{
    testing_support::TempDir dir;
    // A name of this run's own, so that no other test run or program holds it.
    const std::string name = "norvane-test-lock-" + std::to_string(std::random_device {}());
    auto first = std::make_unique<platform::InstanceLock>(name, dir.path().string());
    ASSERT_TRUE(first->acquire());
    EXPECT_TRUE(first->acquire()); // already held: still true
    platform::InstanceLock second(name, dir.path().string());
    EXPECT_FALSE(second.acquire());
    first.reset();
    platform::InstanceLock third(name, dir.path().string());
    EXPECT_TRUE(third.acquire());
    platform::InstanceLock other(name + "-other", dir.path().string());
    EXPECT_TRUE(other.acquire());
}

} // namespace
