// What the scalar datatypes read from the system object: month names,
// currency codes and the number of fraction digits money shows.
//
// Each read walks from the global word `system` (system_object::field); before
// the boot scripts have made it (and in tests that run without them) the
// lookups answer nothing and the callers use their built-in defaults.
#pragma once

#include "runtime/cell.h"

namespace zan::locale {

// system/locale/currencies/list when it is a block, else null.
Cell* currency_list();

// system/options/money-digits limited to 0-5; 2 when it is not an integer.
int money_digits();

}  // namespace zan::locale
