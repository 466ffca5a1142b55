// MAIN, the program's own logic (velorix_mail.cpp).
#pragma once

#include "platform/cmdline.h"

vx::Value MAIN(const vx::Args& args);
