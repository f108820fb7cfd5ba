#pragma once
// The web-view shell: one include for the app's main.

#include "zorvel/webshell/app.h"
#include "zorvel/webshell/builder.h"
#include "zorvel/webshell/context.h"
#include "zorvel/webshell/deep_link.h"
#include "zorvel/webshell/early_start.h"
#include "zorvel/webshell/grant.h"
#include "zorvel/webshell/invocation.h"
#include "zorvel/webshell/main_thread.h"
#include "zorvel/webshell/opener.h"
#include "zorvel/webshell/plugin.h"
#include "zorvel/webshell/single_instance.h"
#include "zorvel/webshell/updater.h"
#include "zorvel/webshell/window.h"
