#include "config/service_config.h"

namespace config {

Config Conf;
std::string confPath;

}  // namespace config
