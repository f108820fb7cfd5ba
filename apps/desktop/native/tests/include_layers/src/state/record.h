#include "state/locked.h"
