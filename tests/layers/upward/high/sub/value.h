#pragma once
#include "../../low/base.h"
#include "../sub/value.h"
