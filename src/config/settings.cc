#include "config/settings.h"

namespace config {

std::string CurrentPath;
App AppSetting;
Server ServerSetting;
Database DatabaseSetting;
Comm CommSetting;

}  // namespace config
