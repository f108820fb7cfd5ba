#include "state/overlay_options.h"
#include "tasks/background.h"
