#pragma once
// The Discord client's tests name the loop's fake clock (base_fake_clock.hpp) as their own.

#include "base_fake_clock.hpp"
#include "discord/clock.hpp"

namespace discord::testing {

using base::testing::FakeClock;

}  // namespace discord::testing
