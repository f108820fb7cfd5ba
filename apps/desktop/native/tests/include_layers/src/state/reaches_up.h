#include "state/locked.h"
#include "commands/dispatcher.h"
