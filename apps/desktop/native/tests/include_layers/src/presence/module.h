#include "presence/activity.h"
#include "zorvel/base/runtime.h"
#include "state/native.h"
