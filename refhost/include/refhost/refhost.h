// The reference host library: everything a client needs in one include.
#pragma once

#include "refhost/caller_image.h"
#include "refhost/controls.h"
#include "refhost/error.h"
#include "refhost/host.h"
#include "refhost/image.h"
#include "refhost/module_locator.h"
#include "refhost/parallel.h"
#include "refhost/services.h"
#include "refhost/timing.h"
