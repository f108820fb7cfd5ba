#include "state/record.h"
#include "presence/presence.h"
