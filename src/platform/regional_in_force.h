// The regional settings the service runs with, checked at its start. A shop's front end sends
// amounts as "89,90": read in settings other than the ones the operator named, every sale would
// fail, so a name that is not installed stops the start instead of falling back to "C".
#pragma once

#include <string>

#include "platform/regional.h"

namespace platform {

struct RegionalInForce {
  std::string name;  // "pt_BR.UTF-8"; "C" when nothing is named; dates' own name after it
  Regional settings;
};

// Reads LC_ALL, LC_NUMERIC, LC_TIME and LANG as the C library does. Throws platform::UserError
// naming the variable and the value when the settings it names are not installed.
RegionalInForce CheckedRegionalSettings();

// One line for the journal: the name, the decimal separator and how a date is written.
std::string DescribeRegionalSettings(const RegionalInForce& regional);

}  // namespace platform
