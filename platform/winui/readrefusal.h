// Read refusals are POSIX helpers: platform/posix/readrefusal.h. This name
// stays for vell-export, which still includes it here.
#pragma once

#include "platform/posix/readrefusal.h"
