#include "zorvel/base/json.h"
#include "state/native.h"
