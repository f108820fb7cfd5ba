#include "presence/presence.h"
