/*
 * Defines the settings object from build macros, each of which falls back to an empty string.
 */
#include "pkg/usagestats/internal.h"

// Supplied by the build (CMake cache values); empty means no request.
#ifndef DROVAN_STATS_ENDPOINT
#define DROVAN_STATS_ENDPOINT ""
#endif
#ifndef DROVAN_STATS_MEASUREMENT_ID
#define DROVAN_STATS_MEASUREMENT_ID ""
#endif
#ifndef DROVAN_STATS_API_SECRET
#define DROVAN_STATS_API_SECRET ""
#endif
#ifndef DROVAN_STATS_PUBLIC_CLOUD_HOST
#define DROVAN_STATS_PUBLIC_CLOUD_HOST ""
#endif
#ifndef DROVAN_STATS_TRIAL_DOMAIN_PREFIX
#define DROVAN_STATS_TRIAL_DOMAIN_PREFIX ""
#endif

namespace drovan::pkg::usagestats {

// Values are matched to members by position and all have one type, so a wrong order would still
// compile; keep the order of Settings.
Settings settings = {
    DROVAN_STATS_ENDPOINT,
    DROVAN_STATS_MEASUREMENT_ID,
    DROVAN_STATS_API_SECRET,
    DROVAN_STATS_PUBLIC_CLOUD_HOST,
    DROVAN_STATS_TRIAL_DOMAIN_PREFIX,
};

}  // namespace drovan::pkg::usagestats
