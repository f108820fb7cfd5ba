#include "overlay/panel.h"
#include "state/native.h"
  #  include "program/setup.h"
