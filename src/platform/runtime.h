// Everything the program's own logic is written against.
#pragma once

#include "platform/automation.h"
#include "platform/cmdline.h"
#include "platform/error.h"
#include "platform/errorsys.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/value.h"
#include "platform/value_rules.h"
