// Beside the file, then from the top: both reach down, and up.
#include "base.h"
#include "../low/base.h"
#include "low/base.h"
#include "../high/sub/value.h"
#include "high/sub/value.h"
#include "generated.h"
