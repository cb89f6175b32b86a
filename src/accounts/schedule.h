// Weekly time schedules: whether a connection of a service kind is allowed at a local time.
#pragma once

#include <ctime>

#include "accounts/account.h"

// kind: the connection's ServiceMask bit; now: local time.
bool ScheduleAllows(const TimeSchedule& schedule, int kind, const std::tm& now);
