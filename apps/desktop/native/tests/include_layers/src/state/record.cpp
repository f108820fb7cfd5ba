#include "state/record.h"
#include "state/native.h"
