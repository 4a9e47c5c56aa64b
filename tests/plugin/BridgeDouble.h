#pragma once
// A recording stand-in for the bridge functions, so that the plug-in is tested on its own.
#include <string>
#include <vector>

namespace bridge_double {

// Each call as "name(arg,arg)", in order.
std::vector<std::string>& calls();
// What iosGetServiceMode and iosGetUser hand back (as fresh malloc'd copies).
void setServiceMode(std::string text);
void setUserText(std::string text);
void reset();

} // namespace bridge_double
