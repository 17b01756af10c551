// The MSCP disk controllers RQ, RQB, RQC and RQD, as the rest of the
// machine sees them (see pdp11_rq.cpp).
#pragma once

#include "sim_defs.h"

extern DEVICE rq_dev;
extern DEVICE rqb_dev;
extern DEVICE rqc_dev;
extern DEVICE rqd_dev;

// The MSCP unit number (plug) a drive answers to; -1 for a unit that is
// not a drive of these controllers. BOOT hands it to the boot program,
// since MSCP addresses drives by plug.
int32_t rq_drive_plug(const UNIT* uptr);
