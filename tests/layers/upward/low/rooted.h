#pragma once
#include "low/base.h"
  #  include "high/sub/value.h"
