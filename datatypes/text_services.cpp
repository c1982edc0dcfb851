// The table of the text natives' services (text_services.h).
#include "datatypes/text_services.h"

namespace zan::text_services {

namespace {

Services installed;

}  // namespace

void set(const Services& services) { installed = services; }
const Services& get() { return installed; }

}  // namespace zan::text_services
