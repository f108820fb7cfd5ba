#include "commands/command_result.h"
#include "tasks/background.h"
#include "overlay/panel.h"
#include "state/native.h"
#include <program/setup.h>
