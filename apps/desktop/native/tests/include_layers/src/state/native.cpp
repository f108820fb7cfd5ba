#include "state/native.h"
